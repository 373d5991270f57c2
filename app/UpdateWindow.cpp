/*
 * A modal, fixed-size update dialog. The check button fetches the update file from an address
 * built from the settings and an environment variable, under a deadline and a size limit. It
 * stores the file in the config folder, lets DecideUpdate compare it with the program's own
 * version, and shows the resulting state. The download button opens the link the server gave in
 * the desktop's browser, after checking that the link is an http or https address. reply_ is
 * non-null only while a request is under way. Every completed check, including failed ones, emits
 * CheckFinished, while a check abandoned on hide or destruction ends silently.
 */
#include "UpdateWindow.h"

#include "Skins.h"
#include "WindowPlacement.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>

namespace talvoro {
namespace {

struct Texts {
    static constexpr const char* caption = "网上升级";
    static constexpr const char* stepsHeading = "软件更新步骤:";
    static constexpr const char* step1 =
        "1.请确认您已经连接到网上,如果您设置了防火墙,必须允许程序通过.";
    static constexpr const char* step2 = "2.检测软件是否有新版本,如果有点击下载按钮.";
    static constexpr const char* step3 = "3.软件更新可能需要30秒--几分钟,这期间请您耐心等待...";
    static constexpr const char* check = "检测升级";
    static constexpr const char* download = "开始下载";
    static constexpr const char* back = "返回";
    static constexpr const char* memoName = "升级信息";
    static constexpr const char* progressName = "升级进度";
};

// Also passed to FitDesignedSize each time the dialog is shown.
constexpr int kClientWidth = 604;
constexpr int kClientHeight = 412;
// Replaced through SetCheckTimeout; the timer is started with whatever value is set when a check
// begins.
constexpr std::chrono::seconds kDefaultCheckTimeout{30};

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* StaticText(const char* text, QWidget* parent, const char* objectName) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    label->setAccessibleName(label->text());
    return label;
}

// With autoDefault off, a focused button does not become the dialog's default, so Enter starts
// neither a check nor a download.
QPushButton* Button(const char* caption, QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAccessibleName(button->text());
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Uses the folders taken from the environment; the other constructor lets callers pass their own.
TForm6::TForm6(PlatformServices services, QWidget* parent)
    : TForm6(services, UserFolders::FromEnvironment(), parent) {}

TForm6::TForm6(PlatformServices services, UserFolders folders, QWidget* parent)
    : QDialog(parent), services_(services), settings_(std::move(folders)),
      ownVersion_(FromUtf8(ProgramVersion())), checkTimeout_(kDefaultCheckTimeout) {
    setObjectName(QStringLiteral("TForm6"));
    setWindowTitle(QString::fromUtf8(Texts::caption));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/pictures/update.svg")));
    Image1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Image1->setAccessibleName(QString::fromUtf8(Texts::caption));

    auto* heading = StaticText(Texts::stepsHeading, this, "Label1");
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    auto* step1 = StaticText(Texts::step1, this, "Label2");
    auto* step2 = StaticText(Texts::step2, this, "Label3");
    auto* step3 = StaticText(Texts::step3, this, "Label4");

    suiMemo1 = new QPlainTextEdit(this);
    suiMemo1->setObjectName(QStringLiteral("suiMemo1"));
    suiMemo1->setReadOnly(true);
    suiMemo1->setAccessibleName(QString::fromUtf8(Texts::memoName));

    suiProgressBar1 = new QProgressBar(this);
    suiProgressBar1->setObjectName(QStringLiteral("suiProgressBar1"));
    suiProgressBar1->setRange(0, 100);
    suiProgressBar1->setValue(0);
    suiProgressBar1->setTextVisible(true);
    suiProgressBar1->setFormat(QStringLiteral("%p%"));
    suiProgressBar1->setAccessibleName(QString::fromUtf8(Texts::progressName));

    Label7 = new QLabel(this);
    // The status may quote the downloaded update file: text, never markup.
    Label7->setTextFormat(Qt::PlainText);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setText(FromUtf8(ShownState().statusText));
    Label7->setAccessibleName(Label7->text());

    suiButton1 = Button(Texts::check, this, "suiButton1");
    suiButton3 = Button(Texts::download, this, "suiButton3");
    suiButton2 = Button(Texts::back, this, "suiButton2");
    // Stays disabled until an applied state enables it.
    suiButton3->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(suiButton1);
    buttons->addWidget(suiButton3);
    buttons->addWidget(suiButton2);

    auto* right = new QVBoxLayout;
    right->addWidget(heading);
    right->addWidget(step1);
    right->addWidget(step2);
    right->addWidget(step3);
    right->addWidget(suiMemo1, 1);
    right->addWidget(suiProgressBar1);
    right->addWidget(Label7);
    right->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Image1);
    layout->addLayout(right, 1);

    network_ = new QNetworkAccessManager(this);
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    // Single-shot: each check starts the deadline once, and OnReplyFinished or AbandonCheck stops
    // it.
    connect(deadline_, &QTimer::timeout, this, &TForm6::OnDeadline);

    connect(suiButton1, &QPushButton::clicked, this, &TForm6::suiButton1Click);
    connect(suiButton2, &QPushButton::clicked, this, &TForm6::suiButton2Click);
    connect(suiButton3, &QPushButton::clicked, this, &TForm6::suiButton3Click);
}

TForm6::~TForm6() {
    AbandonCheck();
}

void TForm6::SetCheckTimeout(std::chrono::milliseconds timeout) {
    checkTimeout_ = timeout;
}

void TForm6::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only shows from code run FormShow; a spontaneous show from the window system, such as
    // restoring, keeps the current content.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TForm6::hideEvent(QHideEvent* event) {
    // Hiding by code abandons a running check, while a spontaneous hide from the window system
    // lets it continue.
    if (!event->spontaneous()) {
        AbandonCheck();
    }
    QDialog::hideEvent(event);
}

