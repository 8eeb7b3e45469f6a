// SPDX-License-Identifier: MIT
#include "alerts/spikenotifier.h"
#include "core/config.h"
#include "platform/linux/dbusnotificationcenter.h"
#include "support/manualclock.h"
#include "support/notificationserver.h"
#include "support/privatebus.h"
#include "support/temphome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A spike notifier on the given centre, with its settings, clock and system
// log of its own, that has asked for permission to alert.
struct Alerting
{
    explicit Alerting(NotificationCenter &center)
        : config(home.settingsPath(), home.environment()),
          notifier(center, config, clock, false, [this](const QString &line) { logged << line; })
    {
        // The answer to the permission request arrives later, so a test waits for authorized()
        // before it calls spike().
        notifier.setup();
        notifier.requestIfNeeded();
    }
    // Two ticks over the threshold: the spike rule alerts on the second.
    void spike(double burn, double perHour)
    {
        // Every caller passes a burn far above three times the average of 20; 450, for example, is
        // 22.5 times as much.
        notifier.spikeTick({burn, 20, perHour, false, false});
        notifier.spikeTick({burn, 20, perHour, false, false});
    }
    // The notifier is built from the configuration, the clock and the log, and the configuration
    // from the home. Members are created in this order and destroyed in reverse, so the notifier
    // stays last.
    TempHome home;
    Config config;
    ManualClock clock;
    QStringList logged;
    SpikeNotifier notifier;
};

} // namespace

class DBusNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void permissionFollowsTheServer();
    void alertsReplaceEachOtherAndClicksOpenTheMenu();
    void aServerTheBusCanStartGetsTheFirstAlert();
    void dunstStartedByTheBusShowsTheAlert();

private:
    // No service folders: nothing the machine has installed can be started on it.
    PrivateBus m_bus;
    // Each test opens its own connections to this address, so client and server talk over the bus
    // as separate peers.
    QString m_address;
};

// Runs before the tests. If the bus does not start, the failed check here keeps QTest from running
// any of them.
void DBusNotificationsTest::initTestCase()
{
    const QString error = m_bus.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_address = m_bus.address();
}

void DBusNotificationsTest::permissionFollowsTheServer()
{
    // Qt keeps connections by name and returns the existing one when a name is used twice. Client
    // and server therefore need different names to be two connections.
    QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client-permission"_qs);
    QVERIFY(client.isConnected());
    DBusNotificationCenter center(client);
    std::optional<NotificationPermission> answer;
    center.readPermission([&](NotificationPermission p) { answer = p; });
    // The answer comes over the bus, so the event loop has to run until it is there.
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, NotificationPermission::denied); // nobody serves notifications yet

    QDBusConnection serverBus = QDBusConnection::connectToBus(m_address, u"server-permission"_qs);
    NotificationServer server;
    // The object is exported before the name is claimed, so whoever sees the name finds something
    // behind it.
    QVERIFY(serverBus.registerObject(u"/org/freedesktop/Notifications"_qs, &server,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(serverBus.registerService(u"org.freedesktop.Notifications"_qs));
    std::optional<bool> granted;
    // The same center has just answered denied. It has to ask the bus again and not keep that
    // answer.
    center.requestPermission([&](bool g) { granted = g; });
    QTRY_VERIFY(granted.has_value());
    QVERIFY(*granted);
    // The bus is shared with the next test, which claims the same name and would fail if it were
    // still held.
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
    Alerting alerting(center);
    SpikeNotifier &notifier = alerting.notifier;
    ManualClock &clock = alerting.clock;
    QStringList &logged = alerting.logged;
    QTRY_VERIFY(notifier.authorized());

    alerting.spike(450, 3.6);
    QTRY_COMPARE(server.shown.size(), 1);
    QCOMPARE(server.shown[0].summary, u"Velvora spike"_qs);
    // 450 / 20 = 22.5 gives the multiple, and the hourly cost of 3.6 is written with two decimals.
    QCOMPARE(server.shown[0].body,
             u"450 tok/s uncached — ~$3.60/hr · 22.5× the five-minute average of 20 tok/s"_qs);
    // 0 replaces nothing: no earlier alert is on show.
    QCOMPARE(server.shown[0].replacesId, 0u);
    // By convention a notification server invokes the action named "default" when the notification
    // itself is clicked.
    QVERIFY(server.shown[0].actions.contains(u"default"_qs));
    // The server's answer travels back before the next alert can name it.
    QTRY_COMPARE(center.shownId(u"burn-spike"_qs), 42u);

    // One second past the half hour in which a further alert would be dropped.
    clock.advance(1801);
    alerting.spike(1200, 9.0);
    QTRY_COMPARE(server.shown.size(), 2);
    QCOMPARE(server.shown[1].replacesId, 42u); // the second alert takes the first one's place

    QSignalSpy opened(&notifier, &SpikeNotifier::openMenuRequested);
    // The signal travels over the bus with the number 42 the server gave the alert. The center has
    // to turn that back into the spike alert for the notifier to ask for the menu.
    emit server.ActionInvoked(42, u"default"_qs);
    QTRY_COMPARE(opened.size(), 1);
    QVERIFY(logged.isEmpty());

    serverBus.unregisterService(u"org.freedesktop.Notifications"_qs);
    // Falls in the cool-down of the second alert but still counts as the first tick of a new
    // streak. The tick after the advance is the second one and posts to a bus without a server.
    notifier.spikeTick({1200, 20, 9.0, false, false});
    clock.advance(1801);
    notifier.spikeTick({1200, 20, 9.0, false, false});
    QTRY_COMPARE(logged.size(), 1); // no server any more: the failure goes to the system log
    // Only the beginning is compared, because the rest is whatever error the failed call reported.
    QVERIFY(logged[0].startsWith(u"Velvora spike notification failed: "_qs));
}

// Many desktops run no notification daemon until the first notification:
// the bus starts one (dunst, mako, xfce4-notifyd) on demand. Such a bus
// counts as able to show alerts, and the first alert starts the server.
void DBusNotificationsTest::aServerTheBusCanStartGetsTheFirstAlert()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(u"shown.log"_qs);
    PrivateBus bus;
    // The bus is told to start this very test program with an option that main() recognises, so
    // the server runs as a process of its own.
    const QString error = bus.startWithActivatable(
        u"org.freedesktop.Notifications"_qs, QFile::encodeName(QCoreApplication::applicationFilePath()) +
                                                 " --notification-server " + QFile::encodeName(log));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString address = bus.address();
    {
        QDBusConnection client = QDBusConnection::connectToBus(address, u"client-activatable"_qs);
        QVERIFY(client.isConnected());
        // Without this the test would prove little: a server already running would get the alert
        // with nothing being started.
        QVERIFY(!client.interface()->isServiceRegistered(u"org.freedesktop.Notifications"_qs).value());
        DBusNotificationCenter center(client);
        Alerting alerting(center);
        // Permission is given although no server runs yet; that the bus can start one is enough.
        QTRY_VERIFY(alerting.notifier.authorized());
        alerting.spike(450, 3.6);
        // The log file is the only sign from the other process. The long limit leaves time for the
        // bus to start it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 15000);
        QFile shown(log);
        QVERIFY(shown.open(QIODevice::ReadOnly));
        // The whole file is compared, so exactly one notification may have arrived.
        QCOMPARE(QString::fromUtf8(shown.readAll()),
                 u"Velvora|dev.velvora.Velvora|dev.velvora.Velvora|Velvora spike\n"_qs);
        QVERIFY(alerting.logged.isEmpty());
    }
    // Closed after the block, when the notifier and the center that used the connection are gone.
    QDBusConnection::disconnectFromBus(u"client-activatable"_qs);
}

