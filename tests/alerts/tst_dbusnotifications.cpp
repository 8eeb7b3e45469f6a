#include "alerts/spikenotifier.h"
#include "core/config.h"
#include "platform/linux/dbusnotificationcenter.h"
#include "support/manualclock.h"
#include "support/temphome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// A notification server of the test's own, as a desktop would run one.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;
    uint nextId = 41;

public slots:
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &, int)
    {
        shown << Shown{replacesId, summary, body, actions};
        return replacesId != 0 ? replacesId : ++nextId;
    }
    QStringList GetCapabilities() { return {u"actions"_qs, u"body"_qs}; }
    void CloseNotification(uint) {}

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

} // namespace

class DBusNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void permissionFollowsTheServer();
    void alertsReplaceEachOtherAndClicksOpenTheMenu();

private:
    // A private bus, so the test needs no desktop session and touches none.
    QProcess m_daemon;
    QString m_address;
};

void DBusNotificationsTest::initTestCase()
{
    m_daemon.start(u"dbus-daemon"_qs, {u"--session"_qs, u"--nofork"_qs, u"--print-address"_qs});
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is not installed (scripts/bootstrap)");
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void DBusNotificationsTest::cleanupTestCase()
{
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void DBusNotificationsTest::permissionFollowsTheServer()
{
    QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client-permission"_qs);
    QVERIFY(client.isConnected());
    DBusNotificationCenter center(client);
    std::optional<NotificationPermission> answer;
    center.readPermission([&](NotificationPermission p) { answer = p; });
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, NotificationPermission::denied); // nobody serves notifications yet

    QDBusConnection serverBus = QDBusConnection::connectToBus(m_address, u"server-permission"_qs);
    NotificationServer server;
    QVERIFY(serverBus.registerObject(u"/org/freedesktop/Notifications"_qs, &server,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(serverBus.registerService(u"org.freedesktop.Notifications"_qs));
    std::optional<bool> granted;
    center.requestPermission([&](bool g) { granted = g; });
    QTRY_VERIFY(granted.has_value());
    QVERIFY(*granted);
    serverBus.unregisterService(u"org.freedesktop.Notifications"_qs);
    QDBusConnection::disconnectFromBus(u"server-permission"_qs);
    QDBusConnection::disconnectFromBus(u"client-permission"_qs);
}

void DBusNotificationsTest::alertsReplaceEachOtherAndClicksOpenTheMenu()
{
    QDBusConnection serverBus = QDBusConnection::connectToBus(m_address, u"server-alerts"_qs);
    NotificationServer server;
    QVERIFY(serverBus.registerObject(u"/org/freedesktop/Notifications"_qs, &server,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(serverBus.registerService(u"org.freedesktop.Notifications"_qs));

    QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client-alerts"_qs);
    DBusNotificationCenter center(client);
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    ManualClock clock;
    QStringList logged;
    SpikeNotifier notifier(center, config, clock, false, [&](const QString &line) { logged << line; });
    notifier.setup();
    notifier.requestIfNeeded();
    QTRY_VERIFY(notifier.authorized());

    notifier.spikeTick({450, 20, 3.6, false, false});
    notifier.spikeTick({450, 20, 3.6, false, false});
    QTRY_COMPARE(server.shown.size(), 1);
    QCOMPARE(server.shown[0].summary, u"Velvora spike"_qs);
    QCOMPARE(server.shown[0].body, u"450 tok/s uncached — ~$3.60/hr"_qs);
    QCOMPARE(server.shown[0].replacesId, 0u);
    QVERIFY(server.shown[0].actions.contains(u"default"_qs));
    // The server's answer travels back before the next alert can name it.
    QTRY_COMPARE(center.shownId(u"burn-spike"_qs), 42u);

    clock.advance(1801);
    notifier.spikeTick({1200, 20, 9.0, false, false});
    notifier.spikeTick({1200, 20, 9.0, false, false});
    QTRY_COMPARE(server.shown.size(), 2);
    QCOMPARE(server.shown[1].replacesId, 42u); // the second alert takes the first one's place

    QSignalSpy opened(&notifier, &SpikeNotifier::openMenuRequested);
    emit server.ActionInvoked(42, u"default"_qs);
    QTRY_COMPARE(opened.size(), 1);
    QVERIFY(logged.isEmpty());

    serverBus.unregisterService(u"org.freedesktop.Notifications"_qs);
    notifier.spikeTick({1200, 20, 9.0, false, false});
    clock.advance(1801);
    notifier.spikeTick({1200, 20, 9.0, false, false});
    QTRY_COMPARE(logged.size(), 1); // no server any more: the failure goes to the system log
    QVERIFY(logged[0].startsWith(u"Velvora spike notification failed: "_qs));
}

QTEST_GUILESS_MAIN(DBusNotificationsTest)
#include "tst_dbusnotifications.moc"
