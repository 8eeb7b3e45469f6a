// SPDX-License-Identifier: MIT
#include "platform/quitsignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

// Set in the copy of this test that plays a program whose main thread is busy.
constexpr char busyChildVariable[] = "VELVORA_QUITSIGNALS_BUSY_CHILD";

// The busy program: it handles quit signals but its main thread never gets
// back to the event loop. Exits 3 if nothing ends it first.
int runBusyChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QuitSignals quitSignals;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    QDeadlineTimer busy(20000);
    while (!busy.hasExpired())
        QThread::msleep(10);
    return 3;
}

} // namespace

class QuitSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void signalsArriveOnTheEventLoop_data();
    void signalsArriveOnTheEventLoop();
    void busyMainThreadStillEnds_data();
    void busyMainThreadStillEnds();
};

void QuitSignalsTest::signalsArriveOnTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("interrupt") << SIGINT;
    QTest::newRow("terminate") << SIGTERM;
}

void QuitSignalsTest::signalsArriveOnTheEventLoop()
{
    QFETCH(int, signalNumber);
    QuitSignals quitSignals;
    QSignalSpy spy(&quitSignals, &QuitSignals::quitRequested);
    // The process survives the signal: the handler only records it, and the
    // event loop takes it up before the watchdog's grace runs out.
    QCOMPARE(::raise(signalNumber), 0);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toInt(), signalNumber);
    QTest::qWait(int(QuitSignals::defaultGraceSeconds * 1000) + 300);
}

void QuitSignalsTest::busyMainThreadStillEnds_data()
{
    signalsArriveOnTheEventLoop_data();
}

// A main thread stuck in work of its own must not make the program deaf to
// being told to stop: the signal's own action ends it.
void QuitSignalsTest::busyMainThreadStillEnds()
{
    QFETCH(int, signalNumber);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(busyChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(10000));
    QVERIFY(child.readAllStandardOutput().contains("ready"));
    QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
    QVERIFY2(child.waitForFinished(10000), "the busy program did not end");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit); // ended by the signal, not by its own exit
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(busyChildVariable))
        return runBusyChild(argc, argv);
    QCoreApplication app(argc, argv);
    QuitSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitsignals.moc"
