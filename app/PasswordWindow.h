// TForm5, "密码窗口": asks for the start-up password when the program is locked. It can be left
// only through its two buttons; a wrong password says so once and the program ends, without a
// second attempt. The rules of the lock live in PasswordLock.h.
#pragma once

#include <QDialog>

#include "PasswordLock.h"
#include "PlatformServices.h"
#include "Skins.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvoro {

class TForm5 : public QDialog {
    Q_OBJECT
public:
    enum class Outcome {
        Pending,       // still asking
        Opened,        // the password matched: the program continues
        WrongPassword, // told so; the program ends
        Quit,          // "退出": the program ends without a message
    };

    // `skin` gives the saved skin at each showing; without one the designed look stays.
    TForm5(PlatformServices services, PasswordLock lock, SkinSource skin = {},
           QWidget* parent = nullptr);

    Outcome Result() const { return outcome_; }

public slots:
    // Escape and the like end a dialog through here; only the buttons may end this one.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    // The close box and Alt+F4.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void suiButton1Click(); // "退出"
    void suiButton2Click(); // "确定"

private:
    void FormShow();
    void Finish(Outcome outcome);

    PlatformServices services_;
    PasswordLock lock_;
    SkinSource skin_;
    Outcome outcome_ = Outcome::Pending;

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* suiEdit1 = nullptr;
    QPushButton* suiButton2 = nullptr;
    QPushButton* suiButton1 = nullptr;
};

// Called by the main window when it is first shown: when the program is locked, asks for the
// password modally and returns whether the program may go on; false means the main window
// closes and the program ends (after "退出", or after a wrong password has been reported). An
// unlocked program shows nothing and goes on.
bool RunStartupLock(QWidget* parent, PlatformServices services);
// The same with a given lock and skin.
bool RunStartupLock(QWidget* parent, PlatformServices services, const PasswordLock& lock,
                    SkinSource skin = {});

} // namespace talvoro
