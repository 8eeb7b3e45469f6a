// SPDX-License-Identifier: MIT
#include "dashboard/dashboardstats.h"
#include "dashboard/directprice.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <limits>

namespace {

// A rate window with recent logs: it ends at now and spans span seconds.
LiveRates liveWith(Instant now, double span, bool recentLogs)
{
    // The totals are left at their defaults, so each test fills in just the figures it checks.
    LiveRates live;
    live.window.now = now;
    live.window.end = now;
    live.window.span = span;
    // The caller decides this flag. With false, the figures tests below expect offline to be true
    // and the hourly costs to be 0, whatever the totals hold.
    live.window.hasRecentLogs = recentLogs;
    return live;
}

// Callers that check no output or uncached rates leave the last two at 0. The order matters
// because all four are doubles and a swap would compile.
Totals totals(double tokens, double spend, double completion = 0, double fresh = 0)
{
    Totals result;
    result.tokens = tokens;
    result.spend = spend;
    result.completion = completion;
    result.fresh = fresh;
    return result;
}

// 13:00 UTC on the given day.
Instant afternoonOf(int year, int month, int day)
{
    // Seconds since the epoch, the same scale as the small instants such as 1000 used elsewhere.
    // At 13:00 UTC the calendar date is the given one in zones from UTC-12 to just under UTC+11,
    // so the day keys expected below fit that date.
    return double(QDateTime(QDate(year, month, day), QTime(13, 0), Qt::UTC).toSecsSinceEpoch());
}

// Keeps the order of the array, so a caller can check first, last and sorting. An entry without a
// date would show up as an empty string instead of being skipped.
QList<QString> dates(const QJsonObject &range)
{
    QList<QString> keys;
    for (const QJsonValue &day : range.value(u"daily"_qs).toArray())
        keys << day.toObject().value(u"date"_qs).toString();
    return keys;
}

} // namespace

// Makes the type known to Qt's meta-type system, through which Qt Test stores column values such
// as the list of budgets in budgetsMember_data.
Q_DECLARE_METATYPE(BudgetStatus)

class DashboardStatsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots as test functions. A slot whose name ends in _data is not a test
    // itself: it fills the table for the slot with the same name before the ending, which then
    // runs once per row. Renaming one of a pair means renaming the other.
    void directPrice_data();
    void directPrice();
    void liveFigures();
    void offline_data();
    void offline();
    void liveAppsMostTokensFirst();
    void documentIsCompactWithSortedKeys();
    void nonFiniteNumberGivesEmptyDocument_data();
    void nonFiniteNumberGivesEmptyDocument();
    void rangeHoldsOneEntryPerDay_data();
    void rangeHoldsOneEntryPerDay();
    void rangeSumsItsDaysOnly();
    void modelFigures_data();
    void modelFigures();
    void rangeSavings();
    void appShares();
    void emptyHistoryAndNoTraffic();
    void budgetsMember_data();
    void budgetsMember();
    void coverageMember_data();
    void coverageMember();
};

