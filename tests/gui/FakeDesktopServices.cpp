// A stand-in for the desktop on a private session bus, for the end-to-end tests: a notification
// server (with actions) and the power manager's inhibitor. Every call it gets is written as one
// line (fields by tabs) to the file named by its argument; "ready" once both names are taken.
// With --invoke-actions, the last action of each notification is invoked at once, as a user's
// click would.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <cstdio>

namespace {

// Appends lines to the log file, opened once at construction; IsOpen lets main refuse to serve
// when the file cannot be opened.
class CallLog {
public:
    explicit CallLog(const QString& path) : file_(path) {
        file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    bool IsOpen() const { return file_.isOpen(); }
    // Flushes after every line, so a test reading the file sees "ready" and each call while this
    // process is still running.
    void Write(const QStringList& fields) {
        file_.write((fields.join(u'\t') + u'\n').toUtf8());
        file_.flush();
    }

private:
    QFile file_;
};

// Its public slots become D-Bus methods of the interface named in the class info, and
// ActionInvoked is exported as a signal.
class FakeNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    FakeNotifications(CallLog& log, bool isInvokingActions)
        : log_(log), isInvokingActions_(isInvokingActions) {}

signals:
    void ActionInvoked(uint id, const QString& actionKey);

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    // QtDBus turns the reference parameters into extra output values of the reply, after the
    // returned name.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("talvoro tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    // The replaces id and timeout are ignored, so every call gets a fresh id. The logged fields
    // are the app name, icon, summary, body, the action keys and labels joined by commas, and the
    // "desktop-entry" hint.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(expireTimeout);
        log_.Write({QStringLiteral("Notify"), appName, appIcon, summary, body, actions.join(u','),
                    hints.value(QStringLiteral("desktop-entry")).toString()});
        // Ids start at 41: the first call makes lastId_ 1 and returns 41, and the next returns 42.
        const uint id = ++lastId_ + 40;
        // Actions come in pairs of key and label.
        if (isInvokingActions_ && actions.size() >= 2) {
            // The last pair's key: for {"open", "Open", "stop", "Stop"} it is "stop".
            const QString key = actions.at(actions.size() - 2);
            // Queued, so the signal goes out only after Notify has returned and the caller holds
            // the id.
            QMetaObject::invokeMethod(
                this, [this, id, key] { emit ActionInvoked(id, key); }, Qt::QueuedConnection);
        }
        return id;
    }
    // Only logged; no closed signal is emitted.
    void CloseNotification(uint id) { log_.Write({QStringLiteral("Close"), QString::number(id)}); }

private:
    CallLog& log_;
    bool isInvokingActions_;
    uint lastId_ = 0;
};

class FakePowerManagement final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PowerManagement.Inhibit")
public:
    explicit FakePowerManagement(CallLog& log) : log_(log) {}

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        log_.Write({QStringLiteral("Inhibit"), application, reason});
        // Cookies start at 101 and grow by one.
        return ++lastCookie_ + 100;
    }
    // Logs any cookie, whether or not it was ever handed out.
    void UnInhibit(uint cookie) {
        log_.Write({QStringLiteral("UnInhibit"), QString::number(cookie)});
    }

private:
    CallLog& log_;
    uint lastCookie_ = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // The only valid forms are one argument, or two with "--invoke-actions" second; anything else
    // prints the usage and exits with 2.
    const bool isInvokingActions = argc == 3 && qstrcmp(argv[2], "--invoke-actions") == 0;
    if (argc != 2 && !isInvokingActions) {
        std::fprintf(stderr, "usage: talvoro-fake-desktop CALL-LOG-FILE [--invoke-actions]\n");
        return 2;
    }
    CallLog log(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeNotifications notifications(log, isInvokingActions);
    FakePowerManagement powerManagement(log);
    // The chain stops at the first failure. Both objects are registered before either name is
    // taken, so a client that finds a name also finds its object.
    const bool isRegistered =
        log.IsOpen() && bus.isConnected() &&
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
        bus.registerObject(QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                           &powerManagement, QDBusConnection::ExportAllSlots) &&
        bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
        bus.registerService(QStringLiteral("org.freedesktop.PowerManagement"));
    if (!isRegistered) {
        std::fprintf(stderr, "talvoro-fake-desktop: cannot serve on the session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // Written only after both names are held, so a test waiting for this line can call at once.
    log.Write({QStringLiteral("ready")});
    return QCoreApplication::exec();
}

#include "FakeDesktopServices.moc"
