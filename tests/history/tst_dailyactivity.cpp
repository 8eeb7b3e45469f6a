// SPDX-License-Identifier: MIT
#include "history/coverage.h"
#include "history/daykey.h"
#include "history/historystore.h"
#include "history/importstate.h"
#include "support/filesizelimit.h"
#include "support/manualscheduler.h"
#include "support/simhome.h"

#include <QDir>

#include <QFile>
#include <QTest>

namespace {

// 2025-12-06 05:46:40 UTC, the manual clock's default.
constexpr Instant now0 = 1'765'000'000;
const Instant today0 = DayKey::startOfDay(now0);

// One request on the day `ago` days before today, with figures that tell the days apart.
SimRequest requestOnDay(int ago, qint64 scale = 1)
{
    SimRequest r;
    r.requestId = u"day-%1-%2"_qs.arg(ago).arg(scale);
    r.start = today0 - ago * 86400.0 + 600;
    r.end = r.start + 10;
    r.completionStart = r.end;
    r.prompt = 1000 * (ago + 1) * scale;
    r.completion = 100 * (ago + 1) * scale;
    r.spend = 0.01 * (ago + 1) * scale;
    r.model = u"gpt-4o"_qs;
    r.keyAlias = u"team"_qs;
    return r;
}

double tokensOnDay(int ago)
{
    const SimRequest r = requestOnDay(ago);
    return double(r.prompt + r.completion);
}

SimOptions quietProxy(int rowsPerDay = 0)
{
    SimOptions options;
    options.requestsPerSecond = 0; // only the requests a test logs
    options.activityRowsPerDay = rowsPerDay;
    return options;
}

struct Fixture
{
    explicit Fixture(SimOptions options = quietProxy(), int daysOfTraffic = 0)
        : scheduler(clock), home(std::move(options), &clock)
    {
        for (int ago = 0; ago < daysOfTraffic; ++ago)
            home.simulator().addRequest(requestOnDay(ago));
    }
    // lastFullRead: the state an earlier run left beside the history.
    void start(const QByteArray &file = {}, std::optional<Instant> lastFullRead = std::nullopt)
    {
        if (!file.isEmpty())
            home.writeFile(u".local/share/Velvora/history.json"_qs, file);
        if (lastFullRead)
            home.writeFile(u".local/share/Velvora/history-state.json"_qs, ImportState::encode(*lastFullRead));
        store = std::make_unique<HistoryStore>(path(), home.config(), clock, scheduler, false);
    }
    QString path() { return home.dataFolder() + u"/history.json"_qs; }
    // An older proxy: the paged route only.
    void pagedProxy() { home.simulator().failWith(aggregated, 404); }
    void failActivity(int status)
    {
        home.simulator().failWith(paged, status);
        home.simulator().failWith(aggregated, status);
    }
    // Range reads only (single-day reads name the same day twice), of one route or both.
    QList<LoggedHttpRequest> rangeReads(const QByteArray &path = {})
    {
        QList<LoggedHttpRequest> reads;
        for (const LoggedHttpRequest &r : home.simulator().requestLog()) {
            if ((path.isEmpty() ? r.path.startsWith("/user/daily/activity") : r.path == path) &&
                r.query.queryItemValue(u"start_date"_qs) != r.query.queryItemValue(u"end_date"_qs))
                reads.append(r);
        }
        return reads;
    }
    QList<LoggedHttpRequest> rangePages() { return rangeReads("/user/daily/activity"); }
    int activityHits() { return home.simulator().hitCount(paged) + home.simulator().hitCount(aggregated); }
    // Every day before today the proxy holds is stored with its exact figures.
    bool pastDaysExact(int days)
    {
        for (int ago = 1; ago < days; ++ago) {
            const DayRec day = store->days().value(DayKey::dayKey(today0 - ago * 86400.0));
            if (day.tokens != tokensOnDay(ago) || day.requests != 1)
                return false;
        }
        return true;
    }

    static inline const QString paged = u"/user/daily/activity"_qs;
    static inline const QString aggregated = u"/user/daily/activity/aggregated"_qs;
    bool settled() const { return store->mergeDone() && !store->busy(); }

