// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "live/litellmsource.h"
#include "live/livetotals.h"
#include "live/ratewindow.h"
#include "support/manualclock.h"
#include "support/temphome.h"

#include <QTest>

#include <numeric>

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

constexpr double t0 = 1'765'000'000.0;

Req request(double start, double end, double genStart, double prompt = 100, double completion = 40,
            double cached = 20, double spend = 0.5, const QString &source = QStringLiteral("team-a"),
            const QString &model = QStringLiteral("sonnet"))
{
    return Req{start, end, genStart, prompt, completion, cached, spend, source, model};
}

QHash<QString, Req> store(std::initializer_list<Req> reqs)
{
    QHash<QString, Req> result;
    for (const Req &req : reqs)
        result.insert(QString::number(result.size()), req);
    return result;
}

} // namespace

class LiveTotalsTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyStore();
    void proRata();
    void touchingAndCompletionLimit();
    void grouping();
    void fiveMinutesIndependent();
    void window_data();
    void window();
    void delayed();
    void batchedProxyKeepsTheWindow_data();
    void batchedProxyKeepsTheWindow();
    void ratesOverTheSource();
    void runningRequestsAreCountedAtSteadyTraffic_data();
    void runningRequestsAreCountedAtSteadyTraffic();
};

void LiveTotalsTest::emptyStore()
{
    const GroupedTotals totals = totalsOver({}, t0, t0 + 60, GroupKey::source, GroupKey::model, t0 + 60);
    QCOMPARE(totals.all, Totals());
    QVERIFY(totals.groups.isEmpty() && totals.groups2.isEmpty());
    const RateWindow window = rateWindow(std::nullopt, std::nullopt, t0);
    const RateWindow expected{t0, t0, 60, std::nullopt, false, false};
    QCOMPARE(window, expected);
    const LiveRates rates{window, {}, {}};
    QCOMPARE(rates.summary(), u"Velvora: waiting for recent LiteLLM logs"_qs);
}

void LiveTotalsTest::proRata()
{
    // Half the request lies in the window, all of its output phase does.
    const auto reqs = store({request(t0, t0 + 10, t0 + 6)});
    const Totals all = totalsOver(reqs, t0 + 5, t0 + 100, std::nullopt, std::nullopt, t0 + 100).all;
    QCOMPARE(all.requests, 0.5);
    QCOMPARE(all.completion, 40.0);
    QCOMPARE(all.cached, 10.0);
    QCOMPARE(all.spend, 0.25);
    QCOMPARE(all.tokens, 70.0);
    QCOMPARE(all.fresh, 40 + 0.5 * 80);
    QCOMPARE(all.rowCount, 1);
}

void LiveTotalsTest::touchingAndCompletionLimit()
{
    const auto reqs = store({request(t0 - 10, t0, t0 - 10), request(t0 + 10, t0 + 80, t0 + 10)});
    // The first only touches the window; the second completes after the limit.
    const Totals all = totalsOver(reqs, t0, t0 + 60, std::nullopt, std::nullopt, t0 + 60).all;
    QCOMPARE(all, Totals());
    const LiveTotals live = totalsLiveOver(reqs, t0, t0 + 60, std::nullopt, std::nullopt, t0 + 60);
    QCOMPARE(live.all, Totals());
    QCOMPARE(live.five.rowCount, 1); // the touching one is inside the five minutes
    QCOMPARE(totalsOver(reqs, t0, t0 + 60, std::nullopt, std::nullopt, TotalsSource::noCompletionLimit)
                 .all.rowCount,
             1);
}

