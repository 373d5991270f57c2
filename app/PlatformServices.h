// What the windows ask of the desktop: file and folder dialogs, message boxes, powering the
// computer off and opening files, folders and addresses with their default application. Each is a
// small interface so tests replace it; windows never call QFileDialog, QMessageBox, D-Bus or
// QDesktopServices themselves.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace talvoro {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // `nameFilters` are Qt name filters (see QtNameFilter); the first is selected. Existing files
    // only. An empty result means the user cancelled.
    virtual QString OpenFile(QWidget* parent, const QStringList& nameFilters) = 0;
    virtual QStringList OpenFiles(QWidget* parent, const QStringList& nameFilters) = 0;
    virtual QString ChooseFolder(QWidget* parent, const QString& caption,
                                 const QString& startFolder) = 0;
};

// Named apart from the logic's MessageIcon (AddFiles.h), which only knows the add's icons.
enum class MessageBoxIcon { Information, Question, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal; closing the box without a button answers Cancel (OkCancel), No (YesNo) or Ok.
    virtual MessageAnswer Show(QWidget* parent, MessageBoxIcon icon, const QString& caption,
                               const QString& text, MessageButtons buttons) = 0;

    void Information(QWidget* parent, const QString& caption, const QString& text) {
        Show(parent, MessageBoxIcon::Information, caption, text, MessageButtons::Ok);
    }
    void Warning(QWidget* parent, const QString& caption, const QString& text) {
        Show(parent, MessageBoxIcon::Warning, caption, text, MessageButtons::Ok);
    }
    void Error(QWidget* parent, const QString& caption, const QString& text) {
        Show(parent, MessageBoxIcon::Error, caption, text, MessageButtons::Ok);
    }
    MessageAnswer Question(QWidget* parent, const QString& caption, const QString& text,
                           MessageButtons buttons = MessageButtons::YesNo) {
        return Show(parent, MessageBoxIcon::Question, caption, text, buttons);
    }
};

class PowerOffAction {
public:
    virtual ~PowerOffAction() = default;
    // Asks the system to power off now. False with a reason when the request was refused.
    virtual bool PowerOff(QString& error) = 0;
};

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual bool Open(const QUrl& url) = 0;
    // A local file or folder by path.
    bool OpenPath(const QString& path) { return Open(QUrl::fromLocalFile(path)); }
};

// References to the services a window uses; they outlive the windows.
struct PlatformServices {
    FileDialogs& fileDialogs;
    MessageBoxes& messageBoxes;
    PowerOffAction& powerOff;
    DesktopOpener& desktopOpener;
};

// The real ones: Qt dialogs, Qt message boxes, the login manager over the system bus,
// QDesktopServices. Process-wide, created on first use.
PlatformServices DefaultPlatformServices();

// One Qt name filter from a label and ';'-separated patterns. The label is shown as it stands
// (dialogs are told to hide the pattern details); each pattern is matched in lower and upper case
// because Linux file names are case-sensitive and the labels' lists mix both.
QString QtNameFilter(const QString& label, const QString& patterns);

} // namespace talvoro
