// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "core/totalssource.h"
#include "history/daykey.h"
#include "history/historycodec.h"
#include "history/historystore.h"
#include "support/manualscheduler.h"
#include "support/temphome.h"

#include <QTest>

#include <limits>

Q_DECLARE_METATYPE(SourceTotals)

namespace {

// 2025-12-06 00:00:00 UTC.
constexpr Instant midnight = 1'764'979'200;

Req request(Instant start, const QString &source, Instant end = 0, const QString &model = {})
{
    Req r;
    r.start = start;
    r.end = end > start ? end : start + 2;
    r.genStart = r.start;
    r.source = source;
    r.model = model;
    return r;
}

// Live requests, shared out over a window in proportion to their time inside it.
class FakeLiveRequests final : public TotalsSource
{
public:
    QList<Req> requests;
    GroupedTotals totals(Instant from, Instant to, std::optional<GroupKey> by, std::optional<GroupKey>,
                         Instant) const override
    {
        GroupedTotals result;
        for (const Req &r : requests) {
            const auto shares = r.fractions(from, to);
            if (!shares)
                continue;
            Totals &group = result.groups[by == GroupKey::model ? r.model : r.source];
            group.tokens += r.total() * shares->f;
            group.spend += r.spend * shares->f;
            group.requests += shares->f;
            ++group.rowCount;
        }
        return result;
    }
    std::optional<Instant> newestCompleted(Instant at) const override
    {
        std::optional<Instant> newest;
        for (const Req &r : requests) {
            if (r.end <= at && (!newest || r.end > *newest))
                newest = r.end;
        }
        return newest;
    }
};

struct Fixture
{
    explicit Fixture(const QByteArray &file = {})
        : config(home.settingsPath(), home.environment()), scheduler(clock)
    {
        const QString path = home.dataFolder() + u"/history.json"_qs;
        if (!file.isEmpty())
            home.writeFile(u".local/share/Velvora/history.json"_qs, file);
        store = std::make_unique<HistoryStore>(path, config, clock, scheduler, false);
        QTRY_VERIFY(store->mergeDone());
    }
    SourceMap sources(Instant t) const
    {
        return store->days().value(DayKey::dayKey(t)).bySource.value_or(SourceMap());
    }
    TempHome home;
    Config config;
    ManualClock clock{midnight + 12 * 3600.0};
    ManualScheduler scheduler;
    std::unique_ptr<HistoryStore> store;
};

} // namespace

class CreditingTest : public QObject
{
    Q_OBJECT

private slots:
    void credit_data();
    void credit();
    void onlyDaysAHistoryHoldsAreCredited_data();
    void onlyDaysAHistoryHoldsAreCredited();
    void previousRunWatermarkStopsDoubleCredits();
    void tenSourcesPoolTheSmallestInOther();
    void creditsBeyondTheLargestFigureStayWritable();
    void longSourceNamesShareTheirFirst64Characters();
    void firstFoldWaitsFor45Seconds_data();
    void firstFoldWaitsFor45Seconds();
    void foldAcrossMidnightSplitsTheRequest();
    void minuteTicksFoldAtEveryStartPhase_data();
    void minuteTicksFoldAtEveryStartPhase();
    void foldsAcrossClockSteps_data();
    void foldsAcrossClockSteps();
    void aClockIn1973FoldsNothing();
};

void CreditingTest::credit_data()
{
    QTest::addColumn<double>("tokens");
    QTest::addColumn<double>("spend");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<SourceTotals>("credited");
    QTest::newRow("nothing to credit") << 0.0 << 0.0 << false << SourceTotals();
    QTest::newRow("negative spend alone") << 0.0 << -1.0 << false << SourceTotals();
    QTest::newRow("negative tokens, positive spend") << -5.0 << 0.01 << true << SourceTotals{0, 0.01};
    QTest::newRow("not finite") << qInf() << 1.0 << false << SourceTotals();
    QTest::newRow("plain") << 120.0 << 0.5 << true << SourceTotals{120, 0.5};
}

void CreditingTest::credit()
{
    QFETCH(double, tokens);
    QFETCH(double, spend);
    QFETCH(bool, changes);
    QFETCH(SourceTotals, credited);
    Fixture f;
    const qint64 revision = f.store->daysRevision();
    const Instant start = midnight - 10; // 23:59:50, ending after midnight: the earlier day
    f.store->credit(request(start, u"cli"_qs, midnight + 30), tokens, spend, false);
    QCOMPARE(f.store->daysRevision(), revision + (changes ? 1 : 0));
    QCOMPARE(f.scheduler.pendingCount(), changes ? 1 : 0);
    if (!changes) {
        QVERIFY(f.store->days().isEmpty());
        return;
    }
    QCOMPARE(f.sources(start), (SourceMap{{u"cli"_qs, credited}}));
    QCOMPARE(f.store->days().value(DayKey::dayKey(start)).creditedWatermark, DayKey::watermarkText(start));
    QVERIFY(f.sources(midnight).isEmpty());
}