void DashboardStatsTest::directPrice_data()
{
    // The expected estimate is the list price for the tokens, raised to the spend where the spend
    // is higher. Rows with a spend of 0 therefore show the bare rate per million tokens.
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("tokens");
    QTest::addColumn<double>("spend");
    QTest::addColumn<double>("estimate");
    // 2 million tokens at 30 per million give 60, and the 5 actually billed does not lower it.
    QTest::newRow("opus, billed below list") << u"anthropic/claude-opus-4"_qs << 2e6 << 5.0 << 60.0;
    // A name that matches no rule is priced at 3 per million. Here 4 was billed, which is more
    // than 3, so the estimate becomes 4; in the next row 2 was billed and the estimate stays at 3.
    QTest::newRow("no rule, billed above list") << u"mystery-model"_qs << 1e6 << 4.0 << 4.0;
    QTest::newRow("no rule, below list") << u"mystery-model"_qs << 1e6 << 2.0 << 3.0;
    QTest::newRow("nothing at all") << u"claude-sonnet-4"_qs << 0.0 << 0.0 << 0.0;
    QTest::newRow("spend equal to the estimate") << u"claude-sonnet-4"_qs << 1e6 << 6.0 << 6.0;
    // 2 million tokens at 1.5 per million give 3, even though nothing was billed.
    QTest::newRow("free: the estimate") << u"claude-haiku"_qs << 2e6 << 0.0 << 3.0;
    // Matching ignores case, so this gets the opus rate of 30.
    QTest::newRow("name in capitals") << u"Claude-OPUS"_qs << 1e6 << 0.0 << 30.0;
    // This name also contains gpt-4o, so the longer rule has to be tried first. In the other order
    // it would be priced at 5 instead of 0.3.
    QTest::newRow("gpt-4o-mini before gpt-4o") << u"openai/gpt-4o-mini"_qs << 1e6 << 0.0 << 0.3;
    QTest::newRow("gpt-4o") << u"gpt-4o-2024-08-06"_qs << 1e6 << 0.0 << 5.0;
    QTest::newRow("gpt-5") << u"gpt-5"_qs << 1e6 << 0.0 << 10.0;
    QTest::newRow("o1") << u"o1-preview"_qs << 1e6 << 0.0 << 15.0;
    QTest::newRow("o3") << u"o3-mini"_qs << 1e6 << 0.0 << 15.0;
    QTest::newRow("gemini pro") << u"gemini-2.5-pro"_qs << 1e6 << 0.0 << 3.5;
    QTest::newRow("gemini flash") << u"gemini-2.0-flash"_qs << 1e6 << 0.0 << 0.3;
    // A gemini name with neither pro nor flash comes out at 3, the same figure as a name without a
    // rule.
    QTest::newRow("gemini alone") << u"gemini-ultra"_qs << 1e6 << 0.0 << 3.0;
    QTest::newRow("deepseek") << u"deepseek-chat"_qs << 1e6 << 0.0 << 0.8;
    // The name matches two rules, and the result shows which goes first: 30 for opus, not 6 for
    // sonnet.
    QTest::newRow("opus wins over sonnet") << u"opus-sonnet"_qs << 1e6 << 0.0 << 30.0;
}

void DashboardStatsTest::directPrice()
{
    QFETCH(QString, model);
    QFETCH(double, tokens);
    QFETCH(double, spend);
    QFETCH(double, estimate);
    // QCOMPARE allows doubles a tiny relative error, so products such as 1e6 times a rate need not
    // match to the last bit. An expected 0 must be met exactly.
    QCOMPARE(estimateDirectPrice(model, tokens, spend), estimate);
}

void DashboardStatsTest::liveFigures()
{
    // The window is 20 seconds long, so the per-second figures below are the totals divided by 20:
    // 4000 gives 200, 600 gives 30 and 1400 gives 70.
    LiveRates live = liveWith(1000, 20, true);
    // All tokens, of which output and uncached (input not served from cache, plus output).
    live.totals.all = totals(4000, 0.5, 600, 1400);
    // This total is spread over five minutes, not over the window: 30000 tokens in 300 seconds
    // give 100 per second.
    live.five = totals(30000, 3);
    const QJsonObject object = dashboardLive(live, 995, u"LiteLLM · proxy · polled 5s ago"_qs);
    QCOMPARE(object.value(u"tokPerSec"_qs).toDouble(), 200.0);
    QCOMPARE(object.value(u"outPerSec"_qs).toDouble(), 30.0);
    QCOMPARE(object.value(u"uncachedPerSec"_qs).toDouble(), 70.0);
    QCOMPARE(object.value(u"fiveMinTokPerSec"_qs).toDouble(), 100.0);
    // 0.5 dollars in 20 seconds make 90 an hour; the 3 dollars in 300 seconds on the next line
    // make 36.
    QCOMPARE(object.value(u"perHour"_qs).toDouble(), 90.0);
    QCOMPARE(object.value(u"fivePerHour"_qs).toDouble(), 36.0);
    // The fallback passed to toBool is the opposite of the expected value, here and on the next
    // line, so a missing member fails the check instead of passing by default.
    QCOMPARE(object.value(u"offline"_qs).toBool(true), false);
    QCOMPARE(object.value(u"proxyAnswering"_qs).toBool(false), true);
    QCOMPARE(object.value(u"lastSuccess"_qs).toDouble(), 995.0);
    QCOMPARE(object.value(u"statusText"_qs).toString(), u"LiteLLM · proxy · polled 5s ago"_qs);
    // The ten members are the ones compared above. A new member of the live object has to be added
    // here as well.
    QCOMPARE(object.size(), 10);
}

