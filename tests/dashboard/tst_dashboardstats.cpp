#include "dashboard/dashboardstats.h"
#include "dashboard/directprice.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

namespace {

// A rate window with recent logs: it ends at now and spans span seconds.
LiveRates liveWith(Instant now, double span, bool recentLogs)
{
    LiveRates live;
    live.window.now = now;
    live.window.end = now;
    live.window.span = span;
    live.window.hasRecentLogs = recentLogs;
    return live;
}

Totals totals(double tokens, double spend)
{
    Totals result;
    result.tokens = tokens;
    result.spend = spend;
    return result;
}

} // namespace

class DashboardStatsTest : public QObject
{
    Q_OBJECT

private slots:
    void directPrice_data();
    void directPrice();
    void liveFigures();
    void offline_data();
    void offline();
    void liveAppsMostTokensFirst();
    void documentIsCompactWithSortedKeys();
    void nonFiniteNumberGivesEmptyDocument_data();
    void nonFiniteNumberGivesEmptyDocument();
};

void DashboardStatsTest::directPrice_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("tokens");
    QTest::addColumn<double>("spend");
    QTest::addColumn<double>("estimate");
    QTest::newRow("opus, billed below list") << u"anthropic/claude-opus-4"_qs << 2e6 << 5.0 << 60.0;
    QTest::newRow("no rule, billed above list") << u"mystery-model"_qs << 1e6 << 4.0 << 4.0;
    QTest::newRow("no rule, below list") << u"mystery-model"_qs << 1e6 << 2.0 << 3.0;
    QTest::newRow("nothing at all") << u"claude-sonnet-4"_qs << 0.0 << 0.0 << 0.0;
    QTest::newRow("spend equal to the estimate") << u"claude-sonnet-4"_qs << 1e6 << 6.0 << 6.0;
    QTest::newRow("free: the estimate") << u"claude-haiku"_qs << 2e6 << 0.0 << 3.0;
    QTest::newRow("name in capitals") << u"Claude-OPUS"_qs << 1e6 << 0.0 << 30.0;
    QTest::newRow("gpt-4o-mini before gpt-4o") << u"openai/gpt-4o-mini"_qs << 1e6 << 0.0 << 0.3;
    QTest::newRow("gpt-4o") << u"gpt-4o-2024-08-06"_qs << 1e6 << 0.0 << 5.0;
    QTest::newRow("gpt-5") << u"gpt-5"_qs << 1e6 << 0.0 << 10.0;
    QTest::newRow("o1") << u"o1-preview"_qs << 1e6 << 0.0 << 15.0;
    QTest::newRow("o3") << u"o3-mini"_qs << 1e6 << 0.0 << 15.0;
    QTest::newRow("gemini pro") << u"gemini-2.5-pro"_qs << 1e6 << 0.0 << 3.5;
    QTest::newRow("gemini flash") << u"gemini-2.0-flash"_qs << 1e6 << 0.0 << 0.3;
    QTest::newRow("gemini alone") << u"gemini-ultra"_qs << 1e6 << 0.0 << 3.0;
    QTest::newRow("deepseek") << u"deepseek-chat"_qs << 1e6 << 0.0 << 0.8;
    QTest::newRow("opus wins over sonnet") << u"opus-sonnet"_qs << 1e6 << 0.0 << 30.0;
}

void DashboardStatsTest::directPrice()
{
    QFETCH(QString, model);
    QFETCH(double, tokens);
    QFETCH(double, spend);
    QFETCH(double, estimate);
    QCOMPARE(estimateDirectPrice(model, tokens, spend), estimate);
}

