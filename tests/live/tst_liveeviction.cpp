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
    plan.remove.append({QStringLiteral("r1"), store.reqs().value(QStringLiteral("r1"))});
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

QTEST_GUILESS_MAIN(LiveEvictionTest)
#include "tst_liveeviction.moc"