void DashboardStatsTest::offline_data()
{
    // Two conditions are kept apart. The proxy counts as answering while its last success is at
    // most 10 seconds old; the display is offline when it is not answering or when there are no
    // recent logs.
    QTest::addColumn<bool>("recentLogs");
    QTest::addColumn<std::optional<Instant>>("lastSuccess");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("answering");
    QTest::newRow("recent logs, polled just now") << true << std::optional<Instant>(1000) << false << true;
    // The limit is inclusive: an age of exactly 10 seconds still counts as answering, while 11
    // seconds in the next row does not.
    QTest::newRow("polled 10 s before") << true << std::optional<Instant>(990) << false << true;
    QTest::newRow("polled 11 s before") << true << std::optional<Instant>(989) << true << false;
    QTest::newRow("never polled") << true << std::optional<Instant>() << true << false;
    // The one combination in which the two flags are both true: the poll succeeded, yet there are
    // no recent logs to compute live figures from.
    QTest::newRow("no recent logs although the proxy answers")
        << false << std::optional<Instant>(1000) << true << true;
    QTest::newRow("no recent logs, polled 11 s before")
        << false << std::optional<Instant>(989) << true << false;
}

void DashboardStatsTest::offline()
{
    QFETCH(bool, recentLogs);
    QFETCH(std::optional<Instant>, lastSuccess);
    LiveRates live = liveWith(1000, 20, recentLogs);
    // Money is spent in both totals, so the zero rates checked at the end for missing logs come
    // from the flag and not from empty totals.
    live.totals.all = totals(100, 1);
    live.five = totals(100, 1);
    const QJsonObject object = dashboardLive(live, lastSuccess, {});
    QTEST(object.value(u"offline"_qs).toBool(), "offline");
    QTEST(object.value(u"proxyAnswering"_qs).toBool(), "answering");
    // The page shows when the proxy last answered; before any answer there is no time to show.
    if (lastSuccess)
        QCOMPARE(object.value(u"lastSuccess"_qs).toDouble(), *lastSuccess);
    else
        QVERIFY(object.value(u"lastSuccess"_qs).isNull());
    if (!recentLogs) {
        // The fallback of -1 tells a missing member from one that is really 0.
        QCOMPARE(object.value(u"perHour"_qs).toDouble(-1), 0.0);
        QCOMPARE(object.value(u"fivePerHour"_qs).toDouble(-1), 0.0);
    }
}

void DashboardStatsTest::liveAppsMostTokensFirst()
{
    LiveRates live = liveWith(1000, 20, true);
    // Inserted neither in rising nor in falling order of tokens, so the expected order of 5000,
    // 900, 100 has to come from sorting.
    live.totals.groups.insert(u"small"_qs, totals(100, 0.01));
    live.totals.groups.insert(u"big"_qs, totals(5000, 0.2));
    live.totals.groups.insert(u"Café ⚡"_qs, totals(900, 0.05));
    const QJsonArray apps = dashboardLiveApps(live);
    QCOMPARE(apps.size(), 3);
    // The whole object is compared, so an extra member would fail too. The rate is 5000 tokens
    // over the 20-second window, which is 250.
    QCOMPARE(apps.at(0).toObject(),
             (QJsonObject{
                 {u"name"_qs, u"big"_qs}, {u"tokens"_qs, 5000}, {u"spend"_qs, 0.2}, {u"tokPerSec"_qs, 250}}));
    QCOMPARE(apps.at(1).toObject().value(u"name"_qs).toString(), u"Café ⚡"_qs);
    QCOMPARE(apps.at(2).toObject().value(u"name"_qs).toString(), u"small"_qs);
    QVERIFY(dashboardLiveApps(liveWith(1000, 20, false)).isEmpty());
}

void DashboardStatsTest::documentIsCompactWithSortedKeys()
{
    const QJsonObject document{
        {u"ranges"_qs, QJsonObject{{u"b"_qs, 1}, {u"a"_qs, 0.1}}},
        {u"live"_qs, QJsonObject{{u"statusText"_qs, u"⚠︎ \"x\""_qs}, {u"offline"_qs, true}}},
        {u"liveApps"_qs, QJsonArray{}},
    };
    const QByteArray bytes = statsDocumentBytes(document);
    // Bytes are compared, not parsed values, which pins the key order, the absence of white space
    // and the escaping: quotes get a backslash, while other characters such as the warning sign
    // stay as plain UTF-8.
    QCOMPARE(bytes, u"{\"live\":{\"offline\":true,\"statusText\":\"⚠︎ \\\"x\\\"\"},\"liveApps\":[],"
                    "\"ranges\":{\"a\":0.1,\"b\":1}}"_qs.toUtf8());
    // Reading the bytes back must give the same object, so nothing is lost in writing.
    QCOMPARE(QJsonDocument::fromJson(bytes).object(), document);
}

