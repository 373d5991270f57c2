// "密码窗口": which entries open which stored values, what a wrong entry and "退出" do, that the
// window cannot be closed any other way, and that the lock file is only ever read.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include "FakePlatformServices.h"
#include "PasswordLock.h"
#include "PasswordWindow.h"
#include "Skins.h"

using namespace talvoro;

namespace {

// The exact text of the error box that every refused entry must show.
const QString kWrongPassword = QStringLiteral("输入的密码错误,请和本机管理人员联系！");
// "Kx9-pass" hashed with yescrypt outside the program.
const QByteArray kYescryptHash =
    "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$8o5RTjlXAiPPsqc2uYUyUcexq9fyvt10yuY8iwONvNC";

// Turns a typed password into the form stored after "ps=" by passing its UTF-8 bytes through
// EncodePassword; the result is copied by pointer and size, so any zero bytes in it are kept.
QByteArray Encoded(const QString& password) {
    const std::string encoded = EncodePassword(password.toUtf8().toStdString());
    return QByteArray(encoded.data(), qsizetype(encoded.size()));
}

} // namespace

// Qt Test runs each private slot as one test, feeding the rows of a matching _data slot one at a
// time and calling init before each of them.
class PasswordWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void DesignedTexts();
    void Entries_data();
    void Entries();
    void QuitEndsWithoutAMessage();
    void OnlyTheButtonsCloseTheWindow();
    void StartWithoutALockShowsNothing();
    void LockedStartAsksOnce_data();
    void LockedStartAsksOnce();

private:
    // A lock file with `content`; nothing is written for std::nullopt.
    QString LockFile(const std::optional<QByteArray>& content);
    // Looks a widget up by object name at any depth; it returns nullptr when the name is absent,
    // and the tests dereference the result directly.
    template <typename T> static T* Child(QWidget& window, const char* name) {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    // Types `typed` into "suiEdit1" and then clicks "suiButton2", which DesignedTexts shows is
    // "确定", so this is one complete confirmed entry.
    static void Enter(TForm5& window, const QString& typed) {
        auto* edit = Child<QLineEdit>(window, "suiEdit1");
        // Key events can only carry Latin-1 here; other text arrives as an input method would.
        bool isLatin1 = true;
        // The check is for code units below 0x80. For example, "管理员pw" fails on its first
        // character and goes through insert(), while an empty entry stays on the key path, types
        // nothing and still confirms.
        for (const QChar c : typed) {
            isLatin1 = isLatin1 && c.unicode() < 0x80;
        }
        if (isLatin1) {
            QTest::keyClicks(edit, typed);
        } else {
            edit->insert(typed);
        }
        QTest::mouseClick(Child<QPushButton>(window, "suiButton2"), Qt::LeftButton);
    }

    // Lives as long as the test object, so lock files from different rows sit side by side and are
    // told apart by their data tag.
    QTemporaryDir folder_;
    // Records message boxes and hands the window its services; it is shared by every test, which
    // is why init clears it.
    testing::FakePlatformServices fakes_;
};

// Without this clear, a box from one row would count against the next, and the exact-size checks
// in Entries would fail.
void PasswordWindowTest::init() {
    fakes_.messageBoxes.shown.clear();
}

// The file name carries the current data tag: the row "encoded, same" gives "lock-encoded,
// same.ini". Tests without data all share "lock-.ini", so the old file is removed first to keep
// one test's content from leaking into the next.
QString PasswordWindowTest::LockFile(const std::optional<QByteArray>& content) {
    const QString path =
        folder_.filePath(QStringLiteral("lock-%1.ini").arg(QTest::currentDataTag()));
    QFile::remove(path);
    // An empty QByteArray still creates an empty file, which is what DesignedTexts passes. Only
    // std::nullopt leaves the path missing.
    if (content) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(*content);
        }
    }
    return path;
}