    ManualClock clock;
    ManualScheduler scheduler;
    SimHome home;
    std::unique_ptr<HistoryStore> store;
};

} // namespace

class DailyActivityTest : public QObject
{
    Q_OBJECT

private slots:
    void firstImportAsksForTheWholeRangeAtOnce();
    void firstImportWalksThePages_data();
    void firstImportWalksThePages();
    void importWaitsForAFullRead();
    void restartReadsBackToTheLastFullRead_data();
    void restartReadsBackToTheLastFullRead();
    void pagesMovingUnderTheWalkLeavePastDaysExact_data();
    void pagesMovingUnderTheWalkLeavePastDaysExact();
    void laterReadsAskForTheRecentDaysOnly();
    void unchangedReplyTouchesNoDay();
    void aClockSetBackDoesNotHoldTheNextRead();
    void gapsAreFilledHalfASecondApart();
    void verificationLowersADayOnTheSecondMatchingRead_data();
    void verificationLowersADayOnTheSecondMatchingRead();
    void failures_data();
    void failures();
    void successfulReadLiftsTheReadErrorLock();
    void damagedFileIsCopiedBeforeItIsReplaced();
    void noKeyNoRequest();
    void readCreditsAreWhatTheReadCouldSee();
};

void DailyActivityTest::firstImportAsksForTheWholeRangeAtOnce()
{
    // 12,400 rows: far more than the page cap lets a walk read.
    Fixture f(quietProxy(400), 31);
    f.start();
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.store->lastError(), std::nullopt);
    const QList<LoggedHttpRequest> reads = f.rangeReads();
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads[0].path, QByteArray("/user/daily/activity/aggregated"));
    QCOMPARE(reads[0].query.queryItemValue(u"start_date"_qs), DayKey::dayKey(now0 - 800 * 86400.0));
    QCOMPARE(reads[0].query.queryItemValue(u"end_date"_qs), DayKey::dayKey(now0 + 86400));
    QVERIFY(!reads[0].query.hasQueryItem(u"page"_qs));
    QCOMPARE(reads[0].headers.value("authorization"), "Bearer " + f.home.simulator().key().toUtf8());
    QVERIFY(f.pastDaysExact(31));
    QCOMPARE(f.store->days().value(DayKey::dayKey(today0)).tokens, tokensOnDay(0));
}

void DailyActivityTest::firstImportWalksThePages_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("rowsPerDay");
    QTest::addColumn<QJsonValue>("totalPages"); // null: as the proxy sends it
    QTest::addColumn<int>("pastPages");         // read of the days before today
    QTest::addColumn<int>("todayPages");
    QTest::addColumn<int>("daysApplied"); // today and the days before it, read in full
    // The past days are walked apart from today. With 400 rows a day, page 40
    // ends with the tenth day before today: that day is held back.
    QTest::newRow("total_pages 120, page cap") << 31 << 400 << QJsonValue(120) << 40 << 4 << 10;
    QTest::newRow("total_pages \"3\"") << 10 << 150 << QJsonValue(u"3"_qs) << 3 << 2 << 2;
    QTest::newRow("total_pages absent, has_more followed")
        << 10 << 150 << QJsonValue(QJsonValue::Undefined) << 14 << 2 << 10;
    QTest::newRow("has_more false ends the walk") << 10 << 150 << QJsonValue(120) << 14 << 2 << 10;
    QTest::newRow("one page each") << 10 << 0 << QJsonValue() << 1 << 1 << 10;
}

