// "网上升级" against a real HTTPS server on loopback: the texts, progress values and buttons after
// each kind of answer, the stored "update.ini", the download link and a server that never answers.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "FakePlatformServices.h"
#include "LocalHttpsServer.h"
#include "Skins.h"
#include "UpdateWindow.h"

using namespace talvoro;
using talvoro::testing::LocalHttpsServer;

namespace {

// Status and memo text expected after every failed check.
const QString kFailed = QStringLiteral("连接失败!可能网络忙或没连接到网络...");
// Expected after a version that is not newer than the program's.
const QString kUpToDate = QStringLiteral("没有检测到新版本,现在使用的为最新版本!");
// Status text expected when a newer version is found.
const QString kNewer = QStringLiteral("发现新版本程序,您可以升级下载新版本。");
// Last memo line expected when a newer version with a usable link is found.
const QString kNewerDone = QStringLiteral(
    "检测完成,您可以点击<开始下载>按钮打开下载最新升级版本。推荐您使用（网际快车）软件下载。");
// The link placed in the served files; its non-ASCII path checks that it arrives unchanged.
const QString kNewLink = QStringLiteral("https://example.org/下载/talvoro-99.0.tar.gz");

// Builds an update file body with CRLF line ends: a version section with new, date, links1 and
// size keys, where links1 is left empty when no link is passed.
QByteArray UpdateFile(const QByteArray& version, const QByteArray& link = {}) {
    return "[version]\r\nnew=" + version + "\r\ndate=2011-05-01\r\nlinks1=" + link +
           "\r\nsize=12MB\r\n";
}

} // namespace

class UpdateWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void DesignedTexts();
    void CheckOutcomes_data();
    void CheckOutcomes();
    void FailedDownloadKeepsTheOldFile();
    void SilentServerLeavesTheWindowResponsiveUntilTheTimeout();
    void ClosingAbandonsTheCheck();
    void DownloadOpensTheLinkAndShowingResetsTheWindow();
    void SavedSkinAtEachShowing();

private:
    TForm6& Window() { return *window_; }
    template <typename T> T* Child(const char* name) {
        return window_->findChild<T*>(QString::fromLatin1(name));
    }
    // The window reads the check address from this environment variable, and cleanup unsets it
    // again.
    void PointAt(const QUrl& url) { qputenv(kUpdateAddressVariable, url.toEncoded()); }
    // Clicks "检测升级" and waits for the end; the progress values the bar went through.
    QList<int> RunCheck();
    QString UpdateIniPath() const { return config_->filePath(QStringLiteral("update.ini")); }

    // Answers on loopback with a certificate the check accepts.
    LocalHttpsServer server_;
    // Same answers, but with a certificate nobody vouches for.
    LocalHttpsServer untrustedServer_;
    testing::FakePlatformServices fakes_;
    // A fresh folder for each test, where update.ini is stored and the skin setting is read.
    std::unique_ptr<QTemporaryDir> config_;
    // Made again for each test, so each starts with its progress bar at 0 and no stored link.
    std::unique_ptr<TForm6> window_;
};

