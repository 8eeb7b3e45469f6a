// SPDX-License-Identifier: MIT
// Fault drills against a real velvora process: the proxy dies, refuses the
// key, stalls, breaks its answers or runs its clock ahead. Each drill checks
// what the user sees (the proxy status line the menu and the dashboard show)
// and, at the end, that every request the proxy served was credited to the
// history exactly once.

#include "drillhistory.h"
#include "history/daykey.h"
#include "requestlog.h"
#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(BodyFault)

namespace {

// Only the requests the drill logs: the tokens credited can be checked exactly.
SimOptions quietProxy()
{
    SimOptions options;
    options.requestsPerSecond = 0;
    options.historyDays = 3;
    return options;
}

QRegularExpression status(const QString &pattern)
{
    return QRegularExpression(u'^' + pattern + u'$');
}

const QRegularExpression polled = status(u"LiteLLM · 127\\.0\\.0\\.1 · polled \\d+s ago"_s);
const QRegularExpression reconnecting = status(u"Reconnecting · next try \\d+s"_s);
const QRegularExpression recovered = status(u"Reconnected \u2713"_s);
const QRegularExpression healthy(recovered.pattern() + u'|' + polled.pattern());

bool showsTraffic(VelvoraProcess &velvora)
{
    const auto document = velvora.stats();
    if (!document)
        return false;
    const QJsonArray apps = document->value(QLatin1StringView("liveApps")).toArray();
    return !apps.isEmpty() &&
           apps.first().toObject().value(QLatin1StringView("name")).toString() == u"drill-key";
}

} // namespace

class ProxyDrillsTest : public QObject
{
    Q_OBJECT

private slots:
    void proxyKilledAndRestarted();
    void rejectedKeyThenEnvFileRewritten();
    void answersSlowerThanTheFastTimeout();
    void brokenAnswers_data();
    void brokenAnswers();
    void laterPagesFail();
    void floodedPage();
    void proxyClockRunsAhead();

private:
    // Stops the log, lets a few good polls pick up its last requests, ends
    // velvora as a session manager would and compares the history it saved
    // with what the proxy served, each request on the day of the stamp it
    // was credited by (`RequestLog::tokensByDay`).
    void nothingLost(VelvoraProcess &velvora, RequestLog &log, SimHome &home, double skew = 0,
                     int skewed = 0);
};

void ProxyDrillsTest::nothingLost(VelvoraProcess &velvora, RequestLog &log, SimHome &home, double skew,
                                  int skewed)
{
    log.stop();
    QVERIFY2(velvora.waitForStatus(healthy, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    const int polls = home.simulator().hitCount(u"/spend/logs/v2"_s);
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) >= polls + 3, 15000);
    QVERIFY(velvora.waitForStatus(healthy, 10000));
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
    const auto days = readHistoryFile(home.config().historyFilePath());
    QVERIFY2(days, "the history file is complete and readable");
    QCOMPARE(creditedTokensByDay(*days), log.tokensByDay(skew, skewed));
}

