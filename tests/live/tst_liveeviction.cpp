// SPDX-License-Identifier: MIT
#include "live/evictor.h"
#include "live/livestore.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr double now = 1'765'000'000.0;

SpendRow row(int index, double end, double completion = 10)
{
    return SpendRow{QStringLiteral("r%1").arg(index), Req{end - 1, end, end - 1, 10, completion, 0, 0.01,
                                                          QStringLiteral("s"), QStringLiteral("m")}};
}

} // namespace

class LiveEvictionTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheLatestAndWhatChanged();
    void dropsOnlyPastTheHour();
    void evictedThenReadAgainIsCreditedOnce();
    void keepsTheRecentMinutesOverTheCap();
    void countsKnownStartsAsTheProxyCountsItsWindow();
};

void LiveEvictionTest::keepsTheLatestAndWhatChanged()
{
    LiveStore store;
    QList<SpendRow> rows;
    for (int i = 0; i < 25'000; ++i)
        rows.append(row(i, now - 3000 + i * 0.1)); // all within the hour, r0 the oldest
    store.ingest(rows, now, {});

    Evictor evictor(store);
    QSignalSpy finished(&evictor, &Evictor::finished);
    evictor.start(now);
    // Both happen after the snapshot was taken: the scan cannot know them.
    store.ingest({row(7, now - 3000 + 0.7, 99)}, now, {});
    store.ingest({row(30'000, now - 3500)}, now, {});
    QTRY_COMPARE(finished.size(), 1);

    QCOMPARE(finished.at(0).at(0).toInt(), 4999);
    QCOMPARE(store.reqs().size(), 20'002);
    QVERIFY(store.reqs().contains("r7"));
    QVERIFY(store.reqs().contains("r30000"));
    QVERIFY(!store.reqs().contains("r6"));
    QVERIFY(!store.reqs().contains("r4999"));
    QVERIFY(store.reqs().contains("r5000"));
    QVERIFY(store.reqs().contains("r24999"));
    QVERIFY(!evictor.busy());
}

void LiveEvictionTest::dropsOnlyPastTheHour()
{
    LiveStore store;
    // Ends at, and just after, an hour and five seconds ago.
    store.ingest({row(1, now - 3605), row(2, now - 3604.9), row(3, now - 4000)}, now, {});
    Evictor evictor(store);
    QSignalSpy finished(&evictor, &Evictor::finished);
    evictor.start(now);
    store.ingest({row(3, now - 4000, 50)}, now, {}); // grew meanwhile: stays
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QVERIFY(!store.reqs().contains("r1"));
    QVERIFY(store.reqs().contains("r2"));
    QVERIFY(store.reqs().contains("r3"));
}

// Over the cap, the oldest requests are evicted while a deep sweep may still
// reach them: read again, they are not credited a second time, and only what
// they grew by is credited.
void LiveEvictionTest::evictedThenReadAgainIsCreditedOnce()
{
    LiveStore store;
    double credited = 0;
    int resnapshots = 0;
    const auto onCredit = [&](const Req &, double tokens, double, bool resnapshot) {
        credited += tokens;
        resnapshots += resnapshot ? 1 : 0;
    };
    store.ingest({row(1, now - 100), row(2, now - 90)}, now, onCredit);
    QCOMPARE(credited, 40.0);
    EvictionPlan plan;
    plan.remove.append({QStringLiteral("r1"), store.reqs().value(QStringLiteral("r1")).req});
    QCOMPARE(store.applyEviction(plan), 1);

    store.ingest({row(1, now - 100), row(2, now - 90)}, now, onCredit);
    QCOMPARE(credited, 40.0);
    QCOMPARE(resnapshots, 0);
    QVERIFY(!store.reqs().contains(QStringLiteral("r1")));

    store.ingest({row(1, now - 100, 25)}, now, onCredit); // it grew by 15 output tokens
    QCOMPARE(credited, 55.0);
    QCOMPARE(resnapshots, 1);
    store.ingest({row(1, now - 100, 25)}, now, onCredit);
    QCOMPARE(credited, 55.0);
}

// However busy the proxy, the requests of the last six minutes stay: the
// rate window and the five-minute figures are made of them.
void LiveEvictionTest::keepsTheRecentMinutesOverTheCap()
{
    LiveStore store;
    QList<SpendRow> rows;
    for (int i = 0; i < 30'000; ++i)
        rows.append(row(i, now - 900 + i * 0.015)); // r0 ends 15 minutes ago, r29999 seven and a half
    for (int i = 0; i < 25'000; ++i)
        rows.append(row(100'000 + i, now - 300 + i * 0.01));
    store.ingest(rows, now, {});
    Evictor evictor(store);
    QSignalSpy finished(&evictor, &Evictor::finished);
    evictor.start(now);
    QTRY_COMPARE(finished.size(), 1);
    // Of the older ones, all but the cap's latest go; the recent ones all stay.
    QCOMPARE(finished.at(0).at(0).toInt(), 30'000);
    QCOMPARE(store.reqs().size(), 25'000);
    QVERIFY(store.reqs().contains("r100000"));
}

// The proxy's window [from, to] takes whole seconds, `to` only at .000.
void LiveEvictionTest::countsKnownStartsAsTheProxyCountsItsWindow()
{
    LiveStore store;
    const auto startingAt = [](int index, double start) {
        return SpendRow{QStringLiteral("k%1").arg(index), Req{start, start + 1, start + 1, 10, 10, 0, 0.01,
                                                              QStringLiteral("s"), QStringLiteral("m")}};
    };
    store.ingest({startingAt(1, 100.0), startingAt(2, 100.5), startingAt(3, 101.0), startingAt(4, 101.999),
                  startingAt(5, 102.0), startingAt(5, 102.0), startingAt(6, 104.25)},
                 now, {});
    QCOMPARE(store.knownStarts(100, 102), 5); // 100.0 ... 102.0, the last counted once
    QCOMPARE(store.knownStarts(100, 101), 3);
    QCOMPARE(store.knownStarts(101, 101), 1);
    QCOMPARE(store.knownStarts(102, 200), 2);
    QCOMPARE(store.knownStarts(103, 104), 0);
    QCOMPARE(store.knownStarts(105, 100), 0);
    // Evicted requests are still the proxy's rows: they stay counted.
    EvictionPlan plan;
    plan.remove.append({QStringLiteral("k1"), store.reqs().value(QStringLiteral("k1")).req});
    QCOMPARE(store.applyEviction(plan), 1);
    QCOMPARE(store.knownStarts(100, 102), 5);
    store.forgetStartsBefore(101);
    QCOMPARE(store.knownStarts(100, 102), 3);
}

QTEST_GUILESS_MAIN(LiveEvictionTest)
#include "tst_liveeviction.moc"