void LiveTotalsTest::grouping()
{
    const auto reqs = store({request(t0, t0 + 10, t0, 10, 0, 0, 1, "a", "m1"),
                             request(t0, t0 + 10, t0, 20, 0, 0, 2, "a", "m2"),
                             request(t0, t0 + 10, t0, 30, 0, 0, 3, "b", "m2")});
    const GroupedTotals byModel = totalsOver(reqs, t0, t0 + 60, GroupKey::model, std::nullopt, t0 + 60);
    QCOMPARE(byModel.groups.size(), 2);
    QCOMPARE(byModel.groups.value("m2").spend, 5.0);
    QVERIFY(byModel.groups2.isEmpty());
    const LiveTotals live = totalsLiveOver(reqs, t0, t0 + 60, GroupKey::source, GroupKey::model, t0 + 60);
    QCOMPARE(live.all.tokens, 60.0);
    QCOMPARE(live.groups.value("a").tokens, 30.0);
    QCOMPARE(live.groups.value("b").rowCount, 1);
    QCOMPARE(live.groups2.value("m1").tokens, 10.0);
    QCOMPARE(live.five, live.all);
}

void LiveTotalsTest::fiveMinutesIndependent()
{
    // One request only in the five minutes, one only in a window that reaches further back.
    const auto reqs = store({request(t0 + 100, t0 + 200, t0 + 100), request(t0, t0 + 20, t0)});
    const double to = t0 + 330;
    const LiveTotals live = totalsLiveOver(reqs, to - 320, to - 250, std::nullopt, std::nullopt, to);
    QCOMPARE(live.all.rowCount, 1);
    QCOMPARE(live.all.spend, 0.25); // half of the early one
    QCOMPARE(live.five.rowCount, 1);
    QCOMPARE(live.five.spend, 0.5); // all of the later one
    const LiveTotals wide = totalsLiveOver(reqs, to - 400, to, std::nullopt, std::nullopt, to);
    QCOMPARE(wide.all.rowCount, 2);
    QCOMPARE(wide.five.rowCount, 1);
}

void LiveTotalsTest::window_data()
{
    QTest::addColumn<std::optional<double>>("logAge"); // absent: nothing completed
    QTest::addColumn<std::optional<double>>("wokeAgo");
    QTest::addColumn<bool>("recent");
    QTest::addColumn<bool>("warmingUp");
    QTest::addColumn<double>("span");

    const std::optional<double> none;
    QTest::newRow("no logs") << none << none << false << false << 60.0;
    QTest::newRow("10 s old") << std::optional(10.0) << none << true << false << 60.0;
    QTest::newRow("15 s old") << std::optional(15.0) << none << true << false << 60.0;
    QTest::newRow("100 s old") << std::optional(100.0) << none << true << false << 145.0;
    QTest::newRow("255 s old") << std::optional(255.0) << none << true << false << 300.0;
    QTest::newRow("300 s old") << std::optional(300.0) << none << true << false << 300.0;
    QTest::newRow("599 s old") << std::optional(599.0) << none << true << false << 300.0;
    QTest::newRow("600 s old") << std::optional(600.0) << none << false << false << 60.0;
    QTest::newRow("woke 10 s ago, log older")
        << std::optional(100.0) << std::optional(10.0) << false << true << 60.0;
    QTest::newRow("woke 40 s ago, log older")
        << std::optional(100.0) << std::optional(40.0) << false << false << 60.0;
    QTest::newRow("woke 10 s ago, no log") << none << std::optional(10.0) << false << true << 60.0;
    QTest::newRow("log newer than the wake")
        << std::optional(5.0) << std::optional(10.0) << true << false << 60.0;
    QTest::newRow("wake in the future ignored")
        << std::optional(100.0) << std::optional(-10.0) << true << false << 145.0;
}

void LiveTotalsTest::window()
{
    QFETCH(std::optional<double>, logAge);
    QFETCH(std::optional<double>, wokeAgo);
    QFETCH(bool, recent);
    QFETCH(bool, warmingUp);
    QFETCH(double, span);

    const double now = t0 + 1000;
    const std::optional<Instant> newest = logAge ? std::optional(now - *logAge) : std::nullopt;
    const std::optional<Instant> woke = wokeAgo ? std::optional(now - *wokeAgo) : std::nullopt;
    const RateWindow window = rateWindow(newest, woke, now);
    QCOMPARE(window.now, now);
    QCOMPARE(window.logAge, logAge);
    QCOMPARE(window.hasRecentLogs, recent);
    QCOMPARE(window.warmingUp, warmingUp);
    QCOMPARE(window.span, span);
    QCOMPARE(window.end, recent ? *newest : now);
}

