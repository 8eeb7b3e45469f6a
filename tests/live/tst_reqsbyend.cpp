// SPDX-License-Identifier: MIT
#include "live/livestore.h"
#include "live/livetotals.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(QList<SpendRow>)

namespace {

constexpr double now = 1'765'000'000.0;
constexpr double never = -std::numeric_limits<double>::infinity();
constexpr double noLimit = std::numeric_limits<double>::infinity();

// Times on quarter seconds and power-of-two durations keep every share, and so
// every sum, exact whatever order the requests are added in.
SpendRow row(const QString &id, double end, double duration, double completion = 40,
             const QString &source = QStringLiteral("team-a"),
             const QString &model = QStringLiteral("sonnet"))
{
    const double start = end - duration;
    return SpendRow{id, Req{start, end, start + duration / 2, 100, completion, 20, 0.5, source, model}};
}

// A busy proxy's first read: rows newest first, many sharing an end, then
// the next poll's rows in order.
QList<SpendRow> newestFirst(int count)
{
    QList<SpendRow> rows;
    for (int i = 0; i < count; ++i)
        rows.append(row(QStringLiteral("n%1").arg(i), now - 100 - (i / 3) * 0.25, std::ldexp(1.0, i % 5)));
    return rows;
}

QList<SpendRow> churn(quint32 seed, int sources = 3)
{
    QRandomGenerator random(seed);
    QList<SpendRow> rows;
    for (int i = 0; i < 400; ++i) {
        const double end = now - random.bounded(4000) / 4.0;
        const double duration = std::ldexp(1.0, random.bounded(-1, 6));
        rows.append(row(QStringLiteral("r%1").arg(random.bounded(60)), end, duration, random.bounded(500),
                        QStringLiteral("team-%1").arg(random.bounded(sources)),
                        QStringLiteral("model-%1").arg(random.bounded(4))));
    }
    return rows;
}

// The stored requests alone, as the full walks read them.
QHash<QString, Req> requestsOf(const LiveStore &store)
{
    QHash<QString, Req> result;
    for (auto it = store.reqs().cbegin(); it != store.reqs().cend(); ++it)
        result.insert(it.key(), it->req);
    return result;
}

std::optional<Instant> newestByFullWalk(const QHash<QString, Req> &reqs, Instant at)
{
    std::optional<Instant> latest;
    for (const Req &req : reqs) {
        if (req.end <= at && (!latest || req.end > *latest))
            latest = req.end;
    }
    return latest;
}

} // namespace

class ReqsByEndTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheFullWalk_data();
    void matchesTheFullWalk();
};

// The store is fed `first`, an eviction is planned over that snapshot, then
// `later` arrives before the plan is applied, as with the evictor's thread;
// `last` comes after.
void ReqsByEndTest::matchesTheFullWalk_data()
{
    QTest::addColumn<QList<SpendRow>>("first");
    QTest::addColumn<QList<SpendRow>>("later");
    QTest::addColumn<double>("cutoff");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QList<SpendRow>>("last");

    QTest::newRow("replaced by a version that ends later")
        << QList{row("a", now - 60, 8), row("b", now - 30, 4)} << QList{row("a", now - 10, 32)} << never
        << 100 << QList<SpendRow>{};
    QTest::newRow("replaced by a version that ends earlier but grew")
        << QList{row("a", now - 2, 4), row("b", now - 30, 4)} << QList{row("a", now - 90, 4, 400)} << never
        << 100 << QList<SpendRow>{};
    QTest::newRow("newest replaced by an earlier end")
        << QList{row("a", now - 40, 4), row("b", now - 1, 4)} << QList{row("b", now - 50, 4, 400)} << never
        << 100 << QList<SpendRow>{};
    QTest::newRow("equal ends, one replaced")
        << QList{row("a", now - 20, 4), row("b", now - 20, 8)} << QList{row("b", now - 5, 8)} << never << 100
        << QList<SpendRow>{};
    QTest::newRow("equal requests under two ids, one evicted")
        << QList{row("a", now - 100, 4), row("b", now - 100, 4), row("c", now - 10, 4)} << QList<SpendRow>{}
        << never << 2 << QList<SpendRow>{};
    QTest::newRow("equal requests under two ids, both evicted")
        << QList{row("a", now - 100, 4), row("b", now - 100, 4), row("c", now - 10, 4)} << QList<SpendRow>{}
        << never << 1 << QList<SpendRow>{};
    QTest::newRow("equal requests under two ids, one grew after the plan")
        << QList{row("a", now - 100, 4), row("b", now - 100, 4), row("c", now - 10, 4)}
        << QList{row("a", now - 100, 8)} << never << 1 << QList<SpendRow>{};
    QTest::newRow("evicted by age") << QList{row("a", now - 3700, 4), row("b", now - 3600, 4)}
                                    << QList<SpendRow>{} << now - 3605 << 100 << QList<SpendRow>{};
    QTest::newRow("evicted over the cap")
        << QList{row("a", now - 300, 4), row("b", now - 200, 4), row("c", now - 100, 4)} << QList<SpendRow>{}
        << never << 1 << QList<SpendRow>{};
    QTest::newRow("changed after the plan stays")
        << QList{row("a", now - 300, 4), row("b", now - 200, 4), row("c", now - 100, 4)}
        << QList{row("a", now - 20, 16)} << never << 1 << QList<SpendRow>{};
    QTest::newRow("churn") << churn(8) << churn(9) << now - 700 << 25 << churn(10, 40);
    QTest::newRow("newest first, then in order")
        << newestFirst(3000) << QList{row("n5", now - 20, 16)} << now - 3605 << 2000
        << QList{row("m1", now - 99, 4), row("m2", now - 98, 4), row("m3", now - 98, 8)};
    QTest::newRow("a freed label number is taken by a new label")
        << QList{row("a", now - 3700, 4, 40, "team-x", "old"), row("b", now - 20, 4)} << QList<SpendRow>{}
        << now - 3605 << 100 << QList{row("c", now - 10, 4, 40, "team-z", "new")};
    // Rows read from one page share their texts, as the very same strings.
    const QString x = QString::fromLatin1("team-x");
    const QString old = QString::fromLatin1("old");
    QTest::newRow("a freed label's own string comes back after its number was taken")
        << QList{row("a", now - 3700, 4, 40, x, old), row("b", now - 20, 4)} << QList<SpendRow>{}
        << now - 3605 << 100
        << QList{row("c", now - 10, 4, 40, QString::fromLatin1("team-z"), QString::fromLatin1("new")),
                 row("d", now - 9, 4, 40, x, old)};
}