void CreditingTest::onlyDaysAHistoryHoldsAreCredited_data()
{
    QTest::addColumn<Instant>("start");
    QTest::addColumn<bool>("credited");
    QTest::newRow("year 1") << -62'135'593'200.0 << false; // 0001-01-01 01:00
    QTest::newRow("1973") << 100'000'000.0 << false;
    QTest::newRow("the last second of 1999") << 946'684'799.0 << false;
    QTest::newRow("the first second of 2000") << 946'684'800.0 << true;
    QTest::newRow("today") << midnight + 60 << true;
    QTest::newRow("the last second of 2099") << 4'102'444'799.0 << true;
    QTest::newRow("2100") << 4'102'444'800.0 << false;
    QTest::newRow("beyond any calendar") << 1e300 << false;
}

// A live row makes a day only where the daily report could: a proxy's row
// stamped in year 1 or by a clock fallen back to the 1970s makes none, to be
// saved, shown and exported for ever.
void CreditingTest::onlyDaysAHistoryHoldsAreCredited()
{
    QFETCH(Instant, start);
    QFETCH(bool, credited);
    Fixture f;
    const qint64 revision = f.store->daysRevision();
    f.store->credit(request(start, u"cli"_qs, start + 5), 100, 0.5, false);
    QCOMPARE(f.store->daysRevision(), revision + (credited ? 1 : 0));
    QCOMPARE(f.scheduler.pendingCount(), credited ? 1 : 0);
    if (!credited) {
        QVERIFY(f.store->days().isEmpty());
        return;
    }
    QCOMPARE(f.store->days().keys(), QStringList{DayKey::dayKey(start)});
    QCOMPARE(f.sources(start), (SourceMap{{u"cli"_qs, {100, 0.5}}}));
}

void CreditingTest::previousRunWatermarkStopsDoubleCredits()
{
    const Instant watermark = midnight + 3600;
    Fixture f(
        u"{\"2025-12-06\":{\"tokens\":5,\"bySource\":{\"cli\":{\"t\":100,\"s\":1}},\"creditedWatermark\":\"%1\"}}"_qs
            .arg(DayKey::watermarkText(watermark))
            .toUtf8());
    // The previous run credited these; a restart reads them again from the proxy.
    f.store->credit(request(watermark - 60, u"cli"_qs), 10, 0.1, false);
    f.store->credit(request(watermark, u"cli"_qs), 10, 0.1, false);
    QCOMPARE(f.sources(watermark), (SourceMap{{u"cli"_qs, {100, 1}}}));
    // New requests arrive newest first and a long one after shorter ones: all of them count.
    f.store->credit(request(watermark + 50, u"cli"_qs), 10, 0.1, false);
    f.store->credit(request(watermark + 20, u"cli"_qs), 10, 0.1, false);
    f.store->credit(request(watermark + 5, u"web"_qs), 7, 0.2, false);
    // A request that grew is credited with its growth even at the watermark.
    f.store->credit(request(watermark, u"cli"_qs), 3, 0, true);
    QCOMPARE(f.sources(watermark),
             (SourceMap{{u"cli"_qs, {123, 1.2000000000000002}}, {u"web"_qs, {7, 0.2}}}));
    QCOMPARE(f.store->days().value(u"2025-12-06"_qs).creditedWatermark,
             DayKey::watermarkText(watermark + 50));
}

void CreditingTest::tenSourcesPoolTheSmallestInOther()
{
    Fixture f;
    const Instant start = midnight + 60;
    f.store->credit(request(start, u"Other"_qs), 1, 0.5, false);
    for (int i = 1; i <= 10; ++i)
        f.store->credit(request(start + i, u"s%1"_qs.arg(i)), i * 10, 0.1, false);
    const SourceMap sources = f.sources(start);
    QCOMPARE(sources.size(), 9);
    QVERIFY(!sources.contains(u"s1"_qs));
    QVERIFY(!sources.contains(u"s2"_qs));
    QCOMPARE(sources.value(u"s3"_qs), (SourceTotals{30, 0.1}));
    QCOMPARE(sources.value(u"Other"_qs).t, 31.0);
    QCOMPARE(sources.value(u"Other"_qs).s, 0.7);
}

