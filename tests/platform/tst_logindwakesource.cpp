// SPDX-License-Identifier: MIT
#include "platform/linux/logindwakesource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// Checks that a LogindWakeSource emits didWake when logind announces the end of a sleep, and stays
// quiet without a bus. The first test starts a private dbus-daemon, reads its address and opens
// two connections, one sending as logind and one for the source to listen on. The second hands
// over a connection that never opened.
class LogindWakeSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void wakeIsReportedSleepIsNot();
    void noBusIsNotAnError();
};

void LogindWakeSourceTest::wakeIsReportedSleepIsNot()
{
    // A private bus stands in for the system bus; the test plays logind.
    QProcess daemon;
    // Staying in the foreground keeps the daemon a child that terminate() can end.
    daemon.start(u"dbus-daemon"_qs, {u"--session"_qs, u"--nofork"_qs, u"--print-address"_qs});
    QVERIFY2(daemon.waitForStarted(), "dbus-daemon is not installed (scripts/bootstrap)");
    QTRY_VERIFY(daemon.canReadLine());
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    QDBusConnection logind = QDBusConnection::connectToBus(address, u"logind"_qs);
    QVERIFY(logind.registerService(u"org.freedesktop.login1"_qs));
    QDBusConnection client = QDBusConnection::connectToBus(address, u"client"_qs);
    {
        // The source and its spy are gone before the connection they use is closed.
        LogindWakeSource source(client);
        QSignalSpy woke(&source, &WakeSource::didWake);
        const auto announce = [&](bool goingToSleep) {
            QDBusMessage message = QDBusMessage::createSignal(
                u"/org/freedesktop/login1"_qs, u"org.freedesktop.login1.Manager"_qs, u"PrepareForSleep"_qs);
            message << goingToSleep;
            QVERIFY(logind.send(message));
        };
        announce(true);
        // PrepareForSleep carries true before sleeping and false after waking.
        announce(false);
        QTRY_COMPARE(woke.size(), 1);
        // Leaves time for a second, unwanted signal to show.
        QTest::qWait(50);
        QCOMPARE(woke.size(), 1); // going to sleep is not a wake
    }
    QDBusConnection::disconnectFromBus(u"client"_qs);
    QDBusConnection::disconnectFromBus(u"logind"_qs);
    daemon.terminate();
    daemon.waitForFinished();
}

void LogindWakeSourceTest::noBusIsNotAnError()
{
    QDBusConnection nowhere = QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_qs, u"nowhere"_qs);
    QVERIFY(!nowhere.isConnected());
    LogindWakeSource source(nowhere);
    QSignalSpy woke(&source, &WakeSource::didWake);
    QTest::qWait(20);
    QCOMPARE(woke.size(), 0);
}

QTEST_GUILESS_MAIN(LogindWakeSourceTest)
#include "tst_logindwakesource.moc"