void DashboardStatsTest::nonFiniteNumberGivesEmptyDocument_data()
{
    // JSON has no notation for these three values, so a document that holds one cannot be written
    // faithfully.
    QTest::addColumn<double>("number");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
}

void DashboardStatsTest::nonFiniteNumberGivesEmptyDocument()
{
    QFETCH(double, number);
    // The bad number sits deep inside, in an object in an array two objects down, so the check has
    // to descend through both kinds of container. The valid live part is given up with it, since
    // the result is the empty object and not a partial document.
    const QJsonObject nested{
        {u"live"_qs, QJsonObject{{u"perHour"_qs, 1}}},
        {u"ranges"_qs,
         QJsonObject{
             {u"1 Day"_qs, QJsonObject{{u"daily"_qs, QJsonArray{QJsonObject{{u"tokens"_qs, number}}}}}}}},
    };
    QCOMPARE(statsDocumentBytes(nested), QByteArray("{}"));
    // Rate window of no length: the rates cannot be written.
    LiveRates live = liveWith(1000, 0, true);
    // Dividing by a span of 0 gives no finite rate, and that one figure is enough to empty the
    // document.
    QCOMPARE(statsDocumentBytes(QJsonObject{{u"live"_qs, dashboardLive(live, 1000, {})}}), QByteArray("{}"));
}

void DashboardStatsTest::rangeHoldsOneEntryPerDay_data()
{
    QTest::addColumn<int>("dayCount");
    QTest::addColumn<QString>("first");
    // The range includes today, so it starts dayCount - 1 days back. For 7 days up to 5 March 2026
    // that is 27 February: two days in February, which has 28 that year, and five in March.
    QTest::newRow("1 Day: today alone") << 1 << u"2026-03-05"_qs;
    QTest::newRow("1 Week") << 7 << u"2026-02-27"_qs;
    QTest::newRow("1 Month, across the end of February") << 30 << u"2026-02-04"_qs;
    QTest::newRow("1 Year") << 365 << u"2025-03-06"_qs;
}

void DashboardStatsTest::rangeHoldsOneEntryPerDay()
{
    QFETCH(int, dayCount);
    QFETCH(QString, first);
    // The history is empty, so the entries come from the calendar alone and not from recorded
    // days.
    const QList<QString> keys = dates(dashboardRangeStats({}, dayCount, afternoonOf(2026, 3, 5), {}, {}));
    QCOMPARE(keys.size(), dayCount);
    QCOMPARE(keys.first(), first);
    QCOMPARE(keys.last(), u"2026-03-05"_qs);
    // Sorting alone would let a repeated day through. With the count, the first and last day and
    // the order, distinct keys mean that each day of the range appears exactly once.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), dayCount);
    // Dates written as year-month-day sort as text in the same order as in time.
    QVERIFY(std::is_sorted(keys.begin(), keys.end()));
}