void TForm6::FormShow() {
    // The skin is read again on every showing, so a skin picked in the main window meanwhile
    // applies.
    ApplySkin(*this, settings_.ReadString(kSkinSection, kSkinKey));
    // The download link is the one thing a showing keeps from the last.
    ApplyState(ShownState());
    FitDesignedSize(*this, QSize(kClientWidth, kClientHeight));
    CentreOnDesktop(*this);
}

void TForm6::ApplyState(const UpdateWindowState& state) {
    Label7->setText(FromUtf8(state.statusText));
    Label7->setAccessibleName(Label7->text());
    QStringList lines;
    for (const std::string& line : state.memoLines) {
        lines.append(FromUtf8(line));
    }
    // The memo is replaced, not appended to: each state carries its full set of lines.
    suiMemo1->setPlainText(lines.join(QLatin1Char('\n')));
    suiProgressBar1->setValue(state.progress);
    suiButton3->setEnabled(state.isDownloadEnabled);
}

void TForm6::suiButton1Click() {
    // Returns at once when IsChecking reports a check under way.
    if (IsChecking()) {
        return;
    }
    suiProgressBar1->setValue(0);
    ApplyState(ConnectingState());
    // One check at a time: the old blocking download made a second click impossible.
    suiButton1->setEnabled(false);

    // An unset variable is passed on as an empty string.
    const char* environmentAddress = std::getenv(kUpdateAddressVariable);
    const std::string address =
        UpdateFileAddress(settings_, environmentAddress != nullptr ? environmentAddress : "");
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // An unusable address fails at once through FinishCheck, which shows the failed state,
    // re-enables the button and still emits CheckFinished.
    if (!IsUsableUpdateAddress(address) || !url.isValid()) {
        FinishCheck(nullptr);
        return;
    }

    QNetworkRequest request(url);
    // Redirects are followed, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Always fetched from the network, never served from Qt's cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Cleared for each request, because an abort for size leaves the flag set.
    isOverLimit_ = false;
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::downloadProgress, this, &TForm6::OnDownloadProgress);
    connect(reply_, &QNetworkReply::finished, this, &TForm6::OnReplyFinished);
    deadline_->start(checkTimeout_);
}