void DailyActivityTest::firstImportWalksThePages()
{
    QFETCH(int, days);
    QFETCH(int, rowsPerDay);
    QFETCH(QJsonValue, totalPages);
    QFETCH(int, pastPages);
    QFETCH(int, todayPages);
    QFETCH(int, daysApplied);
    Fixture f(quietProxy(rowsPerDay), days);
    f.pagedProxy();
    if (!totalPages.isNull())
        f.home.simulator().setTotalPagesOverride(u"/user/daily/activity"_qs, totalPages);
    f.start();
    QTRY_VERIFY(f.settled());
    QVERIFY(f.store->lastFetched());
    QCOMPARE(f.store->lastError(), std::nullopt);

    const QList<LoggedHttpRequest> pages = f.rangePages();
    QCOMPARE(pages.size(), pastPages + todayPages);
    for (int i = 0; i < pages.size(); ++i) {
        const bool past = i < pastPages;
        QCOMPARE(pages[i].query.queryItemValue(u"page"_qs),
                 QString::number(past ? i + 1 : i - pastPages + 1));
        QCOMPARE(pages[i].query.queryItemValue(u"page_size"_qs), u"100"_qs);
        QCOMPARE(pages[i].query.queryItemValue(u"start_date"_qs),
                 DayKey::dayKey(past ? now0 - 800 * 86400.0 : now0));
        QCOMPARE(pages[i].query.queryItemValue(u"end_date"_qs),
                 DayKey::dayKey(now0 + (past ? -1 : 1) * 86400));
        QCOMPARE(pages[i].headers.value("authorization"), "Bearer " + f.home.simulator().key().toUtf8());
    }
    for (int ago = 0; ago < daysApplied; ++ago) {
        const DayRec day = f.store->days().value(DayKey::dayKey(today0 - ago * 86400.0));
        QCOMPARE(day.tokens, tokensOnDay(ago));
        QCOMPARE(day.completion, 100.0 * (ago + 1));
        QCOMPARE(day.requests, 1.0);
        QVERIFY(qFuzzyCompare(day.spend, 0.01 * (ago + 1)));
    }
    // A day the walk's end may have cut short is held back, not stored with part of its figures.
    if (daysApplied < days)
        QVERIFY(!f.store->days().contains(DayKey::dayKey(today0 - daysApplied * 86400.0)));
}

// A proxy starting up with the session answers 500 first; a live request is
// credited meanwhile. The history must still get every past day.
void DailyActivityTest::importWaitsForAFullRead()
{
    Fixture f(quietProxy(), 101);
    f.failActivity(500);
    f.start();
    QTRY_COMPARE(f.store->lastError(), std::optional(u"history HTTP 500"_qs));
    Req live;
    live.start = now0 - 30;
    live.end = now0 - 20;
    live.genStart = now0 - 25;
    live.source = u"cli"_qs;
    f.store->credit(live, 500, 0.5, false);
    QVERIFY(!f.store->days().isEmpty());
    f.store->save(true);
    QVERIFY(QFile::exists(f.path()));
    // A read that failed is no read to start from.
    QVERIFY(!QFile::exists(ImportState::pathBeside(f.path())));

    f.home.simulator().clearFaults();
    f.clock.advance(301);
    f.store->fetchIfNeeded();
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.store->lastError(), std::nullopt);
    QCOMPARE(f.rangeReads().constLast().query.queryItemValue(u"start_date"_qs),
             DayKey::dayKey(f.clock.now() - 800 * 86400.0));
    QVERIFY(f.pastDaysExact(101));
    QCOMPARE(f.store->lastFullRead(), std::optional(f.clock.now()));
    f.store->save(true);
    QCOMPARE(ImportState::readFromDisk(ImportState::pathBeside(f.path())), std::optional(f.clock.now()));
}

void DailyActivityTest::restartReadsBackToTheLastFullRead_data()
{
    QTest::addColumn<double>("gap");     // seconds between the two runs
    QTest::addColumn<bool>("keepState"); // false: the history of a version without the state file
    QTest::addColumn<int>("daysBack");   // of the restarted run's first read
    QTest::newRow("minutes later") << 600.0 << true << 1;
    QTest::newRow("the next morning") << 86400.0 << true << 1;
    QTest::newRow("ten days later") << 10 * 86400.0 << true << 10;
    QTest::newRow("three years later") << 1100 * 86400.0 << true << 800;
    QTest::newRow("no state file") << 600.0 << false << 800;
}