void ReqsByEndTest::matchesTheFullWalk()
{
    QFETCH(QList<SpendRow>, first);
    QFETCH(QList<SpendRow>, later);
    QFETCH(double, cutoff);
    QFETCH(int, cap);
    QFETCH(QList<SpendRow>, last);

    LiveStore store;
    store.ingest(first, now, {});
    const LiveStore::Requests snapshot = store.reqs();
    const EvictionPlan plan = planEviction(snapshot, cutoff, cap);
    store.ingest(later, now, {});
    store.applyEviction(plan);
    store.ingest(last, now, {});

    const QHash<QString, Req> reqs = requestsOf(store);
    QCOMPARE(store.byEnd().size(), reqs.size());
    // Shared label texts must not change what a request says.
    const QList<SpendRow> fed = first + later + last;
    for (auto it = reqs.cbegin(); it != reqs.cend(); ++it)
        QVERIFY2(fed.contains(SpendRow{it.key(), it.value()}), qPrintable(it.key()));
    const struct
    {
        double from, to, completedBy;
    } windows[] = {
        {now - 60, now, now},
        {now - 300, now - 100, noLimit},
        {now - 45, now - 15, now - 30},
        {now - 4000, now, noLimit},
        {now - 10, now - 9.75, now},
        {now - 3, now - 3, now},
        {now - 200, now - 100, now - 150},
    };
    for (const auto &w : windows) {
        const GroupedTotals indexed =
            totalsByEnd(store.byEnd(), w.from, w.to, GroupKey::source, GroupKey::model, w.completedBy);
        const GroupedTotals walked =
            totalsOver(reqs, w.from, w.to, GroupKey::source, GroupKey::model, w.completedBy);
        QCOMPARE(indexed.all, walked.all);
        QCOMPARE(indexed.groups, walked.groups);
        QCOMPARE(indexed.groups2, walked.groups2);

        const LiveTotals live =
            totalsLiveByEnd(store.byEnd(), w.from, w.to, GroupKey::model, std::nullopt, w.completedBy);
        const LiveTotals liveWalked =
            totalsLiveOver(reqs, w.from, w.to, GroupKey::model, std::nullopt, w.completedBy);
        QCOMPARE(live.all, liveWalked.all);
        QCOMPARE(live.five, liveWalked.five);
        QCOMPARE(live.groups, liveWalked.groups);
        QVERIFY(live.groups2.isEmpty());
    }
    for (const double at : {now, now - 5, now - 30, now - 100, now - 3650, now - 5000}) {
        const std::optional<Instant> expected =
            store.newestEnd() && *store.newestEnd() <= at ? store.newestEnd() : newestByFullWalk(reqs, at);
        QCOMPARE(store.newestCompleted(at), expected);
    }
}

QTEST_GUILESS_MAIN(ReqsByEndTest)
#include "tst_reqsbyend.moc"