void LiveTotalsTest::delayed()
{
    QVERIFY(!rateWindow(t0 - 15, std::nullopt, t0).delayed());
    QVERIFY(rateWindow(t0 - 15.001, std::nullopt, t0).delayed());
    QVERIFY(!rateWindow(std::nullopt, std::nullopt, t0).delayed());
}

void LiveTotalsTest::batchedProxyKeepsTheWindow_data()
{
    QTest::addColumn<double>("expectedLag"); // how old the newest row usually gets
    QTest::addColumn<double>("logAge");
    QTest::addColumn<double>("span");
    QTest::addColumn<bool>("delayed");
    QTest::newRow("rows as they end") << 2.0 << 20.0 << 65.0 << true;
    QTest::newRow("10 s batches, between two") << 16.0 << 20.0 << 60.0 << false;
    QTest::newRow("60 s batches, between two") << 65.0 << 70.0 << 60.0 << false;
    QTest::newRow("60 s batches, one overdue") << 65.0 << 100.0 << 90.0 << true;
}

// A proxy that writes its rows every minute lets the newest row age by a
// minute at steady traffic: the window waits that long before it stretches
// (and the rate falls), and only then calls the logs late.
void LiveTotalsTest::batchedProxyKeepsTheWindow()
{
    QFETCH(double, expectedLag);
    QFETCH(double, logAge);
    QFETCH(double, span);
    QFETCH(bool, delayed);
    const RateWindow window = rateWindow(t0 - logAge, std::nullopt, t0, expectedLag);
    QVERIFY(window.hasRecentLogs);
    QCOMPARE(window.end, t0 - logAge);
    QCOMPARE(window.span, span);
    QCOMPARE(window.delayed(), delayed);
}

// Steady traffic of requests from one second to minutes long: the rows of
// those still running at the window's end are not there yet, but the rate
// counts what they have already generated. When the traffic stops, the rate
// falls.
void LiveTotalsTest::runningRequestsAreCountedAtSteadyTraffic_data()
{
    QTest::addColumn<QList<double>>("durations");
    QTest::addColumn<double>("past");  // how far back the traffic reaches at t0
    QTest::addColumn<double>("quiet"); // after the last start, when only the longest requests still end
    QTest::newRow("up to eight minutes, half an hour read")
        << QList<double>{1, 5, 30, 240, 480} << 1800.0 << 300.0;
    // A first read of a busy proxy that reached less than twenty minutes back.
    QTest::newRow("up to four minutes, a quarter of an hour read")
        << QList<double>{1, 5, 30, 240} << 1100.0 << 120.0;
    // Windows fifteen minutes back would begin too near the first row read,
    // five minutes back would miss the longest requests, still running then.
    QTest::newRow("up to eight minutes, 25 minutes read")
        << QList<double>{1, 5, 30, 240, 480} << 1500.0 << 300.0;
}