// Starts both servers before any test and registers each path's answer; Start(false) gives the
// untrusted server's certificate.
void UpdateWindowTest::initTestCase() {
    const QString error = server_.Start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString untrustedError = untrustedServer_.Start(false);
    QVERIFY2(untrustedError.isEmpty(), qPrintable(untrustedError));
    untrustedServer_.SetAnswer(QStringLiteral("/newer.ini"),
                               {200, UpdateFile("99.0", kNewLink.toUtf8()), "text/plain", false});
    // Carries the running program's own version, so the check must report it as up to date.
    server_.SetAnswer(QStringLiteral("/same.ini"),
                      {200, UpdateFile(ProgramVersion().data()), "text/plain", false});
    server_.SetAnswer(QStringLiteral("/newer.ini"),
                      {200, UpdateFile("99.0", kNewLink.toUtf8()), "text/plain", false});
    server_.SetAnswer(QStringLiteral("/older.ini"),
                      {200, UpdateFile("0.0.0.1", kNewLink.toUtf8()), "text/plain", false});
    server_.SetAnswer(QStringLiteral("/local-link.ini"),
                      {200, UpdateFile("99.0", "file:///bin/sh"), "text/plain", false});
    // A file with no new key.
    server_.SetAnswer(
        QStringLiteral("/no-new.ini"),
        {200, "[version]\ndate=2011\nlinks1=https://example.org/\n", "text/plain", false});
    server_.SetAnswer(
        QStringLiteral("/page.html"),
        {200, "<!DOCTYPE html><html><body><p>new=99</p></body></html>", "text/html", false});
    // A valid file padded with 200000 semicolons; the check must fail without reaching the read
    // step at 50.
    server_.SetAnswer(QStringLiteral("/huge.ini"),
                      {200, UpdateFile("99.0", kNewLink.toUtf8()) + QByteArray(200000, ';'),
                       "text/plain", false});
    // Status 500 with a valid body must still count as a failure.
    server_.SetAnswer(QStringLiteral("/error.ini"),
                      {500, UpdateFile("99.0", kNewLink.toUtf8()), "text/plain", false});
    // The answer used by the tests for a server that does not answer.
    server_.SetAnswer(QStringLiteral("/slow.ini"), {200, {}, "text/plain", true});
}

void UpdateWindowTest::init() {
    // The temporary folder serves as both home and config folder, so nothing outside it is read or
    // written.
    config_ = std::make_unique<QTemporaryDir>();
    QVERIFY(config_->isValid());
    UserFolders folders;
    folders.home = config_->path().toStdString();
    folders.talvoroConfigDir = config_->path().toStdString();
    // Cleared so each test sees only the links opened during it.
    fakes_.desktopOpener.opened.clear();
    window_ = std::make_unique<TForm6>(fakes_.Services(), folders);
    // Ten seconds, well inside RunCheck's 20-second wait.
    window_->SetCheckTimeout(std::chrono::seconds(10));
    window_->show();
}

void UpdateWindowTest::cleanup() {
    window_.reset();
    config_.reset();
    // The window is destroyed before its config folder is removed.
    qunsetenv(kUpdateAddressVariable);
}

// The spy is armed before the click so that a check ending during the click is still counted; the
// result is {-1} unless exactly one CheckFinished arrived, which makes any comparison fail
// visibly.
QList<int> UpdateWindowTest::RunCheck() {
    QList<int> progress;
    connect(Child<QProgressBar>("suiProgressBar1"), &QProgressBar::valueChanged, this,
            [&progress](int value) { progress.append(value); });
    QSignalSpy finished(window_.get(), &TForm6::CheckFinished);
    QTest::mouseClick(Child<QPushButton>("suiButton1"), Qt::LeftButton);
    // When the check already ended during the click, no wait is needed.
    if (finished.isEmpty()) {
        finished.wait(20000);
    }
    // The lambda holds a reference to the local list, so it must be disconnected before the list
    // goes out of scope.
    disconnect(Child<QProgressBar>("suiProgressBar1"), nullptr, this, nullptr);
    return finished.size() == 1 ? progress : QList<int>{-1};
}