void PasswordWindowTest::DesignedTexts() {
    // The window gets a callable rather than a value, and the lambda captures this string by
    // reference, so changing it before the next show() is seen by the window.
    std::string savedSkin = "skin8";
    TForm5 window(fakes_.Services(), PasswordLock(LockFile(QByteArray()).toStdString()),
                  [&savedSkin] { return savedSkin; });
    window.show();
    // This guards against the comparison below passing only because both style sheets are empty.
    QVERIFY(!window.styleSheet().isEmpty());
    QCOMPARE(window.styleSheet(), SkinStyleSheet(savedSkin));
    QCOMPARE(window.windowTitle(), QStringLiteral("密码窗口"));
    QCOMPARE(window.size(), QSize(360, 207));
    QCOMPARE(Child<QLabel>(window, "Label1")->text(), QStringLiteral("请输入您设置的密码："));
    QCOMPARE(Child<QPushButton>(window, "suiButton2")->text(), QStringLiteral("确定"));
    QCOMPARE(Child<QPushButton>(window, "suiButton1")->text(), QStringLiteral("退出"));
    // Without the close-button hint the title bar offers no close box, which matches the rule that
    // only the two buttons end the dialog.
    QVERIFY(!(window.windowFlags() & Qt::WindowCloseButtonHint));
    auto* edit = Child<QLineEdit>(window, "suiEdit1");
    QTest::keyClicks(edit, QStringLiteral("abc"));
    // The entry is echoed as one asterisk per character typed.
    QCOMPARE(edit->displayText(), QStringLiteral("***"));
    // Object names starting with "qt_" belong to Qt's own internal widgets, so they are skipped.
    // Every other child must have an accessible name, and a failure reports the object name of the
    // offending child.
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (!child->objectName().startsWith(QLatin1String("qt_"))) {
            QVERIFY2(!child->accessibleName().isEmpty(), qPrintable(child->objectName()));
        }
    }
    // Each showing starts with an empty entry and wears the skin saved by then.
    savedSkin = "skin3";
    // Hiding and showing again runs the window's show handling a second time, which is where the
    // entry is cleared and the skin is read again.
    window.hide();
    window.show();
    QVERIFY(edit->text().isEmpty());
    QCOMPARE(window.styleSheet(), SkinStyleSheet(savedSkin));
}

void PasswordWindowTest::Entries_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");

    // Each lock is an INI file with a [lock] section whose "ps" value holds either an
    // EncodePassword result or a crypt-style hash.
    const QByteArray encoded = "[lock]\nps=" + Encoded(QStringLiteral("Secret9")) + "\n";
    QTest::newRow("encoded, same") << encoded << QStringLiteral("Secret9") << true;
    QTest::newRow("encoded, other case") << encoded << QStringLiteral("secret9") << false;
    QTest::newRow("encoded, upper case") << encoded << QStringLiteral("SECRET9") << false;
    QTest::newRow("encoded, empty") << encoded << QString() << false;
    QTest::newRow("encoded, old master") << encoded << QStringLiteral("pudwex") << false;
    const QByteArray chinese = "[lock]\nps=" + Encoded(QStringLiteral("管理员pw")) + "\n";
    QTest::newRow("encoded, Chinese") << chinese << QStringLiteral("管理员pw") << true;
    const QByteArray hashed = "[lock]\nps=" + kYescryptHash + "\n";
    QTest::newRow("crypt, same") << hashed << QStringLiteral("Kx9-pass") << true;
    // Matching is case-sensitive for both stored forms, and typing the stored hash itself must not
    // be accepted as the password.
    QTest::newRow("crypt, other case") << hashed << QStringLiteral("kx9-PASS") << false;
    QTest::newRow("crypt, the hash itself")
        << hashed << QString::fromLatin1(kYescryptHash) << false;
    // With no "ps" key, or an empty one, only the empty entry opens; any typed text counts as
    // wrong.
    QTest::newRow("no ps, empty") << QByteArray("[lock]\n") << QString() << true;
    QTest::newRow("no ps, text") << QByteArray("[lock]\n") << QStringLiteral("x") << false;
    QTest::newRow("empty ps, empty") << QByteArray("[lock]\nps=\n") << QString() << true;
    QTest::newRow("empty file, old master") << QByteArray() << QStringLiteral("pudwex") << false;
}