void CreditingTest::creditsBeyondTheLargestFigureStayWritable()
{
    Fixture f;
    const Instant start = midnight + 60;
    const double huge = std::numeric_limits<double>::max() / 1.5;
    f.store->credit(request(start, u"cli"_qs), huge, huge, false);
    f.store->credit(request(start + 1, u"cli"_qs), huge, huge, false);
    QCOMPARE(f.sources(start).value(u"cli"_qs),
             (SourceTotals{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}));
    QVERIFY(std::holds_alternative<QByteArray>(HistoryCodec::encode(f.store->days())));
}

void CreditingTest::longSourceNamesShareTheirFirst64Characters()
{
    Fixture f;
    const QString first = QString(64, u'x') + QString(36, u'a');
    const QString second = QString(64, u'x') + u"b"_qs;
    f.store->credit(request(midnight + 60, first), 1, 0, false);
    f.store->credit(request(midnight + 61, second), 2, 0, false);
    QCOMPARE(f.sources(midnight), (SourceMap{{QString(64, u'x'), {3, 0}}}));
}

void CreditingTest::firstFoldWaitsFor45Seconds_data()
{
    QTest::addColumn<double>("secondsIntoMinute");
    QTest::addColumn<bool>("folds");
    QTest::newRow("30 s into the minute") << 30.0 << false;
    QTest::newRow("50 s into the minute") << 50.0 << true;
}

void CreditingTest::firstFoldWaitsFor45Seconds()
{
    QFETCH(double, secondsIntoMinute);
    QFETCH(bool, folds);
    Fixture f;
    const Instant minute = midnight + 3600;
    f.clock.setWall(minute + secondsIntoMinute + 12); // the fold ends 12 s before now
    FakeLiveRequests live;
    live.requests = {request(minute - 30, u"cli"_qs, minute + 30, u"gpt"_qs)};
    live.requests[0].completion = 60;
    live.requests[0].spend = 0.6;
    f.store->accrueModels(live);
    if (!folds) {
        // Nothing folded yet, but the next fold starts at this minute.
        QCOMPARE(f.store->lastModelFold(), std::optional(minute));
        QVERIFY(f.store->days().isEmpty());
        return;
    }
    // Folded up to where the request ended: nothing later is known yet.
    QCOMPARE(f.store->lastModelFold(), std::optional(minute + 30));
    // Only the part from the start of the minute is folded.
    const QList<DayRec::ModelRec> models{{u"gpt"_qs, 0.3, 30}};
    QCOMPARE(f.store->days().value(DayKey::dayKey(minute)).models, models);
}

void CreditingTest::foldAcrossMidnightSplitsTheRequest()
{
    Fixture f;
    f.clock.setWall(midnight - 10 + 12);
    FakeLiveRequests live;
    f.store->accrueModels(live); // nothing live yet; the next fold starts at 23:59:50
    QCOMPARE(f.store->lastModelFold(), std::optional(midnight - 10));
    live.requests = {request(midnight - 50, u"cli"_qs, midnight + 50, {}),
                     request(midnight + 10, u"cli"_qs, midnight + 20, u"gpt"_qs)};
    live.requests[0].completion = 100;
    live.requests[0].spend = 1;
    live.requests[1].completion = 10;
    const qint64 revision = f.store->daysRevision();
    f.clock.setWall(midnight + 60 + 12);
    f.store->accrueModels(live);
    QCOMPARE(f.store->daysRevision(), revision + 2);
    QCOMPARE(f.store->days().value(DayKey::dayKey(midnight - 1)).models,
             (QList<DayRec::ModelRec>{{u"unknown"_qs, 0.1, 10}}));
    QCOMPARE(f.store->days().value(DayKey::dayKey(midnight)).models,
             (QList<DayRec::ModelRec>{{u"unknown"_qs, 0.5, 50}, {u"gpt"_qs, 0, 10}}));
    QCOMPARE(f.scheduler.pendingCount(), 1);
}

void CreditingTest::minuteTicksFoldAtEveryStartPhase_data()
{
    QTest::addColumn<double>("phase"); // seconds into its minute of the first fold's end
    for (const double phase : {0.0, 1.0, 20.0, 44.0, 44.9, 45.0, 59.0})
        QTest::addRow("%g s", phase) << phase;
}