void LiveTotalsTest::runningRequestsAreCountedAtSteadyTraffic()
{
    QFETCH(QList<double>, durations);
    QFETCH(double, past);
    QFETCH(double, quiet);
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    ManualClock clock(t0);
    LiteLLMSource source(config, clock);
    const double tokensPerSecond = 100;
    const Instant first = t0 - past;
    const Instant stop = t0 + 600; // no request starts after this
    QList<SpendRow> rows;
    int number = 0;
    for (Instant start = first; start < stop; start += 0.1, ++number) {
        const double duration = durations[number % durations.size()];
        rows.append({QString::number(number), request(start, start + duration, start, 10,
                                                      duration * tokensPerSecond, 0, duration / 1000)});
    }
    // One request starts every 0.1 s, each duration in turn: 10 / n × duration requests of each generate at
    // any time.
    const double running =
        10.0 / double(durations.size()) * std::accumulate(durations.begin(), durations.end(), 0.0);
    const double trueRate = running * tokensPerSecond;
    const auto rateAt = [&](Instant now) {
        clock.setWall(now);
        QList<SpendRow> ended;
        for (const SpendRow &row : std::as_const(rows)) {
            if (row.req.end <= now && row.req.end > now - 1)
                ended.append(row);
        }
        source.ingest(ended, now);
        const RateWindow window = windowSpan(source, std::nullopt, now);
        const LiveRates rates = liveRates(source, window);
        const Totals finished =
            source.totals(window.end - window.span, window.end, std::nullopt, std::nullopt, window.end).all;
        return std::pair(rates.output(), finished.completion / window.span);
    };
    for (Instant now = first + 1; now < t0; now += 1)
        rateAt(now);
    const auto [steady, finishedOnly] = rateAt(t0);
    QVERIFY2(finishedOnly < 0.8 * trueRate, qPrintable(QString::number(finishedOnly)));
    QVERIFY2(std::abs(steady / trueRate - 1) < 0.02, qPrintable(QString::number(steady)));
    // The same share raises the spend, spread over the whole request, and the five minutes.
    const LiveRates rates = liveRates(source, windowSpan(source, std::nullopt, t0));
    const double trueSpend = running / 1000 * 3600; // dollars per hour
    QVERIFY2(std::abs(rates.perHour() / trueSpend - 1) < 0.02, qPrintable(QString::number(rates.perHour())));
    QVERIFY2(std::abs(rates.five.completion / 300 / trueRate - 1) < 0.02,
             qPrintable(QString::number(rates.five.completion / 300)));

    for (Instant now = t0 + 1; now < stop + quiet; now += 1)
        rateAt(now);
    const auto [afterStop, unused] = rateAt(stop + quiet);
    Q_UNUSED(unused);
    QVERIFY2(afterStop < 0.7 * trueRate, qPrintable(QString::number(afterStop)));
}

void LiveTotalsTest::ratesOverTheSource()
{
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    ManualClock clock(t0);
    LiteLLMSource source(config, clock);
    // Completed 100 s ago: the window stretches to 145 s and ends at that request.
    source.ingest({SpendRow{"a", request(t0 - 130, t0 - 100, t0 - 129, 1000, 290, 0, 0.29)},
                   SpendRow{"late", request(t0 - 50, t0 + 20, t0 - 50)}},
                  t0 + 30);
    const RateWindow window = windowSpan(source, std::nullopt, t0);
    QCOMPARE(window.end, t0 - 100);
    QCOMPARE(window.span, 145.0);
    const LiveRates rates = liveRates(source, window);
    QCOMPARE(rates.totals.all.rowCount, 1); // the one still running at the window's end is left out
    QCOMPARE(rates.output(), 290.0 / 145);
    QCOMPARE(rates.perHour(), 0.29 / 145 * 3600);
    QCOMPARE(rates.fivePerHour(), 0.29 / 300 * 3600);
    QCOMPARE(rates.totals.groups.keys(), QStringList{"team-a"});
    QCOMPARE(rates.totals.groups2.keys(), QStringList{"sonnet"});
    QCOMPARE(rates.summary(), u"Velvora: 2.0 tok/s out · 8.9 tok/s uncached · $7.20/hr"_qs);

    const LiveRates waiting = liveRates(source, rateWindow(std::nullopt, std::nullopt, t0));
    QCOMPARE(waiting.totals.all, Totals());
    QCOMPARE(waiting.five, Totals());
}

QTEST_GUILESS_MAIN(LiveTotalsTest)
#include "tst_livetotals.moc"