// Whether the entry opens or is refused, one confirm always hides the window. The two outcomes
// differ only in Result() and in whether exactly one message box was shown.
void PasswordWindowTest::Entries() {
    QFETCH(QByteArray, content);
    QFETCH(QString, typed);
    QFETCH(bool, opens);

    const QString path = LockFile(content);
    TForm5 window(fakes_.Services(), PasswordLock(path.toStdString()));
    window.show();
    Enter(window, typed);

    QVERIFY(!window.isVisible());
    if (opens) {
        QCOMPARE(window.Result(), TForm5::Outcome::Opened);
        // An opened lock also ends as an accepted dialog, so callers that only check the QDialog
        // result see success.
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QVERIFY(fakes_.messageBoxes.shown.empty());
    } else {
        QCOMPARE(window.Result(), TForm5::Outcome::WrongPassword);
        QCOMPARE(fakes_.messageBoxes.shown.size(), std::size_t(1));
        const auto& shown = fakes_.messageBoxes.shown.front();
        QCOMPARE(shown.icon, MessageBoxIcon::Error);
        QCOMPARE(shown.caption, QStringLiteral("错误"));
        QCOMPARE(shown.text, kWrongPassword);
        QCOMPARE(shown.buttons, MessageButtons::Ok);
    }
    // The program reads the lock and never writes it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void PasswordWindowTest::QuitEndsWithoutAMessage() {
    // The empty "ps" means "anything" would be a wrong entry. Having no message therefore shows
    // that "退出" ends the window without checking what was typed.
    TForm5 window(fakes_.Services(),
                  PasswordLock(LockFile(QByteArray("[lock]\nps=\n")).toStdString()));
    window.show();
    QTest::keyClicks(Child<QLineEdit>(window, "suiEdit1"), QStringLiteral("anything"));
    QTest::mouseClick(Child<QPushButton>(window, "suiButton1"), Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.Result(), TForm5::Outcome::Quit);
    QVERIFY(fakes_.messageBoxes.shown.empty());
}

void PasswordWindowTest::OnlyTheButtonsCloseTheWindow() {
    TForm5 window(fakes_.Services(),
                  PasswordLock(LockFile(QByteArray("[lock]\nps=\n")).toStdString()));
    window.show();
    // Key events are sent only after the window is actually exposed, so that Alt+F4 and Escape
    // reach a live window.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The close box and Alt+F4 arrive as a close request; Escape would reject a dialog.
    QVERIFY(!window.close());
    QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_Escape);
    // Escape is also sent to the edit, because a focused child could otherwise pass it on to the
    // dialog.
    QTest::keyClick(Child<QLineEdit>(window, "suiEdit1"), Qt::Key_Escape);
    QVERIFY(window.isVisible());
    QCOMPARE(window.Result(), TForm5::Outcome::Pending);
    QVERIFY(fakes_.messageBoxes.shown.empty());
}

void PasswordWindowTest::StartWithoutALockShowsNothing() {
    // The "absent" folder is never created, so this lock file cannot exist.
    const QString missing = folder_.filePath(QStringLiteral("absent/lock.ini"));
    QVERIFY(RunStartupLock(nullptr, fakes_.Services(), PasswordLock(missing.toStdString())));
    QVERIFY(fakes_.messageBoxes.shown.empty());
    // Starting without a lock must not create the lock file either.
    QVERIFY(!QFile::exists(missing));
}

void PasswordWindowTest::LockedStartAsksOnce_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("right") << QStringLiteral("Kx9-pass") << true;
    // One character short of the hashed password.
    QTest::newRow("wrong") << QStringLiteral("Kx9-pas") << false;
}

// The whole start-up step, modal as in the program; the test types into the window once it is up.
void PasswordWindowTest::LockedStartAsksOnce() {
    QFETCH(QString, typed);
    QFETCH(bool, goesOn);
    const QString path = LockFile("[lock]\nps=" + kYescryptHash + "\n");

    bool wasAsked = false;
    // A zero-delay timer fires only once an event loop runs, which here is the modal loop inside
    // RunStartupLock. The lambda's references therefore stay valid, because that call blocks until
    // the window closes.
    QTimer::singleShot(0, this, [&] {
        auto* window = qobject_cast<TForm5*>(QApplication::activeModalWidget());
        // Rejecting any TForm5 that is up lets RunStartupLock return instead of hanging. Because
        // wasAsked stays false, the test still fails at the check below.
        if (window == nullptr) {
            // Not up yet; the test fails below and nothing is left waiting.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<TForm5*>(widget)) {
                    form->done(QDialog::Rejected);
                }
            }
            return;
        }
        wasAsked = true;
        Enter(*window, typed);
    });
    QCOMPARE(RunStartupLock(nullptr, fakes_.Services(), PasswordLock(path.toStdString())), goesOn);
    QVERIFY(wasAsked);
    // A refused start shows exactly one error box, and an accepted one shows none.
    QCOMPARE(fakes_.messageBoxes.shown.size(), std::size_t(goesOn ? 0 : 1));
}

// QTEST_MAIN creates the QApplication and runs the slots. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(PasswordWindowTest)
#include "PasswordWindowTest.moc"