void DashboardStatsTest::liveFigures()
{
    LiveRates live = liveWith(1000, 20, true);
    live.totals.all = totals(4000, 0.5);
    live.five = totals(30000, 3);
    const QJsonObject object = dashboardLive(live, 995, u"LiteLLM · proxy · polled 5s ago"_qs);
    QCOMPARE(object.value(u"tokPerSec"_qs).toDouble(), 200.0);
    QCOMPARE(object.value(u"fiveMinTokPerSec"_qs).toDouble(), 100.0);
    QCOMPARE(object.value(u"perHour"_qs).toDouble(), 90.0);
    QCOMPARE(object.value(u"fivePerHour"_qs).toDouble(), 36.0);
    QCOMPARE(object.value(u"offline"_qs).toBool(true), false);
    QCOMPARE(object.value(u"statusText"_qs).toString(), u"LiteLLM · proxy · polled 5s ago"_qs);
    QCOMPARE(object.size(), 6);
}

void DashboardStatsTest::offline_data()
{
    QTest::addColumn<bool>("recentLogs");
    QTest::addColumn<std::optional<Instant>>("lastSuccess");
    QTest::addColumn<bool>("offline");
    QTest::newRow("recent logs, polled just now") << true << std::optional<Instant>(1000) << false;
    QTest::newRow("polled 10 s before") << true << std::optional<Instant>(990) << false;
    QTest::newRow("polled 11 s before") << true << std::optional<Instant>(989) << true;
    QTest::newRow("never polled") << true << std::optional<Instant>() << true;
    QTest::newRow("no recent logs although the proxy answers")
        << false << std::optional<Instant>(1000) << true;
}

void DashboardStatsTest::offline()
{
    QFETCH(bool, recentLogs);
    QFETCH(std::optional<Instant>, lastSuccess);
    LiveRates live = liveWith(1000, 20, recentLogs);
    live.totals.all = totals(100, 1);
    live.five = totals(100, 1);
    const QJsonObject object = dashboardLive(live, lastSuccess, {});
    QTEST(object.value(u"offline"_qs).toBool(), "offline");
    if (!recentLogs) {
        QCOMPARE(object.value(u"perHour"_qs).toDouble(-1), 0.0);
        QCOMPARE(object.value(u"fivePerHour"_qs).toDouble(-1), 0.0);
    }
}

void DashboardStatsTest::liveAppsMostTokensFirst()
{
    LiveRates live = liveWith(1000, 20, true);
    live.totals.groups.insert(u"small"_qs, totals(100, 0.01));
    live.totals.groups.insert(u"big"_qs, totals(5000, 0.2));
    live.totals.groups.insert(u"Café ⚡"_qs, totals(900, 0.05));
    const QJsonArray apps = dashboardLiveApps(live);
    QCOMPARE(apps.size(), 3);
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
    QCOMPARE(bytes, u"{\"live\":{\"offline\":true,\"statusText\":\"⚠︎ \\\"x\\\"\"},\"liveApps\":[],"
                    "\"ranges\":{\"a\":0.1,\"b\":1}}"_qs.toUtf8());
    QCOMPARE(QJsonDocument::fromJson(bytes).object(), document);
}

void DashboardStatsTest::nonFiniteNumberGivesEmptyDocument_data()
{
    QTest::addColumn<double>("number");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
}

void DashboardStatsTest::nonFiniteNumberGivesEmptyDocument()
{
    QFETCH(double, number);
    const QJsonObject nested{
        {u"live"_qs, QJsonObject{{u"perHour"_qs, 1}}},
        {u"ranges"_qs,
         QJsonObject{
             {u"1 Day"_qs, QJsonObject{{u"daily"_qs, QJsonArray{QJsonObject{{u"tokens"_qs, number}}}}}}}},
    };
    QCOMPARE(statsDocumentBytes(nested), QByteArray("{}"));
    // Rate window of no length: the rates cannot be written.
    LiveRates live = liveWith(1000, 0, true);
    QCOMPARE(statsDocumentBytes(QJsonObject{{u"live"_qs, dashboardLive(live, 1000, {})}}), QByteArray("{}"));
}

QTEST_APPLESS_MAIN(DashboardStatsTest)
#include "tst_dashboardstats.moc"
