/*
 * Implements the desktop services with blocking D-Bus method calls through one helper that waits
 * at most kCallTimeoutMs; a reply counts only when it is a method return carrying at least one
 * argument. The sleep inhibitor tries the portal, PowerManagement and the GNOME session manager on
 * the session bus, then logind on the system bus. It keeps which one answered and the handle,
 * cookie or descriptor returned, so Release undoes exactly that one. The notifier keeps the id and
 * folder of its last notification so an ActionInvoked signal opens the folder only for that one.
 * Launcher progress is sent as signals that get no reply; the revealer and the player fall back to
 * opening the folder and to searching PATH.
 */
#include "DesktopBatchServices.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

namespace talvoro {

namespace {

constexpr int kCallTimeoutMs = 3000;
const QString kProgramName = QStringLiteral("Talvoro");
const QString kDesktopEntry = QStringLiteral("talvoro");
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kOpenFolderAction = QStringLiteral("open-folder");

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QDBusMessage Call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    // QDBus::Block waits without running the event loop, so the window stalls meanwhile; a service
    // that never answers costs the full timeout and yields an error message, not a reply.
    return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

bool IsReply(const QDBusMessage& reply) {
    // Errors, timeouts, absent services and empty replies all count as no answer, so callers reach
    // constFirst() only when an argument is there.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

} // namespace

// --- Sleep ------------------------------------------------------------------------------------

DBusSleepInhibitor::~DBusSleepInhibitor() {
    Release();
}

bool DBusSleepInhibitor::Inhibit(std::string_view reasonText) {
    // Already holding one: a second Inhibit succeeds without a second lock, so a single Release
    // frees everything.
    if (held_ != Kind::None) {
        return true;
    }
    const QString reason = Q(reasonText);
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // Flag 4: suspending.
        const QDBusMessage portal =
            Call(session, QStringLiteral("org.freedesktop.portal.Desktop"),
                 QStringLiteral("/org/freedesktop/portal/desktop"),
                 QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"),
                 {QString(), 4U, QVariantMap{{QStringLiteral("reason"), reason}}});
        if (IsReply(portal)) {
            // The portal answers with a request object path; closing that request ends the
            // inhibition, so Release needs the path.
            portalHandle_ = portal.arguments().constFirst().value<QDBusObjectPath>().path();
            held_ = Kind::Portal;
            return true;
        }
        const QDBusMessage powerManagement =
            Call(session, QStringLiteral("org.freedesktop.PowerManagement"),
                 QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                 QStringLiteral("org.freedesktop.PowerManagement.Inhibit"),
                 QStringLiteral("Inhibit"), {kProgramName, reason});
        if (IsReply(powerManagement)) {
            // The cookie names this inhibition to UnInhibit; the session manager's cookie uses the
            // same field, since only one kind is ever held.
            cookie_ = powerManagement.arguments().constFirst().toUInt();
            held_ = Kind::PowerManagement;
            return true;
        }
        // Flag 4: suspending; no top-level window id.
        const QDBusMessage sessionManager = Call(
            session, QStringLiteral("org.gnome.SessionManager"),
            QStringLiteral("/org/gnome/SessionManager"), QStringLiteral("org.gnome.SessionManager"),
            QStringLiteral("Inhibit"), {kDesktopEntry, 0U, reason, 4U});
        if (IsReply(sessionManager)) {
            cookie_ = sessionManager.arguments().constFirst().toUInt();
            held_ = Kind::SessionManager;
            return true;
        }
    }
    // Reached when the session bus is not connected or none of its three services answered.
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        const QDBusMessage logind =
            Call(system, QStringLiteral("org.freedesktop.login1"),
                 QStringLiteral("/org/freedesktop/login1"),
                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"),
                 {QStringLiteral("sleep"), kProgramName, reason, QStringLiteral("block")});
        if (IsReply(logind)) {
            // The lock lasts while the descriptor is open.
            logindLock_ = logind.arguments().constFirst().value<QDBusUnixFileDescriptor>();
            // An invalid descriptor means no lock came back; held_ stays None and the method ends
            // returning false.
            if (logindLock_.isValid()) {
                held_ = Kind::Logind;
                return true;
            }
        }
    }
    return false;
}

