// SPDX-License-Identifier: MIT
#include "support/simhome.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Runs the velvora binary as a child process, mostly against a simulated LiteLLM proxy inside the
// test process, and judges it by exit status, standard output, standard error and the files it
// leaves. A test builds a temporary home, starts the program with that home's environment, waits
// for output or for the exit, and compares. Headless runs go on until they are told to terminate,
// while once runs end by themselves. Simulator and test share one event loop, so a wait that
// blocked it would leave the program's requests unanswered.
struct Finished
{
    // The exit code after a normal exit, -1 after a crash or a killing signal, and -2 when the
    // process outlived the wait. A comparison with 0 or 1 therefore fails for both special values.
    int status = -1;
    QString out;
    QString err;
};

// A velvora process. Waiting spins the event loop, so a simulator living in
// this test keeps answering it.
class Velvora
{
public:
    // The environment has to be set before the start, because the child receives its copy at that
    // moment. The constructor does not wait for the program to come up; the wait methods do that.
    Velvora(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VELVORA_BINARY), arguments);
    }
    // A failed QVERIFY returns from the test at once, often with the program still running.
    // Killing it here keeps it from outliving its test, and the wait lets the system finish with
    // it before the home is removed.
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
        // Output collected by an earlier wait counts, so this returns at once if a full line is
        // already there. Otherwise it looks again every 50 ms.
        QDeadlineTimer deadline(timeoutMs);
        while (!m_out.contains('\n') && !deadline.hasExpired()) {
            QTest::qWait(50);
            m_out += m_process.readAllStandardOutput();
        }
        // Checked afresh after the loop: a line that came in during the last step still counts,
        // even though the deadline has passed.
        return m_out.contains('\n');
    }
    // Waits for standard output to match.
    bool waitForOutput(const QRegularExpression &pattern, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        // The pattern is tried on everything printed so far, so it may match text that arrived in
        // several reads. Decoding the whole buffer each time also mends a UTF-8 character that was
        // split between two reads. An early exit of the program is not noticed here: the wait then
        // lasts until the deadline.
        while (!pattern.match(QString::fromUtf8(m_out)).hasMatch() && !deadline.hasExpired()) {
            QTest::qWait(50);
            m_out += m_process.readAllStandardOutput();
        }
        return pattern.match(QString::fromUtf8(m_out)).hasMatch();
    }
    QString output() const { return QString::fromUtf8(m_out); }
    // Waits for the exit but does not ask for it: a headless run needs terminate() first, or this
    // ends in the timeout result.
    Finished finish(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(50);
        // Still running at the deadline: the output so far is handed back for the failure message,
        // and the destructor does the killing.
        if (m_process.state() != QProcess::NotRunning)
            return {-2, QString::fromUtf8(m_out + m_process.readAllStandardOutput()),
                    QString::fromUtf8(m_process.readAllStandardError())};
        // The waits have already taken part of the output from the process. Appending the rest
        // gives the caller the run's output from its first byte.
        m_out += m_process.readAllStandardOutput();
        // An exit code means something only after a normal exit. A program that simply died of the
        // termination signal would give -1 here, so a status of 0 after terminate() shows that it
        // shut down by itself.
        return {m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1,
                QString::fromUtf8(m_out), QString::fromUtf8(m_process.readAllStandardError())};
    }
    // On Unix this sends SIGTERM, which the program can handle, unlike the kill in the destructor.
    void terminate() { m_process.terminate(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Valid only while the process runs; Qt gives 0 otherwise.
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    // Kept as bytes, not as text, since a read may end in the middle of a character.
    QByteArray m_out;
};

// Busy enough to fill every report line, light enough that the simulator,
// which sums today's traffic for the daily report, answers quickly even in a
// sanitizer build on a loaded machine.
SimOptions busyProxy()
{
    SimOptions options;
    options.requestsPerSecond = 1;
    // The history checks rest on this number: ten past days plus today give the 10 or 11 days they
    // accept. Change them together.
    options.historyDays = 10;
    return options;
}

} // namespace

