// SPDX-License-Identifier: MIT
#include "support/simhome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Finished
{
    int status = -1;
    QString out;
    QString err;
};

// A velvora process. Waiting spins the event loop, so a simulator living in
// this test keeps answering it.
class Velvora
{
public:
    Velvora(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VELVORA_BINARY), arguments);
    }
    ~Velvora()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits for standard output to hold a full line.
    bool waitForLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_out.contains('\n') && !deadline.hasExpired()) {
            QTest::qWait(50);
            m_out += m_process.readAllStandardOutput();
        }
        return m_out.contains('\n');
    }
    // Waits for standard output to match.
    bool waitForOutput(const QRegularExpression &pattern, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!pattern.match(QString::fromUtf8(m_out)).hasMatch() && !deadline.hasExpired()) {
            QTest::qWait(50);
            m_out += m_process.readAllStandardOutput();
        }
        return pattern.match(QString::fromUtf8(m_out)).hasMatch();
    }
    QString output() const { return QString::fromUtf8(m_out); }
    Finished finish(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(50);
        if (m_process.state() != QProcess::NotRunning)
            return {-2, QString::fromUtf8(m_out + m_process.readAllStandardOutput()),
                    QString::fromUtf8(m_process.readAllStandardError())};
        m_out += m_process.readAllStandardOutput();
        return {m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1,
                QString::fromUtf8(m_out), QString::fromUtf8(m_process.readAllStandardError())};
    }
    void terminate() { m_process.terminate(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_out;
};

// Busy enough to fill every report line, light enough that the simulator,
// which sums today's traffic for the daily report, answers quickly even in a
// sanitizer build on a loaded machine.
SimOptions busyProxy()
{
    SimOptions options;
    options.requestsPerSecond = 1;
    options.historyDays = 10;
    return options;
}

} // namespace

class AppProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void onceReportsTheProxysTraffic();
    void onceWithUnreadableHistoryExitsOne();
    void demoOnceShowsLiveRates();
    void demoHeadlessShowsTheSimulatedTraffic();
    void secondCopyLeavesTheFirstAlone();
    void terminationSavesTheHistory();
    void unusableDisplayRunsHeadless_data();
    void unusableDisplayRunsHeadless();
    void noCoreDumpUnlessAskedFor_data();
    void noCoreDumpUnlessAskedFor();
};

void AppProcessTest::onceReportsTheProxysTraffic()
{
    SimHome home(busyProxy());
    Velvora velvora({u"--once"_s}, home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 0);
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 12, qPrintable(run.out + run.err));
    const QRegularExpression tracked(u"^requests tracked: ([1-9]\\d*)  error: none$"_s);
    QVERIFY2(tracked.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    QVERIFY(lines.filter(QRegularExpression(u"^output \\(last 60s\\): [0-9.e+-]+ tok/s  new: "_s)).size() ==
            1);
    QVERIFY2(lines.filter(QRegularExpression(u"^menu bar: \\S"_s)).size() == 1, qPrintable(run.out));
    // Ten past days and today from the daily report.
    QVERIFY2(lines.filter(QRegularExpression(u"^history: (10|11) days tracked · all time "_s)).size() == 1,
             qPrintable(run.out));
    QVERIFY2(lines.filter(QRegularExpression(u"^day: .* reqs$"_s)).size() == 1, qPrintable(run.out));
    // Once mode never writes the history file.
    QVERIFY(!QFile::exists(home.config().historyFilePath()));
}

void AppProcessTest::onceWithUnreadableHistoryExitsOne()
{
    SimHome home(busyProxy());
    home.writeFile(u".local/share/Velvora/history.json"_s, "{ not json");
    Velvora velvora({u"--once"_s}, home.environment());
    const Finished run = velvora.finish(20000);
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith(u"Velvora --once: "_s), qPrintable(run.err));
    QCOMPARE(home.simulator().hitCount(u"/spend/logs/ui"_s), 0);
}

void AppProcessTest::demoOnceShowsLiveRates()
{
    TempHome home; // the user's own files, which the demo must not touch
    Velvora velvora({u"--demo"_s, u"--once"_s}, home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 0);
    const QRegularExpression output(u"^output \\(last 60s\\): ([0-9.e+-]+) tok/s"_s,
                                    QRegularExpression::MultilineOption);
    const auto match = output.match(run.out);
    QVERIFY2(match.hasMatch(), qPrintable(run.out + run.err));
    QVERIFY2(match.captured(1).toDouble() > 0, qPrintable(run.out));
    QVERIFY(run.out.contains(u"error: none"_s));
    QVERIFY(!QFile::exists(home.settingsPath()));
    QVERIFY(!QFile::exists(home.dataFolder()));
}