void DBusSleepInhibitor::Release() {
    switch (held_) {
    case Kind::None:
        return;
    case Kind::Portal:
        Call(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.portal.Desktop"),
             portalHandle_, QStringLiteral("org.freedesktop.portal.Request"),
             QStringLiteral("Close"), {});
        break;
    case Kind::PowerManagement:
        Call(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.PowerManagement"),
             QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
             QStringLiteral("org.freedesktop.PowerManagement.Inhibit"), QStringLiteral("UnInhibit"),
             {cookie_});
        break;
    case Kind::SessionManager:
        Call(QDBusConnection::sessionBus(), QStringLiteral("org.gnome.SessionManager"),
             QStringLiteral("/org/gnome/SessionManager"),
             QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit"), {cookie_});
        break;
    case Kind::Logind:
        // Dropping this copy of the descriptor logind sent lets it close, which ends the lock.
        logindLock_ = QDBusUnixFileDescriptor();
        break;
    }
    // Reset after every kind, so a later Inhibit starts over and the destructor's Release does
    // nothing.
    held_ = Kind::None;
}

// --- Notification -----------------------------------------------------------------------------

DBusBatchNotifier::DBusBatchNotifier(DesktopOpener& opener, QObject* parent)
    : QObject(parent), opener_(opener) {}

void DBusBatchNotifier::Notify(const BatchEndNotice& notice) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        return;
    }
    const QDBusMessage capabilities =
        Call(session, kNotificationsService, kNotificationsPath, kNotificationsService,
             QStringLiteral("GetCapabilities"), {});
    // No server: nothing to tell, and no error.
    if (!IsReply(capabilities)) {
        return;
    }
    const bool hasActions =
        capabilities.arguments().constFirst().toStringList().contains(QStringLiteral("actions"));
    QStringList actions;
    // Without an output folder there is nothing to open, so the notification carries no actions.
    if (hasActions && !notice.outputFolder.empty()) {
        // "default" is a click on the notification itself.
        actions << QStringLiteral("default") << Q(kNotificationOpenFolderAction)
                << kOpenFolderAction << Q(kNotificationOpenFolderAction);
        if (!isListening_) {
            // Connects once per notifier; a failed connect leaves the flag false so the next
            // notification with actions tries again. ActionInvoked is broadcast for every
            // notification, so the slot filters by id.
            isListening_ = session.connect(kNotificationsService, kNotificationsPath,
                                           kNotificationsService, QStringLiteral("ActionInvoked"),
                                           this, SLOT(ActionInvoked(uint, QString)));
        }
    }
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry},
                            {QStringLiteral("category"), QStringLiteral("transfer.complete")}};
    const QDBusMessage reply = Call(
        session, kNotificationsService, kNotificationsPath, kNotificationsService,
        QStringLiteral("Notify"),
        {kProgramName, 0U, kDesktopEntry, Q(notice.title), Q(notice.body), actions, hints, -1});
    if (IsReply(reply)) {
        // Only the latest id and folder are kept: an action on an older notification is ignored
        // once a newer one was sent.
        lastId_ = reply.arguments().constFirst().toUInt();
        lastFolder_ = Q(notice.outputFolder);
    }
}

void DBusBatchNotifier::ActionInvoked(uint id, const QString& actionKey) {
    // Skips actions of other notifications, any before the first reply, and a last notification
    // that had no folder.
    if (!lastId_ || id != *lastId_ || lastFolder_.isEmpty()) {
        return;
    }
    if (actionKey == QLatin1String("default") || actionKey == kOpenFolderAction) {
        opener_.OpenPath(lastFolder_);
    }
}

// --- Taskbar ----------------------------------------------------------------------------------

namespace {

void SendLauncherUpdate(const QVariantMap& properties) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        return;
    }
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/talvoro"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // The first argument names the desktop entry the launcher matches; a signal needs no reply, so
    // a desktop without such a launcher just ignores it.
    update << QStringLiteral("application://talvoro.desktop") << properties;
    session.send(update);
}

} // namespace

void LauncherEntryProgress::Show(double fraction, int rowsLeft) {
    // Example: fraction 1.3 with 0 rows left shows a full bar and hides the count; -0.2 shows an
    // empty bar.
    SendLauncherUpdate({{QStringLiteral("progress"), std::clamp(fraction, 0.0, 1.0)},
                        {QStringLiteral("progress-visible"), true},
                        {QStringLiteral("count"), static_cast<qint64>(rowsLeft)},
                        {QStringLiteral("count-visible"), rowsLeft > 0}});
    isShown_ = true;
}

void LauncherEntryProgress::Clear() {
    // Nothing shown since the last Clear: no signal is sent, including on a Clear before any Show.
    if (!isShown_) {
        return;
    }
    SendLauncherUpdate({{QStringLiteral("progress"), 0.0},
                        {QStringLiteral("progress-visible"), false},
                        {QStringLiteral("count"), qint64{0}},
                        {QStringLiteral("count-visible"), false}});
    isShown_ = false;
}

// --- Row files --------------------------------------------------------------------------------

void DBusFileRevealer::ShowItem(const QString& path) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        const QDBusMessage reply =
            Call(session, QStringLiteral("org.freedesktop.FileManager1"),
                 QStringLiteral("/org/freedesktop/FileManager1"),
                 QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"),
                 {QStringList{QUrl::fromLocalFile(path).toString()}, QString()});
        // Any method return counts, even without arguments; an error or timeout falls through to
        // opening the folder.
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return;
        }
    }
    // The containing folder: "/out/a.mkv" opens "/out".
    opener_.OpenPath(QFileInfo(path).absolutePath());
}

bool CliOutputPlayer::Play(const QString& path, QString& error) {
    const QString programFolder = QCoreApplication::applicationDirPath();
    QString cli;
    // Beside the program first, then the build tree's cli folder: with "/b/app" the second is
    // cleaned from "/b/app/../cli/talvoro-cli" to "/b/cli/talvoro-cli".
    for (const QString& candidate : {programFolder + QStringLiteral("/talvoro-cli"),
                                     programFolder + QStringLiteral("/../cli/talvoro-cli")}) {
        if (QFileInfo(candidate).isExecutable()) {
            cli = QDir::cleanPath(candidate);
            break;
        }
    }
    if (cli.isEmpty()) {
        cli = QStandardPaths::findExecutable(QStringLiteral("talvoro-cli"));
    }
    if (cli.isEmpty()) {
        error = QStringLiteral("talvoro-cli: not found beside %1 nor on PATH").arg(programFolder);
        return false;
    }
    // The player runs on its own and is not waited for; only a failure to start is reported, never
    // how the player exits.
    if (!QProcess::startDetached(cli, {QStringLiteral("play"), path})) {
        error = cli + QStringLiteral(": could not be started");
        return false;
    }
    return true;
}

} // namespace talvoro