void DashboardStatsTest::rangeSumsItsDaysOnly()
{
    DayMap days;
    // The arguments are tokens, output tokens, spend and requests. The two days outside the week
    // carry large figures, so counting either by mistake would show in every sum.
    days.insert(u"2026-02-26"_qs, DayRec(1e6, 1e5, 10, 100)); // the day before the week
    days.insert(u"2026-02-27"_qs, DayRec(2000, 500, 0.5, 4));
    days.insert(u"2026-03-05"_qs, DayRec(3000, 700, 1.25, 6));
    days.insert(u"2026-03-06"_qs, DayRec(1e6, 1e5, 10, 100)); // ahead of our clock
    const QJsonObject week = dashboardRangeStats(days, 7, afternoonOf(2026, 3, 5), {}, {});
    // 2000 and 3000 from the two days inside the week; the other sums are built the same way, such
    // as 0.5 + 1.25 for the spend.
    QCOMPARE(week.value(u"tokens"_qs).toDouble(), 5000.0);
    QCOMPARE(week.value(u"completion"_qs).toDouble(), 1200.0);
    QCOMPARE(week.value(u"spend"_qs).toDouble(), 1.75);
    QCOMPARE(week.value(u"requests"_qs).toDouble(), 10.0);
    const QJsonArray daily = week.value(u"daily"_qs).toArray();
    QCOMPARE(
        daily.at(0).toObject(),
        (QJsonObject{
            {u"date"_qs, u"2026-02-27"_qs}, {u"tokens"_qs, 2000}, {u"spend"_qs, 0.5}, {u"requests"_qs, 4}}));
    // Counting from 27 February at index 0, index 3 is 2 March. It has no record and still gets an
    // entry, filled with zeros.
    QCOMPARE(daily.at(3).toObject(),
             (QJsonObject{
                 {u"date"_qs, u"2026-03-02"_qs}, {u"tokens"_qs, 0}, {u"spend"_qs, 0}, {u"requests"_qs, 0}}));
    QCOMPARE(daily.at(6).toObject().value(u"tokens"_qs).toDouble(), 3000.0);
}

void DashboardStatsTest::modelFigures_data()
{
    // The estimate follows the directPrice rules, the savings are the estimate minus the spend,
    // and the share is the part of the range's tokens, or of its spend for a model without tokens.
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("tokens");
    QTest::addColumn<double>("spend");
    QTest::addColumn<double>("directEstimate");
    QTest::addColumn<double>("savings");
    QTest::addColumn<double>("sharePct");
    // The range holds 4,000,000 tokens and 10 dollars.
    QTest::newRow("opus below list price")
        << u"anthropic/claude-opus-4"_qs << 2e6 << 5.0 << 60.0 << 55.0 << 50.0;
    // The list price of 3 is raised to the 4 billed, which leaves savings of 0. The share is 1
    // million of 4 million tokens, 25 percent.
    QTest::newRow("billed above list price") << u"mystery-model"_qs << 1e6 << 4.0 << 4.0 << 0.0 << 25.0;
    QTest::newRow("nothing used") << u"claude-sonnet-4"_qs << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    // Without tokens the list price is 0 and is raised to the 2.5 billed. The share is 2.5 of 10
    // dollars.
    QTest::newRow("spend without tokens: share by money")
        << u"image-model"_qs << 0.0 << 2.5 << 2.5 << 0.0 << 25.0;
}

void DashboardStatsTest::modelFigures()
{
    QFETCH(QString, name);
    QFETCH(double, tokens);
    QFETCH(double, spend);
    DayMap days;
    // The shares are measured against this day's totals, not against the sum of the model lines;
    // otherwise the single model would come out at 100 percent.
    days.insert(u"2026-03-05"_qs, DayRec(4e6, 1e6, 10, 50));
    const QJsonObject range =
        dashboardRangeStats(days, 1, afternoonOf(2026, 3, 5), {}, {{name, tokens, spend}});
    const QJsonObject model = range.value(u"models"_qs).toArray().at(0).toObject();
    QCOMPARE(model.value(u"name"_qs).toString(), name);
    QCOMPARE(model.value(u"tokens"_qs).toDouble(), tokens);
    QCOMPARE(model.value(u"spend"_qs).toDouble(), spend);
    QTEST(model.value(u"directEstimate"_qs).toDouble(), "directEstimate");
    QTEST(model.value(u"savings"_qs).toDouble(), "savings");
    QTEST(model.value(u"sharePct"_qs).toDouble(), "sharePct");
}

