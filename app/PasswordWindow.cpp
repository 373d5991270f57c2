/*
 * Builds and runs the start-up password dialog. The constructor lays out the lock picture, the
 * prompt, a masked field and two buttons. Each showing that the program starts clears the field,
 * applies the skin, fits the window and centres it. outcome_ starts Pending and only Finish
 * changes it; while it is Pending, closeEvent and reject refuse to end the dialog. "确定" checks the
 * typed text against the lock and reports a mismatch once. RunStartupLock skips the window when
 * the lock is off and otherwise returns whether the outcome is Opened.
 */
#include "PasswordWindow.h"

#include "SettingsFile.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace talvoro {
namespace {

struct Texts {
    static constexpr const char* caption = "密码窗口";
    static constexpr const char* prompt = "请输入您设置的密码：";
    static constexpr const char* ok = "确定";
    static constexpr const char* quit = "退出";
    static constexpr const char* errorCaption = "错误";
    static constexpr const char* wrongPassword = "输入的密码错误,请和本机管理人员联系！";
};

// The designed client size, fixed in the constructor and fitted again at each showing.
constexpr int kClientWidth = 360;
constexpr int kClientHeight = 207;

// Gives each button an object name and an accessible name equal to its caption.
QPushButton* Button(const char* caption, QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAccessibleName(button->text());
    return button;
}

} // namespace

TForm5::TForm5(PlatformServices services, PasswordLock lock, SkinSource skin, QWidget* parent)
    : QDialog(parent), services_(services), lock_(std::move(lock)), skin_(std::move(skin)) {
    setObjectName(QStringLiteral("TForm5"));
    setWindowTitle(QString::fromUtf8(Texts::caption));
    // A title without buttons: the window is left through "确定" or "退出" only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    // The size cannot be changed by the user.
    setFixedSize(kClientWidth, kClientHeight);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/pictures/lock.svg")));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAccessibleName(QString::fromUtf8(Texts::caption));

    Label1 = new QLabel(QString::fromUtf8(Texts::prompt), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(Label1->text());

    suiEdit1 = new QLineEdit(this);
    suiEdit1->setObjectName(QStringLiteral("suiEdit1"));
    suiEdit1->setEchoMode(QLineEdit::Password);
    // "*" for every character, whatever the style's own mask character is.
    suiEdit1->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    suiEdit1->setAccessibleName(Label1->text());
    Label1->setBuddy(suiEdit1);

    suiButton2 = Button(Texts::ok, this, "suiButton2");
    suiButton1 = Button(Texts::quit, this, "suiButton1");
    // Enter in the password field presses "确定".
    suiButton2->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(suiButton2);
    buttons->addWidget(suiButton1);

    auto* entry = new QVBoxLayout;
    entry->addStretch(1);
    entry->addWidget(Label1);
    entry->addWidget(suiEdit1);
    entry->addStretch(1);
    entry->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Image1);
    layout->addLayout(entry, 1);

    connect(suiButton1, &QPushButton::clicked, this, &TForm5::suiButton1Click);
    connect(suiButton2, &QPushButton::clicked, this, &TForm5::suiButton2Click);
}

void TForm5::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example a restore after minimizing.
    // Skipping them keeps a half-typed password from being cleared.
    if (!event->spontaneous()) {
        FormShow();
    }
}

// Centring comes last, so it uses the size already fitted under the new skin.
void TForm5::FormShow() {
    suiEdit1->clear();
    if (skin_) {
        ApplySkin(*this, skin_());
    }
    FitDesignedSize(*this, QSize(kClientWidth, kClientHeight));
    suiEdit1->setFocus();
    CentreOnDesktop(*this);
}

void TForm5::closeEvent(QCloseEvent* event) {
    // Both guards key on Pending alone, so once Finish has set an outcome the dialog may close
    // normally.
    if (outcome_ == Outcome::Pending) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm5::reject() {
    if (outcome_ == Outcome::Pending) {
        return;
    }
    QDialog::reject();
}

void TForm5::suiButton1Click() {
    Finish(Outcome::Quit);
}

void TForm5::suiButton2Click() {
    // The field is emptied before the check, so the typed text does not stay on screen after
    // either result.
    const QByteArray typed = suiEdit1->text().toUtf8();
    suiEdit1->clear();
    if (lock_.Accepts(std::string_view(typed.constData(), std::size_t(typed.size())))) {
        Finish(Outcome::Opened);
        return;
    }
    services_.messageBoxes.Error(this, QString::fromUtf8(Texts::errorCaption),
                                 QString::fromUtf8(Texts::wrongPassword));
    // There is no retry: a wrong password ends the dialog right after its message.
    Finish(Outcome::WrongPassword);
}

void TForm5::Finish(Outcome outcome) {
    outcome_ = outcome;
    // The outcome is stored before done() ends the modal loop, so the guards in closeEvent and
    // reject no longer hold. Only Opened maps to Accepted.
    done(outcome == Outcome::Opened ? QDialog::Accepted : QDialog::Rejected);
}

bool RunStartupLock(QWidget* parent, PlatformServices services) {
    // Reads the lock from the environment and the skin from the user's settings file, then defers
    // to the overload below.
    const SettingsFile settings(UserFolders::FromEnvironment());
    return RunStartupLock(parent, services, PasswordLock::FromEnvironment(),
                          SkinFromSettings(settings));
}

bool RunStartupLock(QWidget* parent, PlatformServices services, const PasswordLock& lock,
                    SkinSource skin) {
    // An unlocked program builds no window at all.
    if (!lock.IsLocked()) {
        return true;
    }
    TForm5 window(services, lock, std::move(skin), parent);
    window.exec();
    // Decides by the stored outcome, not by exec's return value, which the guards could keep from
    // being Rejected.
    return window.Result() == TForm5::Outcome::Opened;
}

} // namespace talvoro
