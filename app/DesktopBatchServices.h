// The desktop services of a batch and of the list's rows, over D-Bus on the session bus (the
// system bus only for logind's sleep inhibitor), each behind the small interface that tests
// replace: the sleep inhibitor, the end-of-batch notification, the taskbar progress of the
// launcher entry API, showing a file in the file manager, and playing an output with the
// program's own player. A desktop that lacks a service is no error: the inhibitor says so, the
// others do nothing or fall back to opening the folder.
//
// User-interface thread only. D-Bus calls block for at most a few seconds (a hung service).
#pragma once

#include "BatchDesktopSignals.h"
#include "PlatformServices.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

namespace talvoro {

// Shows a file selected in the file manager, or at least its folder.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void ShowItem(const QString& path) = 0;
};

// Plays a file in a window of its own.
class OutputPlayer {
public:
    virtual ~OutputPlayer() = default;
    // False with a reason when the player could not be started.
    virtual bool Play(const QString& path, QString& error) = 0;
};

// The first that answers of: the desktop portal's Inhibit, org.freedesktop.PowerManagement's
// Inhibit, the GNOME session manager's Inhibit, logind's "sleep" inhibitor lock.
class DBusSleepInhibitor final : public SleepInhibitor {
public:
    ~DBusSleepInhibitor() override;
    bool Inhibit(std::string_view reason) override;
    void Release() override;

private:
    enum class Kind { None, Portal, PowerManagement, SessionManager, Logind };
    Kind held_ = Kind::None;
    QString portalHandle_;
    uint cookie_ = 0;
    QDBusUnixFileDescriptor logindLock_;
};

// org.freedesktop.Notifications; the action opens the output folder through `opener`.
class DBusBatchNotifier final : public QObject, public BatchNotifier {
    Q_OBJECT
public:
    explicit DBusBatchNotifier(DesktopOpener& opener, QObject* parent = nullptr);
    void Notify(const BatchEndNotice& notice) override;

private slots:
    void ActionInvoked(uint id, const QString& actionKey);

private:
    DesktopOpener& opener_;
    std::optional<uint> lastId_;
    QString lastFolder_;
    bool isListening_ = false;
};

// com.canonical.Unity.LauncherEntry "Update" signals for the program's desktop entry.
class LauncherEntryProgress final : public TaskbarProgress {
public:
    void Show(double fraction, int rowsLeft) override;
    void Clear() override;

private:
    bool isShown_ = false;
};

// org.freedesktop.FileManager1.ShowItems, else the folder with the default application.
class DBusFileRevealer final : public FileRevealer {
public:
    explicit DBusFileRevealer(DesktopOpener& opener) : opener_(opener) {}
    void ShowItem(const QString& path) override;

private:
    DesktopOpener& opener_;
};

// "talvoro-cli play FILE" as a process of its own: the CLI beside this program (or, in a build
// tree, in its cli folder), else the one on PATH.
class CliOutputPlayer final : public OutputPlayer {
public:
    bool Play(const QString& path, QString& error) override;
};

} // namespace talvoro