void DashboardStatsTest::rangeSavings()
{
    DayMap days;
    days.insert(u"2026-03-05"_qs, DayRec(3e6, 1e6, 9, 50));
    // The estimates are 60 for opus and 4 for the other model, whose list price of 3 is raised to
    // its spend. That makes the 64 below, and taking off the 5 + 4 actually spent leaves savings
    // of 55.
    const QList<RangeLine> models{{u"claude-opus-4"_qs, 2e6, 5}, {u"mystery-model"_qs, 1e6, 4}};
    const QJsonObject range = dashboardRangeStats(days, 1, afternoonOf(2026, 3, 5), {}, models);
    QCOMPARE(range.value(u"directListPrice"_qs).toDouble(), 64.0);
    QCOMPARE(range.value(u"savings"_qs).toDouble(), 55.0);
    QCOMPARE(range.value(u"savingsPct"_qs).toDouble(), 55.0 / 64.0 * 100);
    QCOMPARE(range.value(u"models"_qs).toArray().at(1).toObject().value(u"name"_qs).toString(),
             u"mystery-model"_qs);

    QCOMPARE(range.value(u"modelSpend"_qs).toDouble(), 9.0);
    // No scope text was passed, and the member is then null.
    QVERIFY(range.value(u"modelScope"_qs).isNull());

    // The list price is weighed against what the same models cost, not
    // against a day the models cover only part of; what they cover is said.
    days[u"2026-03-05"_qs].spend = 900;
    // The last two arguments are the scope texts for sources and for models. Just the second is
    // given, so sourceScope must stay null. Had the day's 900 been used as the cost, the savings
    // could not remain 55.
    const QJsonObject part =
        dashboardRangeStats(days, 1, afternoonOf(2026, 3, 5), {}, models, {}, u"since 14:02, seen live"_qs);
    QCOMPARE(part.value(u"savings"_qs).toDouble(), 55.0);
    QCOMPARE(part.value(u"modelSpend"_qs).toDouble(), 9.0);
    QCOMPARE(part.value(u"spend"_qs).toDouble(), 900.0);
    QCOMPARE(part.value(u"modelScope"_qs).toString(), u"since 14:02, seen live"_qs);
    QVERIFY(part.value(u"sourceScope"_qs).isNull());

    // The proxy billed more than list price: no savings, never negative ones.
    const QList<RangeLine> dearerModels{{u"claude-opus-4"_qs, 2e6, 70}, {u"mystery-model"_qs, 1e6, 30}};
    // The estimates of 60 and 3 are raised to the 70 and 30 billed, so the list price equals the
    // cost of 100 and both savings figures are 0.
    const QJsonObject dearer = dashboardRangeStats(days, 1, afternoonOf(2026, 3, 5), {}, dearerModels);
    QCOMPARE(dearer.value(u"savings"_qs).toDouble(-1), 0.0);
    QCOMPARE(dearer.value(u"savingsPct"_qs).toDouble(-1), 0.0);
}

void DashboardStatsTest::appShares()
{
    DayMap days;
    // The shares are taken from these 8000 tokens: 6000 make 75 percent and 2000 make 25.
    days.insert(u"2026-03-04"_qs, DayRec(8000, 0, 2, 10));
    const QList<RangeLine> sources{{u"claude-code"_qs, 6000, 1.5}, {u"other"_qs, 2000, 0.5}};
    const QJsonArray apps =
        dashboardRangeStats(days, 7, afternoonOf(2026, 3, 5), sources, {}).value(u"apps"_qs).toArray();
    QCOMPARE(apps.size(), 2);
    QCOMPARE(apps.at(0).toObject(), (QJsonObject{{u"name"_qs, u"claude-code"_qs},
                                                 {u"tokens"_qs, 6000},
                                                 {u"spend"_qs, 1.5},
                                                 {u"sharePct"_qs, 75}}));
    QCOMPARE(apps.at(1).toObject().value(u"sharePct"_qs).toDouble(), 25.0);
    // No tokens in the range: no share.
    const QJsonArray none =
        dashboardRangeStats({}, 7, afternoonOf(2026, 3, 5), sources, {}).value(u"apps"_qs).toArray();
    // The sources still have tokens and spend, but the range's totals are 0, so the share is set
    // to 0 instead of dividing by them.
    QCOMPARE(none.at(0).toObject().value(u"sharePct"_qs).toDouble(-1), 0.0);
}