// Each test makes its own home and its own process, so no test depends on the order. A slot whose
// name ends in _data fills the rows for the slot of the same name without that ending.
class AppProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void onceReportsTheProxysTraffic();
    void onceWithUnreadableHistoryExitsOne();
    void onceAgainstAFailingProxyKeepsQtsWordsOffStandardError_data();
    void onceAgainstAFailingProxyKeepsQtsWordsOffStandardError();
    void onceJsonIsOneDocumentOfTheReport();
    void onceExitStatusSaysWhetherThePollsWorked_data();
    void onceExitStatusSaysWhetherThePollsWorked();
    void headlessJsonPrintsOneLinePerTitle();
    void headlessSaysWhatIsWrong_data();
    void headlessSaysWhatIsWrong();
    void demoOnceShowsLiveRates();
    void demoHeadlessShowsTheSimulatedTraffic();
    void demoDaySplitsAddUpToTheDay();
    void aProxyWithoutTheSplitIsSaidToBeSeenLive();
    void secondCopyLeavesTheFirstAlone();
    void terminationSavesTheHistory();
    void unusableDisplayRunsHeadless_data();
    void unusableDisplayRunsHeadless();
    void noCoreDumpUnlessAskedFor_data();
    void noCoreDumpUnlessAskedFor();
};