void DailyActivityTest::restartReadsBackToTheLastFullRead()
{
    QFETCH(double, gap);
    QFETCH(bool, keepState);
    QFETCH(int, daysBack);
    Fixture f(quietProxy(), 5);
    f.start();
    QTRY_VERIFY(f.settled());
    QTRY_VERIFY(QFile::exists(ImportState::pathBeside(f.path())));
    f.store.reset();
    if (!keepState)
        QVERIFY(QFile::remove(ImportState::pathBeside(f.path())));

    f.clock.advance(gap);
    const int reads = int(f.rangeReads().size());
    f.start();
    // The read starts once the file is loaded: the store may look settled in between.
    QTRY_COMPARE(f.rangeReads().size(), reads + 1);
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.rangeReads().size(), reads + 1);
    const QString firstDay = f.rangeReads().constLast().query.queryItemValue(u"start_date"_qs);
    const Instant today = DayKey::startOfDay(f.clock.now());
    QCOMPARE(firstDay,
             DayKey::dayKey(daysBack == 800 ? f.clock.now() - 800 * 86400.0 : today - daysBack * 86400.0));
}

// The proxy's daily activity pages move while traffic goes on: each page
// answered stores a new row for today, which pushes every earlier day's row
// one place down. No past day may come out counted twice.
void DailyActivityTest::pagesMovingUnderTheWalkLeavePastDaysExact_data()
{
    QTest::addColumn<bool>("aggregated");
    QTest::newRow("aggregated") << true;
    QTest::newRow("paged, an older proxy") << false;
}

void DailyActivityTest::pagesMovingUnderTheWalkLeavePastDaysExact()
{
    QFETCH(bool, aggregated);
    // 24 past days of 45 rows each: 11 pages, a day cut at nearly every page's end.
    Fixture f(quietProxy(45), 25);
    if (!aggregated)
        f.pagedProxy();
    f.home.simulator().setActivityDrift(true);
    f.start();
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.store->lastError(), std::nullopt);
    QVERIFY(f.pastDaysExact(25));
    if (!aggregated) {
        QVERIFY(f.rangePages().size() > 11);
        // Today's new rows came in between: the walks read them.
        QVERIFY(f.store->days().value(DayKey::dayKey(today0)).tokens > tokensOnDay(0));
    }
    // The next read, of yesterday and today, and the verification of past days keep them exact.
    f.clock.advance(301);
    f.store->fetchIfNeeded();
    QTRY_VERIFY(f.settled());
    f.scheduler.advance(60);
    QVERIFY(f.pastDaysExact(25));
}