void DashboardStatsTest::emptyHistoryAndNoTraffic()
{
    const Instant now = afternoonOf(2026, 3, 5);
    const LiveRates live = liveWith(now, 20, false);
    QList<DashboardRange> ranges;
    const QList<std::pair<QString, int>> spans{
        {u"1 Day"_qs, 1}, {u"1 Week"_qs, 7}, {u"1 Month"_qs, 30}, {u"1 Year"_qs, 365}};
    for (const auto &[key, dayCount] : spans)
        ranges.append({key, dashboardRangeStats({}, dayCount, now, {}, {})});
    // The last poll was one second ago while there are no recent logs, so the live part below is
    // offline although proxyAnswering is true.
    const QByteArray bytes = dashboardStatsJSON(live, now - 1, u"Connecting to LiteLLM…"_qs, ranges);

    QJsonParseError error;
    const QJsonObject document = QJsonDocument::fromJson(bytes, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // QJsonObject returns its keys sorted, so the comparison does not depend on the order of
    // writing. No budgets were passed, and that member must be absent, while coverage is present
    // as null.
    QCOMPARE(document.keys(), (QStringList{u"coverage"_qs, u"live"_qs, u"liveApps"_qs, u"ranges"_qs}));
    QVERIFY(document.value(u"coverage"_qs).isNull());
    const QJsonObject liveObject = document.value(u"live"_qs).toObject();
    QCOMPARE(liveObject.value(u"offline"_qs).toBool(), true);
    QCOMPARE(liveObject.value(u"perHour"_qs).toDouble(-1), 0.0);
    QCOMPARE(document.value(u"liveApps"_qs).toArray(), QJsonArray());
    const QJsonObject rangeObjects = document.value(u"ranges"_qs).toObject();
    QCOMPARE(rangeObjects.size(), 4);
    // Each range is looked up by its key, because the keys in the document are in text order and
    // not in the order they were appended.
    for (const auto &[key, dayCount] : spans) {
        const QJsonObject range = rangeObjects.value(key).toObject();
        QCOMPARE(range.value(u"daily"_qs).toArray().size(), dayCount);
        for (const QJsonValue &day : range.value(u"daily"_qs).toArray())
            QCOMPARE(day.toObject().value(u"tokens"_qs).toDouble(-1), 0.0);
        QCOMPARE(range.value(u"apps"_qs).toArray(), QJsonArray());
        QCOMPARE(range.value(u"models"_qs).toArray(), QJsonArray());
        for (const char *zero : {"tokens", "spend", "directListPrice", "savings", "savingsPct"})
            QCOMPARE(range.value(QLatin1StringView(zero)).toDouble(-1), 0.0);
    }
    // Keys sorted, no white space, zeros as plain integers.
    QVERIFY(bytes.startsWith("{\"coverage\":null,\"live\":{\"fiveMinTokPerSec\":0,\"fivePerHour\":0,"
                             "\"lastSuccess\":"));
    // These fragments are matched on the raw bytes because parsing would hide differences in
    // number format and key order. They leave out the time of the last success and the status
    // text.
    QVERIFY(bytes.contains(",\"offline\":true,\"outPerSec\":0,\"perHour\":0,\"proxyAnswering\":true,"));
    QVERIFY(bytes.contains(",\"tokPerSec\":0,\"uncachedPerSec\":0}"));
    QVERIFY(bytes.contains(
        "\"ranges\":{\"1 Day\":{\"apps\":[],\"completion\":0,\"daily\":[{\"date\":\"2026-03-05\","
        "\"requests\":0,\"spend\":0,\"tokens\":0}],\"directListPrice\":0,"));
    QVERIFY(!bytes.contains('\n'));
    // Looks for a space after a key's colon, and the next line for one after a comma. Spaces
    // inside strings, as in the key 1 Day, are allowed.
    QVERIFY(!bytes.contains("\": "));
    QVERIFY(!bytes.contains(", \""));
}

void DashboardStatsTest::budgetsMember_data()
{
    QTest::addColumn<QList<BudgetStatus>>("budgets");
    QTest::addColumn<QJsonArray>("expected");
    QTest::newRow("none set: no member") << QList<BudgetStatus>{} << QJsonArray();
    // The percentages are relative to the budget: 51 of 60 is 85 and 66 of 60 is 110, so a
    // projection above the budget is not capped at 100.
    QTest::newRow("the day, nearly spent")
        << QList<BudgetStatus>{{BudgetPeriod::day, 60, 51, 66, BudgetLevel::critical}}
        << QJsonArray{QJsonObject{{u"period"_qs, u"day"_qs},
                                  {u"budget"_qs, 60},
                                  {u"spent"_qs, 51},
                                  {u"projected"_qs, 66},
                                  {u"spentPct"_qs, 85},
                                  {u"projectedPct"_qs, 110},
                                  {u"level"_qs, u"critical"_qs}}};
    QTest::newRow("both, the day first")
        << QList<BudgetStatus>{{BudgetPeriod::day, 100, 10, 20, BudgetLevel::normal},
                               {BudgetPeriod::month, 1000, 400, 880, BudgetLevel::warning}}
        << QJsonArray{QJsonObject{{u"period"_qs, u"day"_qs},
                                  {u"budget"_qs, 100},
                                  {u"spent"_qs, 10},
                                  {u"projected"_qs, 20},
                                  {u"spentPct"_qs, 10},
                                  {u"projectedPct"_qs, 20},
                                  {u"level"_qs, u"normal"_qs}},
                      QJsonObject{{u"period"_qs, u"month"_qs},
                                  {u"budget"_qs, 1000},
                                  {u"spent"_qs, 400},
                                  {u"projected"_qs, 880},
                                  {u"spentPct"_qs, 40},
                                  {u"projectedPct"_qs, 88},
                                  {u"level"_qs, u"warning"_qs}}};
}

void DashboardStatsTest::budgetsMember()
{
    QFETCH(QList<BudgetStatus>, budgets);
    QFETCH(QJsonArray, expected);
    const Instant now = afternoonOf(2026, 3, 5);
    const LiveRates live = liveWith(now, 20, false);
    const QList<DashboardRange> ranges{{u"1 Day"_qs, dashboardRangeStats({}, 1, now, {}, {})}};
    // Built without the budgets argument, as the reference for the comparison below.
    const QByteArray without = dashboardStatsJSON(live, now - 1, u"status"_qs, ranges);
    const QJsonObject document =
        QJsonDocument::fromJson(dashboardStatsJSON(live, now - 1, u"status"_qs, ranges, budgets)).object();
    QCOMPARE(document.value(u"budgets"_qs).toArray(), expected);
    // The other members are the same as without budgets.
    QJsonObject others = document;
    // Removing a key that is absent does nothing, so the row without budgets passes through here
    // unchanged.
    others.remove(u"budgets"_qs);
    QCOMPARE(others, QJsonDocument::fromJson(without).object());
    // The array comparison above cannot tell a missing member from an empty array, as both read as
    // an empty array. This check can.
    QCOMPARE(document.contains(u"budgets"_qs), !budgets.isEmpty());
}

void DashboardStatsTest::coverageMember_data()
{
    QTest::addColumn<std::optional<QString>>("note");
    QTest::addColumn<QByteArray>("member");
    // Unlike budgets, the member is written even when there is nothing to say, with null as its
    // value.
    QTest::newRow("the figures agree: null") << std::optional<QString>() << QByteArray("\"coverage\":null");
    QTest::newRow("the note's text") << std::optional(u"Live figures include \"teams\" — and more"_qs)
                                     << QByteArray(
                                            "\"coverage\":\"Live figures include \\\"teams\\\" — and more\"");
}

void DashboardStatsTest::coverageMember()
{
    QFETCH(std::optional<QString>, note);
    QFETCH(QByteArray, member);
    const Instant now = afternoonOf(2026, 3, 5);
    const LiveRates live = liveWith(now, 20, false);
    const QList<DashboardRange> ranges{{u"1 Day"_qs, dashboardRangeStats({}, 1, now, {}, {})}};
    const QList<BudgetStatus> budgets{{BudgetPeriod::day, 60, 51, 66, BudgetLevel::critical}};
    const QByteArray bytes = dashboardStatsJSON(live, now - 1, u"status"_qs, ranges, budgets, note);
    // The raw bytes show null and the escaped quotes as written; on failure the whole document is
    // printed.
    QVERIFY2(bytes.contains(member), bytes.constData());
    const QJsonObject document = QJsonDocument::fromJson(bytes).object();
    if (note)
        QCOMPARE(document.value(u"coverage"_qs).toString(), *note);
    else
        QVERIFY(document.value(u"coverage"_qs).isNull());
    // The rest of the document does not depend on the note.
    QJsonObject others = document;
    others.remove(u"coverage"_qs);
    QJsonObject without =
        QJsonDocument::fromJson(dashboardStatsJSON(live, now - 1, u"status"_qs, ranges, budgets)).object();
    // The reference was built without a note and so holds coverage as null. It has to be removed
    // from both sides before they can be compared.
    without.remove(u"coverage"_qs);
    QCOMPARE(others, without);
}

// Generates a main function that runs the test slots without creating an application object. The
// moc file is included after it because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_APPLESS_MAIN(DashboardStatsTest)
#include "tst_dashboardstats.moc"