void AppProcessTest::onceReportsTheProxysTraffic()
{
    // Declared before the process so that it is destroyed after it: the program never outlives the
    // home and the simulator it talks to.
    SimHome home(busyProxy());
    Velvora velvora({u"--once"_s}, home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 0);
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // Also guards the call of first() below, which needs a list that is not empty.
    QVERIFY2(lines.size() >= 12, qPrintable(run.out + run.err));
    // The count may not begin with 0, so "12" passes and "0", a run that saw no requests, fails.
    const QRegularExpression tracked(u"^requests tracked: ([1-9]\\d*)  error: none$"_s);
    QVERIFY2(tracked.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    // The number may be in exponent form, such as 1.5e+02, hence the e and the signs in the set.
    QVERIFY(lines.filter(QRegularExpression(u"^output \\(last 60s\\): [0-9.e+-]+ tok/s out  uncached: "_s))
                .size() == 1);
    QVERIFY2(lines.filter(QRegularExpression(u"^menu bar: \\S"_s)).size() == 1, qPrintable(run.out));
    // Ten past days and today from the daily report.
    QVERIFY2(lines.filter(QRegularExpression(u"^history: (10|11) days tracked · all time "_s)).size() == 1,
             qPrintable(run.out));
    QVERIFY2(lines.filter(QRegularExpression(u"^day: .* reqs$"_s)).size() == 1, qPrintable(run.out));
    // Once mode never writes the history file.
    QVERIFY(!QFile::exists(home.config().historyFilePath()));
}

// Members and their JSON types: "n" number, "s" string, "a" array, "o" object,
// "s?" string or null, "n?" number or null, "o?" object or null.
bool matchesSchema(const QJsonObject &object, const QList<std::pair<QString, QString>> &schema, QString &why)
{
    // Stops at the first member that does not fit and names it in why. Members of the object that
    // the schema does not list are let through, so a new field in the report does not fail these
    // tests.
    for (const auto &[member, type] : schema) {
        // A missing member gives an undefined value, which is neither null nor of any type. A
        // nullable member must therefore still be present: with "s?", null passes and absence
        // fails.
        const QJsonValue value = object.value(member);
        const bool nullable = type.endsWith(u'?');
        // The first letter is the type and a question mark at the end is the only modifier: "n?"
        // gives the kind n and nullable.
        const QChar kind = type.front();
        const bool ok = (nullable && value.isNull()) || (kind == u'n' && value.isDouble()) ||
                        (kind == u's' && value.isString()) || (kind == u'a' && value.isArray()) ||
                        (kind == u'o' && value.isObject());
        if (!ok) {
            why = member + u" is not "_s + type;
            return false;
        }
    }
    return true;
}

void AppProcessTest::onceJsonIsOneDocumentOfTheReport()
{
    SimHome home(busyProxy());
    Velvora velvora({u"--once"_s, u"--json"_s}, home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 0);
    // One document on one line, nothing else.
    QCOMPARE(run.out.count(u'\n'), 1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    // Text that does not parse gives a null document, which is not an object either, so this one
    // check covers broken JSON and a wrong top level.
    QVERIFY2(document.isObject(), qPrintable(error.errorString() + run.out));
    const QJsonObject report = document.object();
    QString why;
    QVERIFY2(matchesSchema(report,
                           {{u"requestsTracked"_s, u"n"_s},
                            {u"error"_s, u"s?"_s},
                            {u"lastMinute"_s, u"o"_s},
                            {u"fiveMinutes"_s, u"o"_s},
                            {u"burnHeadlineTokPerSec"_s, u"n"_s},
                            {u"logLagSeconds"_s, u"n?"_s},
                            {u"liveWindow"_s, u"o?"_s},
                            {u"menuBar"_s, u"s?"_s},
                            {u"history"_s, u"o"_s},
                            {u"budgets"_s, u"a"_s},
                            {u"today"_s, u"o?"_s}},
                           why),
             qPrintable(why));
    // Lists are only checked to be arrays; their entries are not looked at here.
    QVERIFY2(matchesSchema(report[u"lastMinute"_s].toObject(),
                           {{u"outputTokPerSec"_s, u"n"_s},
                            {u"newTokPerSec"_s, u"n"_s},
                            {u"totalTokPerSec"_s, u"n"_s},
                            {u"spendPerSec"_s, u"n"_s},
                            {u"sources"_s, u"a"_s},
                            {u"models"_s, u"a"_s},
                            {u"distinctModels"_s, u"n"_s},
                            {u"topModelOutputTokPerSec"_s, u"n"_s}},
                           why),
             qPrintable(why));
    QVERIFY2(matchesSchema(report[u"history"_s].toObject(),
                           {{u"days"_s, u"n"_s},
                            {u"tokens"_s, u"n"_s},
                            {u"spend"_s, u"n"_s},
                            {u"span"_s, u"s"_s},
                            {u"sources"_s, u"a"_s}},
                           why),
             qPrintable(why));
    // The top level allows null for today, but this run must have a day: null turns into an empty
    // object here and fails at its first member, date.
    QVERIFY2(matchesSchema(report[u"today"_s].toObject(),
                           {{u"date"_s, u"s"_s},
                            {u"tokens"_s, u"n"_s},
                            {u"spend"_s, u"n"_s},
                            {u"requests"_s, u"n"_s},
                            {u"sources"_s, u"a"_s},
                            {u"models"_s, u"a"_s}},
                           why),
             qPrintable(why));
    // What the text report of the same proxy says: traffic, no error, the ten days and today.
    QVERIFY(report[u"requestsTracked"_s].toDouble() >= 1);
    // Null, not merely absent: an undefined value would fail this check.
    QVERIFY(report[u"error"_s].isNull());
    const int days = report[u"history"_s][u"days"_s].toInt();
    QVERIFY2(days == 10 || days == 11, qPrintable(run.out));
    QVERIFY(report[u"today"_s][u"requests"_s].toDouble() >= 1);
    QVERIFY(!report[u"menuBar"_s].toString().isEmpty());
}

void AppProcessTest::headlessJsonPrintsOneLinePerTitle()
{
    SimHome home(busyProxy());
    Velvora velvora({u"--headless"_s, u"--json"_s}, home.environment());
    // Either class means that output is flowing. The pattern is matched against the raw text, so
    // it also expects the JSON without a space after the colon.
    const QRegularExpression streaming(u"\"class\":\"(streaming|expensive)\""_s);
    QVERIFY2(velvora.waitForOutput(streaming, 30000), qPrintable(velvora.output()));
    velvora.terminate();
    // Includes the lines the wait has already read, so the loop below sees the titles from the
    // very first one.
    const Finished run = velvora.finish(15000);
    QCOMPARE(run.status, 0);
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    static const QStringList classes{u"offline"_s, u"waking"_s,  u"waiting"_s, u"streaming"_s,
                                     u"stale"_s,   u"average"_s, u"idle"_s,    u"expensive"_s};
    // The empty start value cannot equal the first line's text, which holds at least the
    // separator.
    QString previous;
    for (const QString &line : lines) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        QVERIFY2(document.isObject(), qPrintable(line));
        const QJsonObject change = document.object();
        QString why;
        QVERIFY2(matchesSchema(change,
                               {{u"text"_s, u"s"_s},
                                {u"tooltip"_s, u"s"_s},
                                {u"class"_s, u"s"_s},
                                {u"state"_s, u"s"_s},
                                {u"headlineTokPerSec"_s, u"n"_s},
                                {u"fiveMinOutputTokPerSec"_s, u"n"_s},
                                {u"outputTokPerSec"_s, u"n"_s},
                                {u"tokPerSec"_s, u"n"_s},
                                {u"perHour"_s, u"n"_s},
                                {u"problem"_s, u"s"_s}},
                               why),
                 qPrintable(why + u": "_s + line));
        QVERIFY2(classes.contains(change[u"class"_s].toString()), qPrintable(line));
        QVERIFY(change[u"tooltip"_s].toString().startsWith(u"Velvora · LiteLLM output tok/s"_s));
        // A line only when the title, or what keeps it from coming, changes.
        const QString shown = change[u"text"_s].toString() + u'|' + change[u"problem"_s].toString();
        // Only neighbours are compared: a title may come back later, as long as another one stood
        // between.
        QVERIFY2(shown != previous, qPrintable(line));
        previous = shown;
    }
}

// The fault picks the branch that breaks the setup. The patterns are anchored at both ends where
// the full wording matters, and leave paths and the simulator's port open because they differ from
// run to run.
void AppProcessTest::headlessSaysWhatIsWrong_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line"); // a pattern for the first title line
    QTest::newRow("no key")
        << u"no key"_s
        << u"^⚠︎ -- · No LITELLM_API_KEY in \\S+/\\.corvane/\\.env \\(the default key "
           u"file\\) — add the "
           "line LITELLM_API_KEY=<your proxy key> to it, or choose another key file in "
           "Preferences$"_s;
    QTest::newRow("no proxy")
        << u"no proxy"_s
        << u"^⚠︎ -- · .*refused at http://127\\.0\\.0\\.1:\\d+ — is the proxy running there\\? "
           "Its address is set in Preferences$"_s;
    // Here the key file itself is missing, while in the first row it exists without a key. The two
    // cases must be told apart in the title.
    QTest::newRow("nothing configured")
        << u"nothing"_s << u"^⚠︎ -- · No LITELLM_API_KEY in .* — there is no such file: create it"_s;
}