// The same with a real daemon: dunst, installed as Debian installs it, is
// not running until the bus starts it for our first alert, and shows it.
void DBusNotificationsTest::dunstStartedByTheBusShowsTheAlert()
{
    // A missing display skips the test, while a missing dunst further down fails it.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("dunst draws on an X display (the test suite runs under xvfb-run)");
    const QString dunst = QStandardPaths::findExecutable(u"dunst"_qs);
    const QString dunstctl = QStandardPaths::findExecutable(u"dunstctl"_qs);
    QVERIFY2(!dunst.isEmpty() && !dunstctl.isEmpty(),
             "dunst is not installed (scripts/bootstrap installs it)");
    PrivateBus bus;
    const QString error =
        bus.startWithActivatable(u"org.freedesktop.Notifications"_qs, QFile::encodeName(dunst));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Runs dunstctl against the private bus; with the inherited address it would ask the daemon of
    // the user's own session. If it cannot be started the result is empty text, so the waiting
    // checks below simply ask again.
    const auto askDunst = [&](const QStringList &arguments) {
        QProcess control;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, bus.address());
        control.setProcessEnvironment(environment);
        control.start(dunstctl, arguments);
        control.waitForFinished(10000);
        return QString::fromUtf8(control.readAllStandardOutput()).trimmed();
    };
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), u"client-dunst"_qs);
        QVERIFY(client.isConnected());
        QVERIFY(!client.interface()->isServiceRegistered(u"org.freedesktop.Notifications"_qs).value());
        DBusNotificationCenter center(client);
        Alerting alerting(center);
        QTRY_VERIFY(alerting.notifier.authorized());
        alerting.spike(450, 3.6);
        // Every attempt runs dunstctl anew until dunst has been started and reports one
        // notification on the screen.
        QTRY_COMPARE_WITH_TIMEOUT(askDunst({u"count"_qs, u"displayed"_qs}), u"1"_qs, 15000);
        // dunst lists a notification in its history only once it is closed, and the history is
        // where its text can be read.
        askDunst({u"close-all"_qs});
        QTRY_VERIFY_WITH_TIMEOUT(askDunst({u"history"_qs}).contains(u"Velvora spike"_qs), 10000);
        // Read once more so that the checks below look at one text and can print it when they
        // fail.
        const QString history = askDunst({u"history"_qs});
        QVERIFY2(history.contains(u"450 tok/s uncached"_qs), qPrintable(history));
        QVERIFY2(history.contains(u"\"Velvora\""_qs), qPrintable(history)); // the application's name
        QVERIFY(alerting.logged.isEmpty());
    }
    QDBusConnection::disconnectFromBus(u"client-dunst"_qs);
}

// Started by the bus as the notification server of the test above.
int runNotificationServer(int argc, char **argv, const QString &log)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus(); // the bus that started us
    NotificationServer server;
    // Set before the name is claimed, so the first notification already finds its log.
    server.logPath = log;
    if (!bus.registerObject(u"/org/freedesktop/Notifications"_qs, &server,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(u"org.freedesktop.Notifications"_qs))
        return 1;
    // Nobody stops this process, so it ends by itself. The time is twice the 15 seconds the test
    // waits for the log.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// The program has two roles. The option is looked for before QTest sees the arguments, since QTest
// would reject one it does not know. The loop stops one short of the end, so argv[i + 1] exists;
// the option without a value falls through to the tests.
int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--notification-server") == 0)
            return runNotificationServer(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
    QCoreApplication app(argc, argv);
    DBusNotificationsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dbusnotifications.moc"