// Checks the designed layout: title, size, label and button texts, an empty read-only memo, a
// 0..100 bar that shows "50%" at 50, and an accessible name on every child except scroll bars and
// Qt's own internal widgets.
void UpdateWindowTest::DesignedTexts() {
    QCOMPARE(Window().windowTitle(), QStringLiteral("网上升级"));
    QCOMPARE(Window().size(), QSize(604, 412));
    const std::pair<const char*, QString> texts[] = {
        {"Label1", QStringLiteral("软件更新步骤:")},
        {"Label2", QStringLiteral("1.请确认您已经连接到网上,如果您设置了防火墙,必须允许程序通过.")},
        {"Label3", QStringLiteral("2.检测软件是否有新版本,如果有点击下载按钮.")},
        {"Label4", QStringLiteral("3.软件更新可能需要30秒--几分钟,这期间请您耐心等待...")},
        {"Label7", QStringLiteral("状态信息:")},
    };
    for (const auto& [name, text] : texts) {
        QVERIFY2(Child<QLabel>(name) != nullptr, name);
        QCOMPARE(Child<QLabel>(name)->text(), text);
    }
    QCOMPARE(Child<QPushButton>("suiButton1")->text(), QStringLiteral("检测升级"));
    QCOMPARE(Child<QPushButton>("suiButton3")->text(), QStringLiteral("开始下载"));
    QCOMPARE(Child<QPushButton>("suiButton2")->text(), QStringLiteral("返回"));
    QVERIFY(!Child<QPushButton>("suiButton3")->isEnabled());
    QVERIFY(Child<QPlainTextEdit>("suiMemo1")->isReadOnly());
    QVERIFY(Child<QPlainTextEdit>("suiMemo1")->toPlainText().isEmpty());
    auto* progress = Child<QProgressBar>("suiProgressBar1");
    QCOMPARE(progress->value(), 0);
    QCOMPARE(progress->maximum(), 100);
    progress->setValue(50);
    QCOMPARE(progress->text(), QStringLiteral("50%"));
    for (QWidget* child : Window().findChildren<QWidget*>()) {
        if (!child->inherits("QScrollBar") &&
            !child->objectName().startsWith(QLatin1String("qt_"))) {
            QVERIFY2(!child->accessibleName().isEmpty(), qPrintable(child->objectName()));
        }
    }
}

// Each row gives an address, the expected status and memo, the bar's values in order and the link
// that is expected to be kept.
void UpdateWindowTest::CheckOutcomes_data() {
    QTest::addColumn<QUrl>("address");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QString>("link"); // empty: "开始下载" stays disabled

    // valueChanged fires only on a change, so a fresh window starting at 0 records no 0: a failed
    // connection gives {20} and a full check {20, 50, 100}.
    const QList<int> failed{20};
    const QList<int> done{20, 50, 100};
    const QString newerMemo = QStringList{QStringLiteral("发现新版本程序...."),
                                          QStringLiteral("软件名称:Talvoro"),
                                          QStringLiteral("最新版本:99.0"),
                                          QStringLiteral("更新日期:2011-05-01"),
                                          QStringLiteral("软件大小:12MB"),
                                          QStringLiteral("下载链接:") + kNewLink,
                                          QString(),
                                          kNewerDone}
                                  .join(QLatin1Char('\n'));

    QTest::newRow("same version") << server_.Url("/same.ini") << kUpToDate << kUpToDate << done
                                  << QString();
    QTest::newRow("newer") << server_.Url("/newer.ini") << kNewer << newerMemo << done << kNewLink;
    QTest::newRow("older") << server_.Url("/older.ini") << kUpToDate << kUpToDate << done
                           << QString();
    // The link to a local file is listed in the memo, but without the closing line, and no link is
    // kept, so the download button stays disabled.
    QTest::newRow("newer with a local file as link")
        << server_.Url("/local-link.ini") << kNewer
        << QStringList{QStringLiteral("发现新版本程序...."),
                       QStringLiteral("软件名称:Talvoro"),
                       QStringLiteral("最新版本:99.0"),
                       QStringLiteral("更新日期:2011-05-01"),
                       QStringLiteral("软件大小:12MB"),
                       QStringLiteral("下载链接:file:///bin/sh"),
                       QString()}
               .join(QLatin1Char('\n'))
        << done << QString();
    // The file arrived but names no version: it is read (progress 50) and fails.
    QTest::newRow("no new key") << server_.Url("/no-new.ini") << kFailed << kFailed
                                << QList<int>{20, 50, 20} << QString();
    // A page that was read but is not an update file fails the same way, with the bar back at 20.
    QTest::newRow("web page") << server_.Url("/page.html") << kFailed << kFailed
                              << QList<int>{20, 50, 20} << QString();
    QTest::newRow("not found") << server_.Url("/missing.ini") << kFailed << kFailed << failed
                               << QString();
    QTest::newRow("server error") << server_.Url("/error.ini") << kFailed << kFailed << failed
                                  << QString();
    QTest::newRow("too large") << server_.Url("/huge.ini") << kFailed << kFailed << failed
                               << QString();
    // An untrusted certificate fails just like an unreachable server.
    QTest::newRow("untrusted certificate")
        << untrustedServer_.Url("/newer.ini") << kFailed << kFailed << failed << QString();
    QTest::newRow("refused") << LocalHttpsServer::RefusingUrl() << kFailed << kFailed << failed
                             << QString();
    // The same path over plain HTTP must fail, so only HTTPS addresses are accepted.
    QUrl plain = server_.Url("/newer.ini");
    plain.setScheme(QStringLiteral("http"));
    QTest::newRow("plain http address") << plain << kFailed << kFailed << failed << QString();
}

