// SPDX-License-Identifier: MIT
#include "platform/quitsignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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
// One that ends with the number of the first signal it took as a quit; set to
// "nohup", it starts with SIGHUP ignored, as nohup starts a program.
constexpr char reportingChildVariable[] = "VELVORA_QUITSIGNALS_REPORTING_CHILD";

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

int runReportingChild(int argc, char **argv)
{
    if (qEnvironmentVariable(reportingChildVariable) == u"nohup")
        ::signal(SIGHUP, SIG_IGN);
    QCoreApplication app(argc, argv);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app,
                     [](int signalNumber) { std::_Exit(signalNumber); });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

void startChild(QProcess &child, const char *variable, const QString &value = QStringLiteral("1"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), value);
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
    void hangUpUnlessStartedToOutliveTheTerminal_data();
    void hangUpUnlessStartedToOutliveTheTerminal();
};

void QuitSignalsTest::signalsArriveOnTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("interrupt") << SIGINT;
    QTest::newRow("terminate") << SIGTERM;
    QTest::newRow("hang up") << SIGHUP; // the terminal was closed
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

void QuitSignalsTest::hangUpUnlessStartedToOutliveTheTerminal_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("caught");
    QTest::newRow("from a terminal") << u"1"_qs << true;
    QTest::newRow("under nohup") << u"nohup"_qs << false;
}

// Started from a terminal, the program takes a hang-up as a quit; started to
// outlive its terminal, it leaves the hang-up ignored and goes on to quit by
// the next signal.
void QuitSignalsTest::hangUpUnlessStartedToOutliveTheTerminal()
{
    QFETCH(QString, start);
    QFETCH(bool, caught);
    QProcess child;
    startChild(child, reportingChildVariable, start);
    if (QTest::currentTestFailed())
        return;
    const auto pid = pid_t(child.processId());
    // What the kernel holds for the process's SIGHUP: a handler, or ignored.
    QFile status(u"/proc/%1/status"_qs.arg(pid));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(status.readAll());
    const auto mask = [&text](const QString &name) {
        const QRegularExpressionMatch match =
            QRegularExpression(u"^%1:\\s*([0-9a-f]+)$"_qs.arg(name), QRegularExpression::MultilineOption)
                .match(text);
        return match.captured(1).toULongLong(nullptr, 16);
    };
    const quint64 hangUp = quint64(1) << (SIGHUP - 1);
    QCOMPARE((mask(u"SigCgt"_qs) & hangUp) != 0, caught);
    QCOMPARE((mask(u"SigIgn"_qs) & hangUp) != 0, !caught);
    QCOMPARE(::kill(pid, SIGHUP), 0);
    if (!caught)
        QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY2(child.waitForFinished(10000), "the program did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), caught ? SIGHUP : SIGTERM);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(busyChildVariable))
        return runBusyChild(argc, argv);
    if (qEnvironmentVariableIsSet(slowQuitChildVariable))
        return runSlowQuitChild(argc, argv);
    if (qEnvironmentVariableIsSet(reportingChildVariable))
        return runReportingChild(argc, argv);
    QCoreApplication app(argc, argv);
    QuitSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitsignals.moc"
