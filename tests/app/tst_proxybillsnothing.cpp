// SPDX-License-Identifier: MIT
#include "app/proxybillsnothing.h"
#include "history/daykey.h"

#include <QTest>

namespace {

constexpr Instant now = 1'765'000'000; // 2025-12-06 05:46:40 UTC

// days[i] is the day i days before today: tokens and spend.
DayMap week(int dayCount, double tokensEach, double spendEach)
{
    // Day 0 is today, so the keys run without a gap: a count of 6 covers today and the five days
    // before it.
    DayMap days;
    for (int i = 0; i < dayCount; ++i)
        days.insert(DayKey::dayKey(now - i * DayKey::secondsPerDay), DayRec(tokensEach, 0, spendEach, 10));
    return days;
}

} // namespace

// Feeds one table of histories to proxyBillsNothing. The answer is true for enough recent days of
// use without real spend, backed by a recent and successful fetch; each refused row breaks one of
// these conditions.
class ProxyBillsNothingTest : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
};

void ProxyBillsNothingTest::rule_data()
{
    QTest::addColumn<DayMap>("days");
    QTest::addColumn<double>("fetchedAgo"); // negative: never fetched
    QTest::addColumn<bool>("fetchFailed");
    QTest::addColumn<bool>("billsNothing");

    QTest::newRow("a free busy week") << week(7, 200'000, 0) << 60.0 << false << true;
    QTest::newRow("six days are not enough") << week(6, 500'000, 0) << 60.0 << false << false;
    // Seven days at 0.0015 add up to 0.0105, just over a cent.
    QTest::newRow("a cent of spend") << week(7, 200'000, 0.0015) << 60.0 << false << false;
    QTest::newRow("a quiet week") << week(7, 100'000, 0) << 60.0 << false << false;
    QTest::newRow("fetched ten minutes ago") << week(7, 200'000, 0) << 600.0 << false << false;
    QTest::newRow("never fetched") << week(7, 200'000, 0) << -1.0 << false << false;
    QTest::newRow("last fetch failed") << week(7, 200'000, 0) << 60.0 << true << false;

    // Today and the five days before, then a record seven days back. The day between is missing,
    // so only six fall within the week, although the 1.7 million tokens in all beat the 1.4
    // million of the first row.
    DayMap older = week(6, 200'000, 0);
    older.insert(DayKey::dayKey(now - 7 * DayKey::secondsPerDay), DayRec(500'000, 0, 0, 1));
    QTest::newRow("the eighth day back does not count") << older << 60.0 << false << false;
    // If the bad key were counted, its spend of 5 would turn the answer to false.
    DayMap junk = week(7, 200'000, 0);
    junk.insert(QStringLiteral("not-a-day"), DayRec(1e9, 0, 5, 1));
    QTest::newRow("keys that are not days are skipped") << junk << 60.0 << false << true;
}

void ProxyBillsNothingTest::rule()
{
    QFETCH(DayMap, days);
    QFETCH(double, fetchedAgo);
    QFETCH(bool, fetchFailed);
    QFETCH(bool, billsNothing);
    const std::optional<Instant> lastFetched =
        fetchedAgo < 0 ? std::nullopt : std::optional(now - fetchedAgo);
    QCOMPARE(proxyBillsNothing(days, lastFetched, fetchFailed, now), billsNothing);
}

QTEST_GUILESS_MAIN(ProxyBillsNothingTest)
#include "tst_proxybillsnothing.moc"