void DailyActivityTest::laterReadsAskForTheRecentDaysOnly()
{
    Fixture f(quietProxy(250), 3);
    f.pagedProxy();
    f.start();
    QTRY_VERIFY(f.settled());
    // 500 past rows in 5 pages and today's 250 in 3, then two days of 3 pages verified; one 404.
    QTRY_COMPARE(f.activityHits(), 1 + 8 + 2 * 3);
    f.home.simulator().addRequest(requestOnDay(0, 3));
    f.clock.advance(301);
    const qsizetype before = f.home.simulator().requestLog().size();
    f.store->fetchIfNeeded();
    QVERIFY(f.store->busy());
    QTRY_VERIFY(f.settled());
    // Yesterday's 250 rows, then today's 250; the verification reads follow.
    const QList<LoggedHttpRequest> pages = f.home.simulator().requestLog().mid(before, 6);
    QCOMPARE(pages.size(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(pages[i].path, QByteArray("/user/daily/activity"));
        QCOMPARE(pages[i].query.queryItemValue(u"start_date"_qs), DayKey::dayKey(today0 - (i < 3) * 86400.0));
        QCOMPARE(pages[i].query.queryItemValue(u"end_date"_qs),
                 DayKey::dayKey(today0 + (i < 3 ? -1 : 1) * 86400.0));
        QCOMPARE(pages[i].query.queryItemValue(u"page"_qs), QString::number(i % 3 + 1));
    }
    // Today, split over three pages, is taken whole: the first request and the new one.
    QCOMPARE(f.store->days().value(DayKey::dayKey(today0)).tokens, tokensOnDay(0) * 4);
    QCOMPARE(f.store->days().value(DayKey::dayKey(today0)).requests, 2.0);
}

void DailyActivityTest::unchangedReplyTouchesNoDay()
{
    Fixture f(quietProxy(), 3);
    f.start();
    QTRY_VERIFY(f.settled());
    QTRY_COMPARE(f.activityHits(), 3); // one page, two days verified
    for (int read = 0; read < 2; ++read) {
        const int hits = f.activityHits();
        f.clock.advance(301);
        const qint64 revision = f.store->daysRevision();
        f.store->fetchIfNeeded();
        QTRY_VERIFY(f.settled());
        QTRY_COMPARE(f.activityHits(), hits + 3);
        QCOMPARE(f.store->lastFetched(), std::optional(f.clock.now()));
        if (read == 1)
            QCOMPARE(f.store->daysRevision(), revision);
    }
    f.home.simulator().addRequest(requestOnDay(0, 2));
    f.clock.advance(301);
    f.store->fetchIfNeeded();
    QTRY_COMPARE(f.store->days().value(DayKey::dayKey(today0)).tokens, tokensOnDay(0) * 3);
}

// The clock was an hour fast and NTP set it right: the last read, made by
// the fast clock, lies in the future and must not hold the next one back.
void DailyActivityTest::aClockSetBackDoesNotHoldTheNextRead()
{
    Fixture f(quietProxy(), 3);
    f.start();
    QTRY_VERIFY(f.settled());
    QTRY_COMPARE(f.activityHits(), 3);
    f.clock.setWall(f.clock.now() - 3600);
    f.clock.advance(301);
    f.store->fetchIfNeeded();
    QTRY_VERIFY(f.settled());
    QTRY_VERIFY(f.activityHits() > 3);
    QCOMPARE(f.store->lastFetched(), std::optional(f.clock.now()));
}

void DailyActivityTest::gapsAreFilledHalfASecondApart()
{
    Fixture f;
    for (int ago : {0, 2, 4})
        f.home.simulator().addRequest(requestOnDay(ago));
    const QString file = u"{\"%1\":{\"tokens\":1},\"%2\":{\"tokens\":1}}"_qs.arg(
        DayKey::dayKey(today0 - 5 * 86400.0), DayKey::dayKey(today0 - 3 * 86400.0));
    f.start(file.toUtf8(), now0 - 600);
    QTRY_VERIFY(f.settled());
    // The read covers today and yesterday. Missing: 4 and 2 days ago (the proxy has them) and
    // yesterday (the proxy has nothing), oldest first.
    QTRY_COMPARE(f.scheduler.pendingDelays(), (std::vector<double>{0, 0.5, 1}));
    const int hits = f.activityHits();
    f.scheduler.advance(0);
    QTRY_COMPARE(f.store->days().value(DayKey::dayKey(today0 - 4 * 86400.0)).tokens, tokensOnDay(4));
    QCOMPARE(f.activityHits(), hits + 1);
    f.scheduler.advance(1);
    QTRY_VERIFY(f.store->days().contains(DayKey::dayKey(today0 - 86400.0)));
    QTRY_COMPARE(f.store->days().value(DayKey::dayKey(today0 - 2 * 86400.0)).tokens, tokensOnDay(2));
    QCOMPARE(f.store->days().value(DayKey::dayKey(today0 - 86400.0)), DayRec());
    const LoggedHttpRequest last = f.home.simulator().requestLog().constLast();
    QCOMPARE(last.query.queryItemValue(u"start_date"_qs), DayKey::dayKey(today0 - 86400.0));
    QCOMPARE(last.query.queryItemValue(u"end_date"_qs), DayKey::dayKey(today0 - 86400.0));
}

void DailyActivityTest::verificationLowersADayOnTheSecondMatchingRead_data()
{
    QTest::addColumn<bool>("failedOnly"); // yesterday's one request failed: no tokens
    QTest::newRow("reported as zero") << true;
    QTest::newRow("stored too high by a drifting walk") << false;
}

void DailyActivityTest::verificationLowersADayOnTheSecondMatchingRead()
{
    QFETCH(bool, failedOnly);
    Fixture f;
    SimRequest yesterdays = requestOnDay(1);
    yesterdays.failed = failedOnly; // counted as a request, no tokens
    f.home.simulator().addRequest(yesterdays);
    f.home.simulator().addRequest(requestOnDay(0));
    const QString yesterday = DayKey::dayKey(today0 - 86400.0);
    const double expected = failedOnly ? 0 : tokensOnDay(1);
    const double stored = failedOnly ? 5000 : expected + 1100; // one row counted twice
    f.start(u"{\"%1\":{\"tokens\":%2,\"bySource\":{\"cli\":{\"t\":5000,\"s\":1}}}}"_qs.arg(yesterday)
                .arg(stored)
                .toUtf8());
    QTRY_VERIFY(f.settled());
    // The range read cannot lower a past day; the verification's first lower answer only counts.
    QTRY_COMPARE(f.activityHits(), 2);
    QCOMPARE(f.store->days().value(yesterday).tokens, stored);
    f.clock.advance(301);
    f.store->fetchIfNeeded();
    QTRY_COMPARE(f.store->days().value(yesterday).tokens, expected);
    QCOMPARE(f.store->days().value(yesterday).requests, 1.0);
    QCOMPARE(f.store->days().value(yesterday).bySource.has_value(), !failedOnly);
}

void DailyActivityTest::failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("500") << 500 << int(BodyFault::none) << u"history HTTP 500"_qs;
    QTest::newRow("401") << 401 << int(BodyFault::none) << u"history HTTP 401"_qs;
    // Statuses that the network layer names as errors of its own still reach the rule.
    for (const int status : {400, 403, 404, 405, 407, 408, 418, 422, 429, 502, 503, 504})
        QTest::addRow("%d", status) << status << int(BodyFault::none)
                                    << u"history HTTP "_qs + QString::number(status);
    QTest::newRow("not JSON") << 0 << int(BodyFault::notJson) << u"history HTTP 200"_qs;
    QTest::newRow("no results array") << 0 << int(BodyFault::dataNotArray) << u"history HTTP 200"_qs;
    QTest::newRow("empty body") << 0 << int(BodyFault::empty) << u"history HTTP 200"_qs;
}

