// The D-Bus side of a batch's desktop services against a stand-in desktop on a private session
// bus: the sleep inhibitor taken and released, the notification sent and its action opening the
// output folder, the launcher entry's progress signals, and the file manager's fallback.
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QVariantMap>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "DesktopBatchServices.h"
#include "FakePlatformServices.h"
#include "TestEnvironment.h"

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// Returns the call log's non-empty lines, or an empty list while the file cannot be opened yet.
// initTestCase's polling reads an empty list as "not ready".
QStringList Lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Receives the launcher entry's signals on a connection of its own.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    // Appended in pairs by Update, so index i of `updates` and of `entries` come from the same
    // signal.
    QList<QVariantMap> updates;
    QStringList entries;

public slots:
    void Update(const QString& entry, const QVariantMap& properties) {
        entries << entry;
        updates << properties;
    }
};

// All tests share one private session bus and one fake desktop process. Each test counts the call
// log's lines first and looks only at the lines added after that count.
class DesktopBatchServicesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // With --fork, dbus-daemon prints its address line and then its pid line before the parent
        // exits. The two fgets calls read them in that order.
        FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 "
                             "2>/dev/null",
                             "r");
        char address[512] = {};
        char pid[64] = {};
        const bool isStarted = daemon != nullptr &&
                               fgets(address, sizeof address, daemon) != nullptr &&
                               fgets(pid, sizeof pid, daemon) != nullptr;
        if (daemon != nullptr) {
            pclose(daemon);
        }
        // A missing line in either read means there is no usable bus, so the whole case is
        // skipped.
        if (!isStarted) {
            QSKIP("dbus-daemon is not available");
        }
        busPid_ = std::atoi(pid);
        busAddress_ = QString::fromLatin1(address).trimmed();
        // Read by Qt when the session bus is first used, which is after this.
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toLatin1());
        // Points the system bus at a path in the temp folder where nothing listens, so no call can
        // reach a real system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS",
                ("unix:path=" + (callLog_ / "no-system-bus").string()).c_str());
        // The fake desktop writes to the call log, and its first line is "ready". The 20-second
        // wait covers its start-up.
        desktop_.start(QStringLiteral(TALVORO_FAKE_DESKTOP_PATH),
                       {CallLogPath(), QStringLiteral("--invoke-actions")});
        QTRY_VERIFY_WITH_TIMEOUT(!Lines(CallLogPath()).isEmpty(), 20000);
        QCOMPARE(Lines(CallLogPath()).constFirst(), QStringLiteral("ready"));
    }
    void cleanupTestCase() {
        // The bus daemon forked away from popen, so it is stopped by its pid rather than through a
        // process object.
        desktop_.kill();
        desktop_.waitForFinished();
        if (busPid_ > 0) {
            kill(busPid_, SIGTERM);
        }
    }

    // A second Inhibit while holding adds no call, and a second Release releases nothing. Hence
    // exactly four lines: two Inhibit and UnInhibit pairs.
    void inhibitorHoldsOnceAndReleasesOnce() {
        const qsizetype before = Lines(CallLogPath()).size();
        {
            DBusSleepInhibitor inhibitor;
            QVERIFY(inhibitor.Inhibit("正在转换视频文件"));
            QVERIFY(inhibitor.Inhibit("again"));
            inhibitor.Release();
            inhibitor.Release();
            QVERIFY(inhibitor.Inhibit("second batch"));
            // The destructor releases what is still held.
        }
        const QStringList calls = Lines(CallLogPath()).mid(before);
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls[0], QStringLiteral("Inhibit\tTalvoro\t正在转换视频文件"));
        QVERIFY(calls[1].startsWith(QStringLiteral("UnInhibit\t")));
        QCOMPARE(calls[2], QStringLiteral("Inhibit\tTalvoro\tsecond batch"));
        QVERIFY(calls[3].startsWith(QStringLiteral("UnInhibit\t")));
        // Each release names the cookie its own request got.
        QVERIFY(calls[1] != calls[3]);
    }

    // The fake desktop, started with --invoke-actions, fires the default action on its own. The
    // opener is therefore awaited with QTRY rather than checked at once.
    void notificationActionOpensTheOutputFolder() {
        FakeDesktopOpener opener;
        DBusBatchNotifier notifier(opener);
        const qsizetype before = Lines(CallLogPath()).size();
        notifier.Notify({"转换完成", "成功转换 2 个文件。", 2, 0, "/videos/Talvoro"});
        const QStringList calls = Lines(CallLogPath()).mid(before);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0],
                 QStringLiteral("Notify\tTalvoro\ttalvoro\t转换完成\t成功转换 2 个文件。\t"
                                "default,打开输出文件夹,open-folder,打开输出文件夹\t"
                                "talvoro"));
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), std::size_t{1}, 10000);
        QCOMPARE(opener.opened[0].toLocalFile(), QStringLiteral("/videos/Talvoro"));

        // A notice without a folder offers no action.
        notifier.Notify({"转换完成", "成功转换 1 个文件。", 1, 0, ""});
        // With no folder, the action field is empty, which shows as two tabs in a row before the
        // icon name.
        QVERIFY(Lines(CallLogPath()).constLast().endsWith(QStringLiteral("\t\ttalvoro")));
        // Gives a stray action time to arrive; the count must still be one.
        QTest::qWait(200);
        QCOMPARE(opener.opened.size(), std::size_t{1});
    }

    void taskbarProgressIsSignalledAndCleared() {
        // A separate named connection, so the signals are received on a connection other than the
        // one LauncherEntryProgress sends from.
        QDBusConnection listenerBus =
            QDBusConnection::connectToBus(busAddress_, QStringLiteral("launcher-listener"));
        QVERIFY(listenerBus.isConnected());
        LauncherListener listener;
        QVERIFY(listenerBus.connect(
            QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
            QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));
        LauncherEntryProgress taskbar;
        // Only three signals are expected from four calls, because this first Clear sends none.
        taskbar.Clear(); // nothing shown yet: no signal
        taskbar.Show(0.25, 3);
        taskbar.Show(1.5, 0);
        taskbar.Clear();
        QTRY_COMPARE_WITH_TIMEOUT(listener.updates.size(), 3, 10000);
        QCOMPARE(listener.entries[0], QStringLiteral("application://talvoro.desktop"));
        QCOMPARE(listener.updates[0].value(QStringLiteral("progress")).toDouble(), 0.25);
        QCOMPARE(listener.updates[0].value(QStringLiteral("count")).toLongLong(), 3);
        QVERIFY(listener.updates[0].value(QStringLiteral("progress-visible")).toBool());
        QVERIFY(listener.updates[0].value(QStringLiteral("count-visible")).toBool());
        // Clamped to the whole; no count shown when no row is left.
        QCOMPARE(listener.updates[1].value(QStringLiteral("progress")).toDouble(), 1.0);
        QVERIFY(!listener.updates[1].value(QStringLiteral("count-visible")).toBool());
        QVERIFY(!listener.updates[2].value(QStringLiteral("progress-visible")).toBool());
        QVERIFY(!listener.updates[2].value(QStringLiteral("count-visible")).toBool());
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener"));
    }

    // The fake bus offers no file manager, so revealing a file falls back to opening its folder
    // through the opener, synchronously.
    void withoutAFileManagerTheFolderOpens() {
        FakeDesktopOpener opener;
        DBusFileRevealer revealer(opener);
        revealer.ShowItem(QStringLiteral("/videos/Talvoro/one.3gp"));
        QCOMPARE(opener.opened.size(), std::size_t{1});
        QCOMPARE(opener.opened[0].toLocalFile(), QStringLiteral("/videos/Talvoro"));
    }

private:
    QString CallLogPath() const {
        return QString::fromStdString((callLog_ / "desktop-calls.tsv").string());
    }

    // Holds the call log and the unused system-bus socket path for the whole case.
    ScopedTempDir callLog_;
    QString busAddress_;
    pid_t busPid_ = -1;
    QProcess desktop_;
};

QTEST_MAIN(DesktopBatchServicesTest)
#include "DesktopBatchServicesTest.moc"