void AppProcessTest::demoHeadlessShowsTheSimulatedTraffic()
{
    TempHome home; // the user's own files, which the demo must not touch
    Velvora velvora({u"--demo"_s, u"--headless"_s}, home.environment());
    const QRegularExpression streaming(u"^\u26A1\uFE0E \\S+ tok/s"_s, QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForOutput(streaming, 30000), qPrintable(velvora.output()));
    velvora.terminate();
    QCOMPARE(velvora.finish(15000).status, 0);
    QVERIFY(!QFile::exists(home.settingsPath()));
    QVERIFY(!QFile::exists(home.dataFolder()));
}

// The line of /proc/PID/limits for the core file size.
QString coreLimit(qint64 pid)
{
    QFile limits(u"/proc/%1/limits"_s.arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : limits.readAll().split('\n'))
        if (line.startsWith("Max core file size"))
            return QString::fromLatin1(line).simplified();
    return {};
}

void AppProcessTest::unusableDisplayRunsHeadless_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::newRow("a stale X display") << u":97"_s << QString();
    QTest::newRow("a Wayland socket with no compositor") << QString() << u"wayland-velvora-none"_s;
}

// A display that cannot be opened is no reason to abort: the monitor runs
// headless and says why.
void AppProcessTest::unusableDisplayRunsHeadless()
{
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    TempHome home;
    QProcessEnvironment environment = home.environment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    if (!display.isEmpty())
        environment.insert(u"DISPLAY"_s, display);
    if (!wayland.isEmpty())
        environment.insert(u"WAYLAND_DISPLAY"_s, wayland);
    Velvora velvora({u"--demo"_s}, environment);
    const QRegularExpression streaming(u"^\u26A1\uFE0E \\S+ tok/s"_s, QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForOutput(streaming, 30000), qPrintable(velvora.output()));
    velvora.terminate();
    const Finished finished = velvora.finish(15000);
    QCOMPARE(finished.status, 0);
    QVERIFY2(finished.err.contains(u"velvora: the display could not be opened"_s), qPrintable(finished.err));
}

void AppProcessTest::noCoreDumpUnlessAskedFor_data()
{
    QTest::addColumn<QString>("coreDumps"); // VELVORA_CORE_DUMPS; empty: not set
    QTest::newRow("not asked for") << QString();
    QTest::newRow("asked for") << u"1"_s;
}

// A core dump would hold the proxy key: none is written unless asked for.
void AppProcessTest::noCoreDumpUnlessAskedFor()
{
    QFETCH(QString, coreDumps);
    SimHome home(busyProxy());
    QProcessEnvironment environment = home.environment();
    if (!coreDumps.isEmpty())
        environment.insert(u"VELVORA_CORE_DUMPS"_s, coreDumps);
    Velvora velvora({u"--headless"_s}, environment);
    QVERIFY(velvora.waitForLine(15000));
    const QString limit = coreLimit(velvora.pid());
    QVERIFY(!limit.isEmpty());
    if (coreDumps.isEmpty())
        QCOMPARE(limit, u"Max core file size 0 0 bytes"_s);
    else
        QCOMPARE(limit, coreLimit(QCoreApplication::applicationPid()));
    velvora.terminate();
    QCOMPARE(velvora.finish(15000).status, 0);
}

void AppProcessTest::secondCopyLeavesTheFirstAlone()
{
    SimHome home(busyProxy());
    Velvora first({u"--headless"_s}, home.environment());
    QVERIFY(first.waitForLine(15000));
    Velvora second({u"--headless"_s}, home.environment());
    const Finished secondRun = second.finish(15000);
    QCOMPARE(secondRun.status, 0);
    QCOMPARE(secondRun.err, u"Velvora is already running\n"_s);
    QVERIFY(first.running());
    first.terminate();
    QCOMPARE(first.finish(15000).status, 0);
}

void AppProcessTest::terminationSavesTheHistory()
{
    SimHome home(busyProxy());
    Velvora velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForLine(15000));
    // Let a few polls credit the proxy's requests into today, then stop as a
    // session manager would: well before the five-second save would run.
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/ui"_s) > 2, 15000);
    velvora.terminate();
    const Finished run = velvora.finish(15000);
    QCOMPARE(run.status, 0);
    QFile file(home.config().historyFilePath());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(run.err));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QVERIFY(document.isObject());
    QVERIFY2(!document.object().isEmpty(), qPrintable(QString::fromUtf8(document.toJson())));
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

QTEST_GUILESS_MAIN(AppProcessTest)
#include "tst_appprocess.moc"