void ProxyDrillsTest::proxyKilledAndRestarted()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(40, wallClock() - 300, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));

    home.stopProxy();
    QVERIFY2(velvora.waitForStatus(reconnecting, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // Requests keep arriving at the proxy's database while it is down.
    const int before = log.size();
    QTest::qWait(3000);
    QVERIFY(log.size() > before);
    QVERIFY(home.restartProxy());
    log.replay();

    QVERIFY2(velvora.waitForStatus(recovered, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // Three good polls, counted on the way.
    QVERIFY2(velvora.statusesSeen().contains(u"Reconnecting · confirming recovery 1/3"_s) ||
                 velvora.statusesSeen().contains(u"Reconnecting · confirming recovery 2/3"_s),
             qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

void ProxyDrillsTest::rejectedKeyThenEnvFileRewritten()
{
    SimHome home(quietProxy());
    home.writeFile(u".corvane/.env"_s, "LITELLM_API_KEY=sk-not-this-one\n");
    RequestLog log(home);
    log.addSpread(20, wallClock() - 200, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const QString rejected =
        u"\u26A0\uFE0E auth rejected (HTTP 401) — check LITELLM_API_KEY in "_s + home.envFilePath();
    QVERIFY2(velvora.waitForStatus(status(QRegularExpression::escape(rejected)), 30000),
             qPrintable(velvora.statusesSeen().join(u'\n')));

    // The user puts the right key in the file; the running copy takes it.
    home.writeFile(u".corvane/.env"_s,
                   "export LITELLM_API_KEY=\"" + home.simulator().key().toUtf8() + "\"\n");
    const int requestsBefore = int(home.simulator().requestLog().size());
    QVERIFY2(velvora.waitForStatus(healthy, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    QVERIFY(velvora.running());
    const QList<LoggedHttpRequest> requests = home.simulator().requestLog().mid(requestsBefore);
    const auto usesNewKey = [&home](const LoggedHttpRequest &request) {
        return request.path == "/spend/logs/v2" &&
               request.headers.value("authorization") == "Bearer " + home.simulator().key().toUtf8();
    };
    QVERIFY(std::any_of(requests.cbegin(), requests.cend(), usesNewKey));
    nothingLost(velvora, log, home);
    // Neither key ever reaches the terminal.
    QVERIFY(!velvora.output().contains(u"sk-"_s) && !velvora.errors().contains(u"sk-"_s));
}

void ProxyDrillsTest::answersSlowerThanTheFastTimeout()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(30, wallClock() - 300, wallClock() - 5);
    log.start();
    // Past the fast polls' 20 s, within the deep sweeps' 60 s.
    home.simulator().setDelay(u"/spend/logs/ui"_s, 21);
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY2(velvora.waitForStatus(reconnecting, 90000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // The slow deep sweep still brought the rows: the dashboard shows the traffic.
    QTRY_VERIFY_WITH_TIMEOUT(showsTraffic(velvora), 30000);
    home.simulator().setDelay(u"/spend/logs/ui"_s, 0);
    QVERIFY2(velvora.waitForStatus(recovered, 90000), qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

void ProxyDrillsTest::brokenAnswers_data()
{
    QTest::addColumn<bool>("drop");
    QTest::addColumn<BodyFault>("body");
    QTest::newRow("connection dropped mid-body") << true << BodyFault::none;
    QTest::newRow("truncated JSON") << false << BodyFault::truncated;
    QTest::newRow("an HTML page instead of JSON") << false << BodyFault::notJson;
    QTest::newRow("an empty body") << false << BodyFault::empty;
}

void ProxyDrillsTest::brokenAnswers()
{
    QFETCH(bool, drop);
    QFETCH(BodyFault, body);
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(30, wallClock() - 300, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));

    home.simulator().setDropConnection(u"/spend/logs/ui"_s, drop);
    home.simulator().setBodyFault(u"/spend/logs/ui"_s, body);
    QVERIFY2(velvora.waitForStatus(reconnecting, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    QVERIFY(velvora.running());
    home.simulator().clearFaults();
    QVERIFY2(velvora.waitForStatus(recovered, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

void ProxyDrillsTest::laterPagesFail()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    // More than a page of 1000 in the band 128 to 256 s back: its second page fails.
    log.addSpread(2500, wallClock() - 300, wallClock() - 5);
    log.start();
    home.simulator().failPagesFrom(2, 500);
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY2(velvora.waitForStatus(reconnecting, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // The first page's rows are shown meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(showsTraffic(velvora), 15000);
    home.simulator().clearFaults();
    QVERIFY2(velvora.waitForStatus(recovered, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

// A page of 400,000 tiny rows where a hundred were asked for: it is refused
// as a faulty page, none of its rows is credited, and a stop signal meanwhile
// ends velvora at once, the history saved.
void ProxyDrillsTest::floodedPage()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(20, wallClock() - 300, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));
    log.stop();
    QVERIFY(velvora.waitForStatus(polled, 10000)); // the last requests are in

    home.simulator().setBodyFault(u"/spend/logs/ui"_s, BodyFault::flood);
    const int before = home.simulator().hitCount(u"/spend/logs/v2"_s);
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) >= before + 2, 30000);
    // Each refused page is 13 MB read to its end first: slow under the sanitizers.
    QVERIFY2(velvora.waitForStatus(reconnecting, 90000), qPrintable(velvora.statusesSeen().join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) >= before + 4, 30000);
    velvora.terminate();
    QCOMPARE(velvora.finish(10000), 0);
    const auto days = readHistoryFile(home.config().historyFilePath());
    QVERIFY2(days, "the history file is complete and readable");
    QCOMPARE(creditedTokensByDay(*days), log.tokensByDay());
}

void ProxyDrillsTest::proxyClockRunsAhead()
{
    SimHome home(quietProxy());
    const double skew = 240;
    home.simulator().setClockSkew(skew);
    RequestLog log(home);
    // Stamped up to 20 s ago by the proxy's clock: due now, and credited to
    // the day of that stamp, which near midnight is the next day of ours.
    log.addSpread(60, wallClock() - 400, wallClock() - 260);
    const int dueCount = log.size();
    const QHash<QString, double> due = log.tokensByDay(skew, dueCount);
    // Stamped minutes ahead of ours: not yet. A few are there from the start,
    // so the check below never runs before the first of them is logged.
    log.addSpread(3, wallClock() - 3, wallClock() - 1);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(showsTraffic(velvora), 15000);

    // The debounced saves show what was credited: in the end the due requests,
    // none stamped ahead (those stay minutes away). A save may come while the
    // older rows are still being read, so the first one may hold fewer.
    const QString file = home.config().historyFilePath();
    const auto credited = [&file] { return creditedTokensByDay(readHistoryFile(file).value_or(DayMap())); };
    QTRY_COMPARE_WITH_TIMEOUT(credited(), due, 30000);
    const double savedBy = wallClock();
    const DayMap days = *readHistoryFile(file);
    QCOMPARE(creditedTokensByDay(days), due);
    for (const DayRec &day : days) {
        if (day.creditedWatermark)
            QVERIFY2(DayKey::watermarkInstant(*day.creditedWatermark).value_or(0) <= savedBy,
                     qPrintable(*day.creditedWatermark));
    }

    // The proxy's clock is set right: the requests held back arrive, once
    // each, on the days of their new stamps; the due ones stay where they were.
    home.simulator().setClockSkew(0);
    nothingLost(velvora, log, home, skew, dueCount);
}

QTEST_GUILESS_MAIN(ProxyDrillsTest)
#include "tst_proxydrills.moc"