void UpdateWindowTest::CheckOutcomes() {
    QFETCH(QUrl, address);
    QFETCH(QString, status);
    QFETCH(QString, memo);
    QFETCH(QList<int>, progress);
    QFETCH(QString, link);

    PointAt(address);
    QCOMPARE(RunCheck(), progress);
    QCOMPARE(Child<QLabel>("Label7")->text(), status);
    QCOMPARE(Child<QPlainTextEdit>("suiMemo1")->toPlainText(), memo);
    // The bar ends on the last recorded value.
    QCOMPARE(Child<QProgressBar>("suiProgressBar1")->value(), progress.last());
    QCOMPARE(Child<QPushButton>("suiButton3")->isEnabled(), !link.isEmpty());
    QCOMPARE(Window().DownloadLink(), link);
    // The check button is enabled again after every outcome.
    QVERIFY(Child<QPushButton>("suiButton1")->isEnabled());
}

// The first check stores the served file byte for byte, and a failed check leaves it untouched;
// later checks start with a 0 because the bar drops back from 100 at each start.
void UpdateWindowTest::FailedDownloadKeepsTheOldFile() {
    PointAt(server_.Url("/same.ini"));
    QCOMPARE(RunCheck(), (QList<int>{20, 50, 100}));
    QFile stored(UpdateIniPath());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray first = stored.readAll();
    QCOMPARE(first, UpdateFile(ProgramVersion().data()));
    stored.close();

    PointAt(server_.Url("/missing.ini"));
    QCOMPARE(RunCheck(), (QList<int>{0, 20}));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), first);
    stored.close();

    // A successful download replaces the old file.
    PointAt(server_.Url("/newer.ini"));
    QCOMPARE(RunCheck(), (QList<int>{0, 20, 50, 100}));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), UpdateFile("99.0", kNewLink.toUtf8()));
    // Nothing but update.ini is left in the folder after the replacement.
    QCOMPARE(QDir(config_->path()).entryList(QDir::Files), QStringList{"update.ini"});
}

// With a 1.5-second timeout and a server that never answers, a timer 300 ms in shows that events
// still flow: the check is running, its button is disabled, the connecting text is shown and the
// bar is at 20.
void UpdateWindowTest::SilentServerLeavesTheWindowResponsiveUntilTheTimeout() {
    Window().SetCheckTimeout(std::chrono::milliseconds(1500));
    PointAt(server_.Url("/slow.ini"));
    const int requestsBefore = server_.RequestCount();

    // Events keep flowing while the check waits: a timer fires and sees the check running.
    bool sawRunningCheck = false;
    QTimer::singleShot(300, this, [&] {
        sawRunningCheck =
            Window().IsChecking() && !Child<QPushButton>("suiButton1")->isEnabled() &&
            Child<QLabel>("Label7")->text() == QStringLiteral("正在连接软件网站....") &&
            Child<QProgressBar>("suiProgressBar1")->value() == 20;
        // A second click while a check runs starts nothing.
        QMetaObject::invokeMethod(Child<QPushButton>("suiButton1"), "click");
    });
    QCOMPARE(RunCheck(), (QList<int>{20}));
    QVERIFY(sawRunningCheck);
    // The second click asked nothing more of the server.
    QVERIFY(server_.RequestCount() <= requestsBefore + 1);
    QCOMPARE(Child<QLabel>("Label7")->text(), kFailed);
    QCOMPARE(Child<QPlainTextEdit>("suiMemo1")->toPlainText(), kFailed);
    QVERIFY(!Window().IsChecking());
    QVERIFY(Child<QPushButton>("suiButton1")->isEnabled());
    // A check that timed out stores no update.ini.
    QVERIFY(!QFile::exists(UpdateIniPath()));
}