void TForm6::suiButton2Click() {
    close();
}

void TForm6::suiButton3Click() {
    suiMemo1->clear();
    // Checked again here: the link comes from a server and only a web address may leave.
    const std::string link = downloadLink_.toStdString();
    const QUrl url(downloadLink_, QUrl::TolerantMode);
    const bool isWebAddress =
        url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    if (IsOpenableDownloadLink(link) && url.isValid() && isWebAddress && !url.host().isEmpty()) {
        services_.desktopOpener.Open(url);
    }
}

void TForm6::OnDownloadProgress(qint64 received, qint64 total) {
    if (reply_ == nullptr) {
        return;
    }
    // Either the bytes received or the announced total may exceed the limit, so a large announced
    // total aborts before the body arrives. The abort still ends in OnReplyFinished, and the flag
    // makes that check fail.
    if (received > qint64(kMaxUpdateFileBytes) || total > qint64(kMaxUpdateFileBytes)) {
        isOverLimit_ = true;
        reply_->abort();
    }
}

void TForm6::OnDeadline() {
    if (reply_ != nullptr) {
        // The reply finishes with an error and the check fails through OnReplyFinished.
        reply_->abort();
    }
}

void TForm6::OnReplyFinished() {
    // reply_ is null once AbandonCheck has dropped the reply, so a late finish does nothing.
    QNetworkReply* reply = reply_;
    if (reply == nullptr) {
        return;
    }
    deadline_->stop();
    reply_ = nullptr;
    // deleteLater, because this runs inside the reply's own finished signal; the reply stays
    // readable until control returns to the event loop.
    reply->deleteLater();

    // A reply with no HTTP status gives 0 here, which fails the 200 to 299 test.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool isDownloaded =
        reply->error() == QNetworkReply::NoError && !isOverLimit_ && status >= 200 && status < 300;
    if (!isDownloaded) {
        FinishCheck(nullptr);
        return;
    }
    const QByteArray body = reply->readAll();
    FinishCheck(&body);
}

void TForm6::FinishCheck(const QByteArray* body) {
    // Re-enabled whatever the outcome, so the user can check again.
    suiButton1->setEnabled(true);
    if (body == nullptr || !StoreUpdateFile(*body)) {
        ApplyState(FailedState());
        emit CheckFinished();
        return;
    }
    ApplyState(CheckingState());
    const std::filesystem::path file = settings_.Folders().ConfigDir() / kUpdateFileName;
    // The decision reads the stored file back from the config folder rather than using the body in
    // memory.
    const UpdateDecision decision = DecideUpdate(ReadUpdateFile(file), ownVersion_.toStdString());
    ApplyState(decision.state);
    // A decision without a link keeps the previous one, so an earlier link can still be opened.
    if (decision.downloadLink) {
        downloadLink_ = QString::fromStdString(*decision.downloadLink);
    }
    emit CheckFinished();
}

bool TForm6::StoreUpdateFile(const QByteArray& body) {
    const std::filesystem::path folder = settings_.Folders().ConfigDir();
    if (!QDir().mkpath(QString::fromStdString(folder.string()))) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the old update file only on commit, so a
    // failed write leaves the previous file intact.
    QSaveFile file(QString::fromStdString((folder / kUpdateFileName).string()));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // A short write is cancelled and the existing file is left as it was.
    if (file.write(body) != body.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void TForm6::AbandonCheck() {
    deadline_->stop();
    if (reply_ == nullptr) {
        return;
    }
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // Disconnecting before abort keeps the reply's finished and progress signals from reaching
    // this dialog, so an abandoned check neither shows a failure nor emits CheckFinished.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    // The button is re-enabled only when a request was actually pending.
    suiButton1->setEnabled(true);
}

} // namespace talvoro