// A terminal has no menu or tooltip: the title line says what is wrong and
// where it is mended.
void AppProcessTest::headlessSaysWhatIsWrong()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    SimHome home(busyProxy());
    // Used only by the row where nothing is configured, which swaps in this home's environment
    // below.
    TempHome bare;
    QProcessEnvironment environment = home.environment();
    if (fault == u"no key") {
        home.writeFile(u".corvane/.env"_s, "# no key here\n");
    } else if (fault == u"no proxy") {
        home.stopProxy();
    } else {
        environment = bare.environment();
    }
    Velvora velvora({u"--headless"_s}, environment);
    // The pattern is tried on the whole output so far, so ^ and $ must match at line ends; without
    // the option they would match only at the start and end of the text.
    const QRegularExpression expected(line, QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForOutput(expected, 30000), qPrintable(velvora.output()));
    velvora.terminate();
    // Headless mode reports a fault in its title, not in its exit status: ending it on request is
    // a success even though no poll worked.
    QCOMPARE(velvora.finish(15000).status, 0);
    if (fault == u"nothing") {
        // The tooltip, which a tray shows before the menu, leads to Preferences too.
        Velvora json({u"--headless"_s, u"--json"_s}, environment);
        // Not anchored, because the words stand inside the tooltip member of a JSON line.
        const QRegularExpression hint(u"Velvora is not set up yet: open Preferences"_s);
        QVERIFY2(json.waitForOutput(hint, 30000), qPrintable(json.output()));
        json.terminate();
        QCOMPARE(json.finish(15000).status, 0);
    }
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
    // Neither log endpoint was asked: the run gives up on the unreadable history before it polls
    // for spend rows.
    QCOMPARE(home.simulator().hitCount(u"/spend/logs/v2"_s) + home.simulator().hitCount(u"/spend/logs/ui"_s),
             0);
}