// The test waits until the server has the request, then "suiButton2" hides the window and drops
// the check, and no CheckFinished arrives within 200 ms.
void UpdateWindowTest::ClosingAbandonsTheCheck() {
    PointAt(server_.Url("/slow.ini"));
    const int requestsBefore = server_.RequestCount();
    QSignalSpy finished(window_.get(), &TForm6::CheckFinished);
    QTest::mouseClick(Child<QPushButton>("suiButton1"), Qt::LeftButton);
    QTRY_VERIFY(server_.RequestCount() > requestsBefore);
    QVERIFY(Window().IsChecking());
    QTest::mouseClick(Child<QPushButton>("suiButton2"), Qt::LeftButton);
    QVERIFY(!Window().isVisible());
    QVERIFY(!Window().IsChecking());
    QTest::qWait(200);
    QCOMPARE(finished.size(), 0);

    // Showing the window again resets the status label, and the check button is enabled.
    Window().show();
    QCOMPARE(Child<QLabel>("Label7")->text(), QStringLiteral("状态信息:"));
    QVERIFY(Child<QPushButton>("suiButton1")->isEnabled());
}

// The download button opens the stored link through the desktop opener and clears the memo, and
// hiding and showing the window resets everything but the link.
void UpdateWindowTest::DownloadOpensTheLinkAndShowingResetsTheWindow() {
    PointAt(server_.Url("/newer.ini"));
    RunCheck();
    QVERIFY(Child<QPushButton>("suiButton3")->isEnabled());
    QTest::mouseClick(Child<QPushButton>("suiButton3"), Qt::LeftButton);
    QVERIFY(fakes_.desktopOpener.opened == std::vector<QUrl>{QUrl(kNewLink)});
    QVERIFY(Child<QPlainTextEdit>("suiMemo1")->toPlainText().isEmpty());

    Window().hide();
    Window().show();
    QCOMPARE(Child<QLabel>("Label7")->text(), QStringLiteral("状态信息:"));
    QVERIFY(Child<QPlainTextEdit>("suiMemo1")->toPlainText().isEmpty());
    QCOMPARE(Child<QProgressBar>("suiProgressBar1")->value(), 0);
    QVERIFY(!Child<QPushButton>("suiButton3")->isEnabled());
    // The link stays until a check finds another.
    QCOMPARE(Window().DownloadLink(), kNewLink);

    // A check that finds no newer version disables the button but keeps the old link.
    PointAt(server_.Url("/same.ini"));
    RunCheck();
    QVERIFY(!Child<QPushButton>("suiButton3")->isEnabled());
    QCOMPARE(Window().DownloadLink(), kNewLink);
}

// The style sheet starts empty with no saved skin; the skin saved in the settings file is applied
// at each show, so each write followed by hide and show gives that skin's style sheet.
void UpdateWindowTest::SavedSkinAtEachShowing() {
    QVERIFY(Window().styleSheet().isEmpty());
    UserFolders folders;
    folders.home = config_->path().toStdString();
    folders.talvoroConfigDir = config_->path().toStdString();
    SettingsFile settings(folders);
    for (const char* skin : {"skin7", "skin2"}) {
        settings.WriteString(kSkinSection, kSkinKey, skin);
        Window().hide();
        Window().show();
        QVERIFY(!Window().styleSheet().isEmpty());
        QCOMPARE(Window().styleSheet(), SkinStyleSheet(skin));
    }
}

QTEST_MAIN(UpdateWindowTest)
#include "UpdateWindowTest.moc"