// The history tick runs every 60 s at whatever phase the program started
// with: whatever that phase, the second tick has folded every request since
// the start of the first tick's minute, and later ticks fold the rest once.
void CreditingTest::minuteTicksFoldAtEveryStartPhase()
{
    QFETCH(double, phase);
    Fixture f;
    const Instant minute = midnight + 3600;
    FakeLiveRequests live;
    // Ten requests of 10 output tokens each, one every 20 s from the first minute on.
    for (int i = 0; i < 10; ++i) {
        live.requests.append(request(minute + 20 * i, u"cli"_qs, minute + 20 * i + 1, u"gpt"_qs));
        live.requests.last().completion = 10;
    }
    auto folded = [&] {
        const QList<DayRec::ModelRec> models = f.store->days().value(DayKey::dayKey(minute)).models;
        return models.isEmpty() ? 0.0 : models.first().tokens;
    };
    // The requests that ended before the fold's end (12 s before the tick).
    auto endedBy = [&](Instant end) {
        double tokens = 0;
        for (const Req &r : live.requests)
            tokens += r.end <= end ? r.total() : 0;
        return tokens;
    };
    Instant tick = minute + phase + 12;
    for (int n = 0; n < 5; ++n, tick += 60) {
        f.clock.setWall(tick);
        f.store->accrueModels(live);
        if (n == 0 && phase < 45) {
            QCOMPARE(folded(), 0.0);
            continue;
        }
        QCOMPARE(folded(), endedBy(tick - 12));
    }
    QCOMPARE(folded(), 100.0);
}

void CreditingTest::foldsAcrossClockSteps_data()
{
    QTest::addColumn<double>("startOffset"); // the wall clock's offset from true time at start
    QTest::addColumn<int>("stepAt");         // true second it is set away; -1: never
    QTest::addColumn<double>("stepOffset");
    QTest::addColumn<int>("rightAt"); // true second it is set right; -1: never
    // The history tick comes at every full minute of true time.
    QTest::newRow("a day ahead, a fold before it is set right") << 0.0 << 200 << 86'400.0 << 250;
    QTest::newRow("a day ahead, set right before the next fold") << 0.0 << 190 << 86'400.0 << 230;
    QTest::newRow("an hour ahead for two folds") << 0.0 << 200 << 3'600.0 << 330;
    QTest::newRow("an hour behind for 30 s") << 0.0 << 200 << -3'600.0 << 250;
    QTest::newRow("70 s back for good, just after a fold") << 0.0 << 185 << -70.0 << -1;
    QTest::newRow("an hour fast from the start, set right") << 3'600.0 << -1 << 0.0 << 200;
}

// However the clock was set and set right, a request is folded once: the
// models of the day add up to every request's tokens.
void CreditingTest::foldsAcrossClockSteps()
{
    QFETCH(double, startOffset);
    QFETCH(int, stepAt);
    QFETCH(double, stepOffset);
    QFETCH(int, rightAt);
    Fixture f;
    const Instant base = midnight + 3600; // a full minute
    FakeLiveRequests live;
    double offset = startOffset;
    double expected = 0;
    // A request of 2 s every 7 s, known once it has ended; the live source
    // already holds some when the first tick comes.
    for (int second = -100; second <= 900; ++second) {
        if (stepAt >= 0 && second == stepAt)
            offset = stepOffset;
        if (rightAt >= 0 && second == rightAt)
            offset = 0;
        f.clock.setWall(base + second + offset);
        if (second <= 500 && (second + 100) % 7 == 0) {
            live.requests.append(request(base + second - 2, u"cli"_qs, base + second, u"gpt"_qs));
            live.requests.last().completion = 10;
            // The first fold starts at the minute before the first tick.
            expected += second - 2 >= -60 ? live.requests.last().total() : 0;
        }
        if (second >= 0 && second % 60 == 0)
            f.store->accrueModels(live);
    }
    const QList<DayRec::ModelRec> models = f.store->days().value(DayKey::dayKey(base)).models;
    QCOMPARE(models.size(), 1);
    QCOMPARE(models.first().name, u"gpt"_qs);
    QCOMPARE(models.first().tokens, expected);
    // Nothing was folded into the days the clock passed through.
    QCOMPARE(f.store->days().keys(), QStringList{DayKey::dayKey(base)});
}

void CreditingTest::aClockIn1973FoldsNothing()
{
    Fixture f;
    const Instant minute = 100'000'020.0; // 1973-03-03, a full minute
    FakeLiveRequests live;
    live.requests = {request(minute + 10, u"cli"_qs, minute + 20, u"gpt"_qs)};
    f.clock.setWall(minute + 57 + 12);
    f.store->accrueModels(live);
    QCOMPARE(f.store->lastModelFold(), std::optional(minute + 20));
    QVERIFY(f.store->days().isEmpty());
}

QTEST_GUILESS_MAIN(CreditingTest)
#include "tst_crediting.moc"