void AppProcessTest::onceAgainstAFailingProxyKeepsQtsWordsOffStandardError_data()
{
    QTest::addColumn<int>("status"); // 0: the connection drops mid-answer
    QTest::addColumn<QString>("error");
    QTest::newRow("503") << 503 << u"LiteLLM returned HTTP 503"_s;
    QTest::newRow("dropped connection") << 0 << QString();
}

// Standard error is where --once and --headless users read what went wrong:
// failed polls, whose other requests are cancelled, put nothing of Qt's there.
void AppProcessTest::onceAgainstAFailingProxyKeepsQtsWordsOffStandardError()
{
    QFETCH(int, status);
    QFETCH(QString, error);
    SimHome home(busyProxy());
    // Both log endpoints fail, so neither can supply the rows in place of the other.
    for (const QString &path : {u"/spend/logs/v2"_s, u"/spend/logs/ui"_s}) {
        if (status)
            home.simulator().failWith(path, status);
        else
            home.simulator().setDropConnection(path, true);
    }
    Velvora velvora({u"--once"_s}, home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 1);
    const QString first = run.out.section(u'\n', 0, 0);
    // The row for the dropped connection expects no particular wording. The first two conditions
    // still demand that an error is reported and that it is not "none".
    QVERIFY2(first.startsWith(u"requests tracked: 0  error: "_s) && !first.endsWith(u"error: none"_s) &&
                 first.contains(error),
             qPrintable(run.out));
    // At least two requests must have reached the proxy, so that the look at standard error below
    // covers more than a single failure.
    QVERIFY(home.simulator().hitCount(u"/spend/logs/v2"_s) >= 2);
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    // Qt's warnings usually begin with the class they come from, as in "QIODevice::read", hence
    // the test for a leading Q. The class name is also looked for inside lines that begin
    // otherwise.
    for (const QString &line : lines)
        QVERIFY2(!line.startsWith(u'Q') && !line.contains(u"QNetworkReply"_s), qPrintable(run.err));
}

void AppProcessTest::onceExitStatusSaysWhetherThePollsWorked_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("early"); // nothing waiting can change: the report comes at once
    QTest::newRow("no key") << u"no key"_s << u"(the default key file) — add the line LITELLM_API_KEY="_s
                            << true;
    QTest::newRow("key refused") << u"key refused"_s << u"auth rejected (HTTP 401)"_s << true;
    QTest::newRow("connection refused") << u"no proxy"_s << u"refused at http://127.0.0.1:"_s << false;
    // The fault text is read from both ends: its beginning writes the wrong key and its ending
    // adds --json to the arguments.
    QTest::newRow("json, key refused") << u"key refused, json"_s << u"auth rejected (HTTP 401)"_s << true;
}

