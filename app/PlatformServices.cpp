/*
 * Supplies the real implementations behind the desktop interfaces: file dialogs on QFileDialog,
 * message boxes on QMessageBox, power-off over the system D-Bus, and opening with
 * QDesktopServices. Each implementation is a stateless final class in an anonymous namespace.
 * DefaultPlatformServices keeps one function-local static instance of each and hands out
 * references to them bundled in a PlatformServices. QtNameFilter builds the filter strings that
 * the file dialogs receive.
 */
#include "PlatformServices.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace talvoro {

namespace {

class QtFileDialogs final : public FileDialogs {
public:
    // Returns the first selected path, or an empty string when the dialog is rejected or the
    // selection comes back empty.
    QString OpenFile(QWidget* parent, const QStringList& nameFilters) override {
        QFileDialog dialog(parent);
        Prepare(dialog, nameFilters, QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return {};
        }
        return dialog.selectedFiles().constFirst();
    }

    // A rejected dialog gives an empty list, which callers read as a cancel.
    QStringList OpenFiles(QWidget* parent, const QStringList& nameFilters) override {
        QFileDialog dialog(parent);
        Prepare(dialog, nameFilters, QFileDialog::ExistingFiles);
        if (dialog.exec() != QDialog::Accepted) {
            return {};
        }
        return dialog.selectedFiles();
    }

    QString ChooseFolder(QWidget* parent, const QString& caption,
                         const QString& startFolder) override {
        return QFileDialog::getExistingDirectory(parent, caption, startFolder);
    }

private:
    // Shared setup for both open dialogs. HideNameFilterDetails makes the dialog show only each
    // filter's label, not its pattern list.
    static void Prepare(QFileDialog& dialog, const QStringList& nameFilters,
                        QFileDialog::FileMode mode) {
        dialog.setFileMode(mode);
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        dialog.setNameFilters(nameFilters);
        if (!nameFilters.isEmpty()) {
            dialog.selectNameFilter(nameFilters.constFirst());
        }
    }
};

class QtMessageBoxes final : public MessageBoxes {
public:
    // Builds a modal box, names it and its buttons for the tests, runs it, and maps Qt's answer
    // back.
    MessageAnswer Show(QWidget* parent, MessageBoxIcon icon, const QString& caption,
                       const QString& text, MessageButtons buttons) override {
        QMessageBox box(parent);
        box.setWindowTitle(caption);
        // File names and the engine's messages are text, never markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        box.setIcon(QtIcon(icon));
        switch (buttons) {
        case MessageButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            // Escape answers Cancel here and No in the YesNo case below.
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            break;
        }
        // Named for the automation of the end-to-end tests ("MessageBox/Ok").
        box.setObjectName(QStringLiteral("MessageBox"));
        // After the switch, only Ok, Cancel, Yes or No buttons can be present, so any button that
        // is not Ok, Cancel or Yes is the No button.
        for (QAbstractButton* button : box.buttons()) {
            const QMessageBox::StandardButton kind = box.standardButton(button);
            button->setObjectName(kind == QMessageBox::Ok       ? QStringLiteral("Ok")
                                  : kind == QMessageBox::Cancel ? QStringLiteral("Cancel")
                                  : kind == QMessageBox::Yes    ? QStringLiteral("Yes")
                                                                : QStringLiteral("No"));
        }
        switch (box.exec()) {
        case QMessageBox::Ok:
            return MessageAnswer::Ok;
        case QMessageBox::Yes:
            return MessageAnswer::Yes;
        case QMessageBox::No:
            return MessageAnswer::No;
        case QMessageBox::Cancel:
            return MessageAnswer::Cancel;
        default:
            break;
        }
        // Any result not mapped above falls back to the answer for a box closed without a button.
        return buttons == MessageButtons::YesNo      ? MessageAnswer::No
               : buttons == MessageButtons::OkCancel ? MessageAnswer::Cancel
                                                     : MessageAnswer::Ok;
    }

private:
    // An icon outside the four cases gives NoIcon.
    static QMessageBox::Icon QtIcon(MessageBoxIcon icon) {
        switch (icon) {
        case MessageBoxIcon::Information:
            return QMessageBox::Information;
        case MessageBoxIcon::Question:
            return QMessageBox::Question;
        case MessageBoxIcon::Warning:
            return QMessageBox::Warning;
        case MessageBoxIcon::Error:
            return QMessageBox::Critical;
        }
        return QMessageBox::NoIcon;
    }
};

// systemd-logind's PowerOff; the polkit policy decides whether this user may do it.
class LoginManagerPowerOff final : public PowerOffAction {
public:
    // Makes a synchronous, blocking call to logind on the system bus. Any error reply, including a
    // refusal by the policy, fills `error` with its message and returns false.
    bool PowerOff(QString& error) override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
        call << false; // not interactive: no authentication prompt
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            error = reply.errorMessage();
            return false;
        }
        return true;
    }
};

class QtDesktopOpener final : public DesktopOpener {
public:
    bool Open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

} // namespace

// Function-local statics are built on the first call and live until the process ends, which lets
// PlatformServices hold plain references to them. Every call returns the same four objects.
PlatformServices DefaultPlatformServices() {
    static QtFileDialogs fileDialogs;
    static QtMessageBoxes messageBoxes;
    static LoginManagerPowerOff powerOff;
    static QtDesktopOpener desktopOpener;
    return PlatformServices{fileDialogs, messageBoxes, powerOff, desktopOpener};
}

QString QtNameFilter(const QString& label, const QString& patterns) {
    QStringList expanded;
    for (const QString& pattern : patterns.split(u';', Qt::SkipEmptyParts)) {
        for (const QString& variant : {pattern.toLower(), pattern.toUpper()}) {
            if (!expanded.contains(variant)) {
                expanded << variant;
            }
        }
    }
    return label + QStringLiteral(" (") + expanded.join(u' ') + u')';
}

} // namespace talvoro