void DailyActivityTest::failures()
{
    QFETCH(int, status);
    QFETCH(int, fault);
    QFETCH(QString, message);
    Fixture f(quietProxy(), 2);
    if (status != 0)
        f.failActivity(status);
    f.home.simulator().setBodyFault(Fixture::paged, BodyFault(fault));
    f.home.simulator().setBodyFault(Fixture::aggregated, BodyFault(fault));
    f.start();
    QTRY_COMPARE(f.store->lastError(), std::optional(message));
    QVERIFY(!f.store->busy());
    QCOMPARE(f.store->lastFetched(), std::nullopt);
    QVERIFY(f.store->days().isEmpty());
    QCOMPARE(f.scheduler.pendingCount(), 0);
    f.home.simulator().clearFaults();
    f.store->fetchIfNeeded();
    QTRY_VERIFY(f.store->lastFetched());
    QCOMPARE(f.store->lastError(), std::nullopt);
    QCOMPARE(f.store->days().size(), 2);
}

void DailyActivityTest::successfulReadLiftsTheReadErrorLock()
{
    Fixture f(quietProxy(), 1);
    f.failActivity(500);
    const QByteArray damaged = "{\"2025-12-01\":{\"tokens\":\"7\"}}";
    f.start(damaged);
    QTRY_VERIFY(f.store->lastError() == std::optional(u"history HTTP 500"_qs));
    QVERIFY(f.store->lastReadError());
    f.store->save(true);
    QCOMPARE(QFile(f.store->fileURL()).size(), damaged.size());
    f.home.simulator().clearFaults();
    f.store->fetch();
    QTRY_VERIFY(f.store->lastFetched());
    QCOMPARE(f.store->lastReadError(), std::nullopt);
    f.store->save(true);
    QCOMPARE(f.store->lastSavedRevision(), f.store->daysRevision());
    QFile file(f.store->fileURL());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.contains("\"2025-12-01\":{\"tokens\":7,"));
    QVERIFY(written.contains(DayKey::dayKey(today0).toUtf8()));
}