// `velvora --once && ...` passes only when the proxy answered with the key.
// A proxy that refuses connections may still be starting: it is polled for
// the whole fifteen seconds before the report says it never answered.
void AppProcessTest::onceExitStatusSaysWhetherThePollsWorked()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QFETCH(bool, early);
    SimHome home(busyProxy());
    if (fault == u"no key")
        home.writeFile(u".corvane/.env"_s, "# no key here\n");
    else if (fault.startsWith(u"key refused"))
        home.writeFile(u".corvane/.env"_s, "LITELLM_API_KEY=sk-not-the-proxys\n");
    else
        home.stopProxy();
    const bool json = fault.endsWith(u"json");
    QElapsedTimer elapsed;
    // Started before the process, so the time measured includes its launch. The limits stand on
    // either side of the fifteen seconds of polling: under 12 s means the run did not sit them
    // out, and 14 s or more means it did, with a second to spare.
    elapsed.start();
    Velvora velvora(json ? QStringList{u"--once"_s, u"--json"_s} : QStringList{u"--once"_s},
                    home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 1);
    if (early)
        QVERIFY2(elapsed.elapsed() < 12'000, qPrintable(QString::number(elapsed.elapsed())));
    else
        QVERIFY2(elapsed.elapsed() >= 14'000, qPrintable(QString::number(elapsed.elapsed())));
    // The report is still printed whole, and standard error says why in one line.
    if (json) {
        const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QVERIFY2(report.value(u"error"_s).toString().contains(error), qPrintable(run.out));
    } else {
        QVERIFY2(run.out.startsWith(u"requests tracked: 0  error: "_s) &&
                     run.out.section(u'\n', 0, 0).contains(error),
                 qPrintable(run.out));
        // The newline in front ties the word to the start of a line. Finding it shows that the
        // report went on after the error in its first line.
        QVERIFY2(run.out.contains(u"\nhistory: "_s), qPrintable(run.out));
    }
    QVERIFY2(run.err.startsWith(u"Velvora --once: "_s) && run.err.contains(error), qPrintable(run.err));
    // Only the rows with the refused key write this value; there, neither stream may repeat it,
    // not even within the error message.
    QVERIFY(!run.err.contains(u"sk-not-the-proxys"_s) && !run.out.contains(u"sk-not-the-proxys"_s));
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
    // The pattern would also accept 0, so the value is checked by itself.
    QVERIFY2(match.captured(1).toDouble() > 0, qPrintable(run.out));
    QVERIFY(run.out.contains(u"error: none"_s));
    // Looked at after the exit, so a file saved during shutdown would be found as well.
    QVERIFY(!QFile::exists(home.settingsPath()));
    QVERIFY(!QFile::exists(home.dataFolder()));
}

void AppProcessTest::demoDaySplitsAddUpToTheDay()
{
    // The demo's day as the once report gives it in full: the day's spend
    // from the proxy's daily report, its models and sources beside it. They
    // must hold the same traffic, not the few requests seen live.
    if (std::fmod(QDateTime::currentSecsSinceEpoch(), 86400.0) < 1800)
        QSKIP("the first half hour of a UTC day: requests seen after the report was read weigh more than 1%");
    TempHome home;
    Velvora velvora({u"--demo"_s, u"--once"_s, u"--json"_s}, home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 0);
    const QJsonObject today = QJsonDocument::fromJson(run.out.toUtf8()).object().value(u"today"_s).toObject();
    const double spend = today.value(u"spend"_s).toDouble();
    // Needed for the comparison below: with a spend of 0, empty lists would add up to it and pass.
    QVERIFY2(spend > 0, qPrintable(run.out + run.err));
    for (const QString &list : {u"models"_s, u"sources"_s}) {
        double sum = 0;
        for (const QJsonValue &entry : today.value(list).toArray())
            sum += entry.toObject().value(u"spend"_s).toDouble();
        // One percent either way: for a day of $200 the entries may add up to anything from $198
        // to $202.
        QVERIFY2(std::abs(sum - spend) <= spend * 0.01,
                 qPrintable(u"%1 add up to $%2 of the day's $%3"_s.arg(list).arg(sum).arg(spend)));
    }
    QVERIFY2(!today.contains(u"modelScope"_s) && !today.contains(u"sourceScope"_s), qPrintable(run.out));
}

void AppProcessTest::aProxyWithoutTheSplitIsSaidToBeSeenLive()
{
    // The proxy gives the day's figures but no split by model or key: the
    // sources are the requests seen live, and the report says since when.
    SimOptions options = busyProxy();
    // The one difference from the proxy of the other tests.
    options.activityBreakdown = false;
    SimHome home(options);
    Velvora velvora({u"--once"_s}, home.environment());
    const Finished run = velvora.finish(40000);
    QCOMPARE(run.status, 0);
    // The time is matched by its form only, such as 09:41, since it depends on when the test runs.
    const QRegularExpression span(u"^by source \\(1 Week · since \\d\\d:\\d\\d, seen live\\):$"_s,
                                  QRegularExpression::MultilineOption);
    QVERIFY2(span.match(run.out).hasMatch(), qPrintable(run.out));
    const QRegularExpression day(u"^  day sources: since \\d\\d:\\d\\d, seen live$"_s,
                                 QRegularExpression::MultilineOption);
    QVERIFY2(day.match(run.out).hasMatch(), qPrintable(run.out));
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
    // If the process is gone or the system has no such file, the result is an empty string, which
    // the test treats as a failure and not as a limit.
    QFile limits(u"/proc/%1/limits"_s.arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    // The file pads its columns with spaces. Collapsing them gives a text that can be compared
    // whole, such as "Max core file size 0 0 bytes".
    for (const QByteArray &line : limits.readAll().split('\n'))
        if (line.startsWith("Max core file size"))
            return QString::fromLatin1(line).simplified();
    return {};
}

void AppProcessTest::unusableDisplayRunsHeadless_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    // Relies on no X server answering at this number on the machine that runs the test.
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
    // This variable would choose Qt's platform plugin directly. Without it, and without the two
    // display variables of the test's own session, only the display named by the row is left to
    // try.
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    if (!display.isEmpty())
        environment.insert(u"DISPLAY"_s, display);
    if (!wayland.isEmpty())
        environment.insert(u"WAYLAND_DISPLAY"_s, wayland);
    // No --headless here: the program has to fall back to it by itself.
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
    // A first line shows that the program is past its startup, and the limit is read only then.
    QVERIFY(velvora.waitForLine(15000));
    // Read before the termination below, because the entry under /proc goes away with the process.
    const QString limit = coreLimit(velvora.pid());
    QVERIFY(!limit.isEmpty());
    // When dumps are asked for, the limit must be the one the child inherited, so it is compared
    // with this test process's own limit and not with a fixed number.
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
    // The first copy must be up before the second starts; otherwise it would be open which of the
    // two gives way.
    QVERIFY(first.waitForLine(15000));
    // The same environment, and so the same home, as the first copy.
    Velvora second({u"--headless"_s}, home.environment());
    // The second copy is not terminated: it has to end by itself within the time.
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
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) > 2, 15000);
    velvora.terminate();
    const Finished run = velvora.finish(15000);
    QCOMPARE(run.status, 0);
    // The path comes from the home's configuration, and the file is opened only after the exit,
    // when the program can no longer be writing it.
    QFile file(home.config().historyFilePath());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(run.err));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QVERIFY(document.isObject());
    QVERIFY2(!document.object().isEmpty(), qPrintable(QString::fromUtf8(document.toJson())));
    // Masks out all but the read bits for group and others: mode 0600 leaves nothing and passes,
    // while 0640 leaves the group bit and fails.
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

// Creates a QCoreApplication, which needs no display but provides the event loop that the process,
// the waits and the simulator depend on.
QTEST_GUILESS_MAIN(AppProcessTest)
#include "tst_appprocess.moc"
