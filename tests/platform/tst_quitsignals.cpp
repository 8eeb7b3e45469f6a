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

// Set in the copies of this test that play a program: one whose main thread
// is busy, one whose quitting takes a while (a slow disk under the last save).
constexpr char busyChildVariable[] = "VELVORA_QUITSIGNALS_BUSY_CHILD";
constexpr char slowQuitChildVariable[] = "VELVORA_QUITSIGNALS_SLOW_QUIT_CHILD";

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

// The slow quitter: on a quit signal its main thread spends three seconds
// quitting, then the program exits 0.
int runSlowQuitChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [] {
        QThread::msleep(3000);
        std::_Exit(0);
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

void startChild(QProcess &child, const char *variable)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(10000));
    QVERIFY(child.readAllStandardOutput().contains("ready"));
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
    void repeatedSignalWhileQuitting_data();
    void repeatedSignalWhileQuitting();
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
    startChild(child, busyChildVariable);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
    QVERIFY2(child.waitForFinished(10000), "the busy program did not end");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit); // ended by the signal, not by its own exit
}

void QuitSignalsTest::repeatedSignalWhileQuitting_data()
{
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("endedBySignal");
    // `timeout` and a kill of a process group deliver one request twice
    // at once (close enough for the first to be handled before the second
    // comes, which a pending signal would swallow): quitting goes on and
    // ends normally.
    QTest::newRow("the same request twice") << 100 << false;
    // Asked again while quitting takes long: the user means it.
    QTest::newRow("asked again later") << 2500 << true;
}

void QuitSignalsTest::repeatedSignalWhileQuitting()
{
    QFETCH(int, pauseMs);
    QFETCH(bool, endedBySignal);
    QProcess child;
    startChild(child, slowQuitChildVariable);
    if (QTest::currentTestFailed())
        return;
    const auto pid = pid_t(child.processId());
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QThread::msleep(pauseMs);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY2(child.waitForFinished(10000), "the program did not end");
    QCOMPARE(child.exitStatus(), endedBySignal ? QProcess::CrashExit : QProcess::NormalExit);
    if (!endedBySignal)
        QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(busyChildVariable))
        return runBusyChild(argc, argv);
    if (qEnvironmentVariableIsSet(slowQuitChildVariable))
        return runSlowQuitChild(argc, argv);
    QCoreApplication app(argc, argv);
    QuitSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitsignals.moc"