// No copy of a damaged file could be made at start (the disk was full): a
// good report must not replace it until a copy is kept.
void DailyActivityTest::damagedFileIsCopiedBeforeItIsReplaced()
{
    Fixture f(quietProxy(), 1);
    f.failActivity(500);
    const QByteArray damaged = "{\"2025-12-01\":{\"tokens\":\"7\"}}";
    auto copies = [&] { return QDir(f.home.dataFolder()).entryList({u"history.corrupt-*"_qs}, QDir::Files); };
    f.home.writeFile(u".local/share/Velvora/history.json"_qs, damaged);
    {
        FileSizeLimit full(0);
        f.start();
        QTRY_VERIFY(f.store->lastError() == std::optional(u"history HTTP 500"_qs));
        QVERIFY2(f.store->lastReadError()->endsWith(u"(quarantine failed)"_qs),
                 qPrintable(*f.store->lastReadError()));
        QVERIFY(copies().isEmpty());
        f.home.simulator().clearFaults();
        f.store->fetch(); // good, but still no room for the copy
        QTRY_VERIFY(f.store->lastFetched());
        QVERIFY(f.store->lastReadError());
    }
    f.store->save(true);
    QCOMPARE(QFile(f.store->fileURL()).size(), damaged.size());

    f.clock.advance(1);
    f.store->fetch();
    QTRY_COMPARE(f.store->lastReadError(), std::nullopt);
    QCOMPARE(copies().size(), 1);
    QFile copy(f.home.dataFolder() + u'/' + copies().first());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), damaged);
    f.store->save(true);
    QVERIFY(QFile(f.store->fileURL()).size() > damaged.size());
}

void DailyActivityTest::noKeyNoRequest()
{
    Fixture f(quietProxy(), 1);
    QVERIFY(QFile::remove(f.home.envFilePath()));
    f.start();
    QTRY_VERIFY(f.store->mergeDone());
    f.store->fetch();
    QVERIFY(!f.store->busy());
    QCoreApplication::processEvents();
    QCOMPARE(f.activityHits(), 0);
    QCOMPARE(f.store->lastError(), std::nullopt);
}

// Today's credits as the last read could have counted them: those made by
// then, and those made later for requests that started well before it.
void DailyActivityTest::readCreditsAreWhatTheReadCouldSee()
{
    Fixture f(quietProxy(), 1);
    f.start();
    QTRY_VERIFY(f.store->lastFetched());
    QTRY_VERIFY(f.settled());
    const QString today = DayKey::dayKey(now0);
    const Instant firstRead = *f.store->lastFetched();
    QCOMPARE(f.store->readCredits(), std::optional(Coverage::ReadCredits{today, firstRead, 0, 0}));

    const auto credit = [&f](Instant start, double tokens, double spend) {
        Req request;
        request.start = start;
        request.end = start + 5;
        request.genStart = request.end;
        request.source = u"team-b"_qs;
        f.store->credit(request, tokens, spend, false);
    };
    credit(firstRead - Coverage::writeDelay - 1, 5000, 0.5); // in the logs before the read
    credit(firstRead - 30, 7000, 0.25);                      // perhaps written after it
    credit(today0 - 600, 9000, 1);                           // yesterday's
    QCOMPARE(f.store->readCredits(), std::optional(Coverage::ReadCredits{today, firstRead, 5000, 0.5}));

    // The next read starts from every credit of the day.
    f.clock.advance(301);
    f.store->fetchIfNeeded();
    QTRY_VERIFY(f.settled());
    QCOMPARE(f.store->readCredits(), std::optional(Coverage::ReadCredits{today, now0 + 301, 12'000, 0.75}));
}

QTEST_GUILESS_MAIN(DailyActivityTest)
#include "tst_dailyactivity.moc"
