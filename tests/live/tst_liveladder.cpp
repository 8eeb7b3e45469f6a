// SPDX-License-Identifier: MIT
#include "live/litellmsource.h"
#include "live/spendladder.h"
#include "livetesting.h"
#include "sim/trafficgenerator.h"
#include "support/simhome.h"

#include <QSignalSpy>
#include <QTest>

using namespace LiveTesting;

namespace {

// A source polling the simulated proxy one second at a time, as the
// controller's timer does, with the credits of every request counted.
struct Fixture
{
    explicit Fixture(SimOptions::Release release = SimOptions::Release::current)
        : home(options(release), &clock), source(home.config(), clock)
    {
        source.setRandomSource([] { return PollRules::jitterRange / 2; });
        source.setOnCredit([this](const Req &, double tokens, double, bool) { credited += tokens; });
    }
    static SimOptions options(SimOptions::Release release)
    {
        SimOptions result = quietProxy();
        result.release = release;
        return result;
    }
    Simulator &proxy() { return home.simulator(); }

    // One poll at the current time; true once its fast poll has completed.
    // A first read of thousands of rows in pages of a hundred takes a
    // sanitizer build on a busy machine well over twenty seconds.
    bool poll()
    {
        const qsizetype before = fastDone.size();
        source.poll();
        return QTest::qWaitFor([&] { return fastDone.size() > before && !source.deepBusy(); }, 120'000);
    }
    // The first poll, then a second a second later, which also runs the first deep sweep.
    bool firstPolls()
    {
        if (!poll())
            return false;
        clock.advance(1);
        return poll();
    }
    // The spend-log requests since `from` (an index into the proxy's log).
    QList<LoggedHttpRequest> logSince(qsizetype from)
    {
        QList<LoggedHttpRequest> log = proxy().requestLog();
        log.remove(0, from);
        log.removeIf([](const LoggedHttpRequest &request) { return request.path != spendLogs.toUtf8(); });
        return log;
    }

    ManualClock clock{t0};
    SimHome home;
    LiteLLMSource source;
    QSignalSpy fastDone{&source, &LiteLLMSource::fastPollFinished};
    double credited = 0;
};

int pageSizeOf(const LoggedHttpRequest &logged)
{
    return logged.query.queryItemValue(QStringLiteral("page_size")).toInt();
}

} // namespace

class LiveLadderTest : public QObject
{
    Q_OBJECT

private slots:
    void bandsDueByAge();
    void splitsWhereRowsCanBe();
    void halvesAreNarrowerAndCoverTheRange_data();
    void halvesAreNarrowerAndCoverTheRange();
    void aBurstInTheNewestSecondIsNotAskedForAgainAndAgain();
    void longRequestsBehindThousandsOfRowsAreCreditedOnce_data();
    void longRequestsBehindThousandsOfRowsAreCreditedOnce();
    void batchWrittenTiedRowsAreCreditedOnce();
    void anUnchangedBandIsOnlyCounted();
    void smallPagesAfterA422();
    void routeOfEachRelease_data();
    void routeOfEachRelease();
    void aFailedPollEndsAtOnceAndChecksEveryBandNext();
    void aPollOfManyPagesShowsTheProxyAnswering();
    void lateRowsDeepInALargeBandAreReadAtOnce();
    void theHorizonFollowsTheLongestRequest();
};

void LiveLadderTest::bandsDueByAge()
{
    SpendLadder ladder;
    const Instant now = 1000.5;
    // All bands are due at first: 8 s, then doubling back to the horizon.
    const QList<StartRange> first = (ladder.due(now, 420, 300));
    const QList<StartRange> all = {{992, 1300}, {984, 992}, {968, 984}, {936, 968},
                                   {872, 936},  {744, 872}, {580, 744}};
    QCOMPARE(first, all);
    // The newest band every poll, each older one every eighth of its far age.
    QCOMPARE((ladder.due(now + 1, 420, 300)), (QList<StartRange>{{993, 1301}}));
    QCOMPARE((ladder.due(now + 2, 420, 300)), (QList<StartRange>{{994, 1302}, {986, 994}}));
    QCOMPARE((ladder.due(now + 3, 420, 300)), (QList<StartRange>{{995, 1303}}));
    QCOMPARE(ladder.due(now + 4, 420, 300).size(), 3); // the bands to 8, 16 and 32 s
    ladder.reset();
    QCOMPARE(ladder.due(now + 5, 420, 300).size(), all.size());
    // A poll a little early still finds its bands due.
    QCOMPARE(ladder.due(now + 6.9, 420, 300).size(), 2);
    // A longer horizon adds bands.
    SpendLadder deep;
    QCOMPARE(deep.due(now, 1000, 300).constLast(), (StartRange{0, 488}));
}

void LiveLadderTest::splitsWhereRowsCanBe()
{
    // A range reaching ahead of now is halved in its past part.
    using Halves = std::optional<std::pair<StartRange, StartRange>>;
    QCOMPARE(SpendLadder::split({992, 1300}, 1000), Halves({{992, 996}, {996, 1300}}));
    QCOMPARE(SpendLadder::split({580, 744}, 1000), Halves({{580, 662}, {662, 744}}));
    QCOMPARE(SpendLadder::split({10, 12}, 1000), Halves({{10, 11}, {11, 12}}));
    // Too little of it lies before now: the whole range is halved.
    QCOMPARE(SpendLadder::split({999, 1300}, 1000), Halves({{999, 1149}, {1149, 1300}}));
    QCOMPARE(SpendLadder::split({1000, 1002}, 1000), Halves({{1000, 1001}, {1001, 1002}}));
}

void LiveLadderTest::halvesAreNarrowerAndCoverTheRange_data()
{
    QTest::addColumn<qint64>("width");
    for (const qint64 width : {-3, -1, 0, 1, 2, 3, 4, 9, 301, 308})
        QTest::addRow("%lld s", qlonglong(width)) << width;
}

// Wherever now lies, before, in or after the range: every split makes both
// halves narrower, so halving ends; a range that cannot be halved is not split.
void LiveLadderTest::halvesAreNarrowerAndCoverTheRange()
{
    QFETCH(qint64, width);
    const StartRange range{1000, 1000 + width};
    for (qint64 newest = range.from - 5; newest <= std::max(range.from, range.to) + 5; ++newest) {
        const auto halves = SpendLadder::split(range, newest);
        const QByteArray where = "newest " + QByteArray::number(newest);
        if (width < 2) {
            QVERIFY2(!halves, where);
            continue;
        }
        QVERIFY2(halves, where);
        const auto &[older, newer] = *halves;
        QCOMPARE(older.from, range.from);
        QCOMPARE(newer.to, range.to);
        QCOMPARE(older.to, newer.from);
        QVERIFY2(older.seconds() > 0 && older.seconds() < width, where);
        QVERIFY2(newer.seconds() > 0 && newer.seconds() < width, where);
    }
}

// A few new rows among thousands that started in the last second: the
// search halves its way down to a second it can read, asking no range twice.
void LiveLadderTest::aBurstInTheNewestSecondIsNotAskedForAgainAndAgain()
{
    Fixture f;
    for (int i = 0; i < 2900; ++i) {
        const Instant start = t0 - 0.95 + i * 0.0003;
        f.proxy().addRequest(simRequest(u"b"_qs + QString::number(i), start, start + 0.05));
    }
    QVERIFY(f.poll());
    QCOMPARE(f.source.reqs().size(), 2900);
    const double credited = f.credited;

    f.proxy().addRequest(simRequest(u"new1"_qs, t0 - 0.5, t0 - 0.02, 7));
    f.proxy().addRequest(simRequest(u"new2"_qs, t0 - 0.4, t0 - 0.01, 8));
    const qsizetype before = f.proxy().requestLog().size();
    QVERIFY(f.poll());
    QCOMPARE(f.source.lastError(), std::nullopt);
    QCOMPARE(f.source.reqs().size(), 2902);
    QCOMPARE(f.credited, credited + 107 + 108);
    QSet<QString> asked;
    for (const LoggedHttpRequest &logged : f.logSince(before)) {
        const QString query = logged.query.toString();
        QVERIFY2(!asked.contains(query), qPrintable(query));
        asked.insert(query);
    }
    QVERIFY(asked.size() > 2); // it did search
}

void LiveLadderTest::longRequestsBehindThousandsOfRowsAreCreditedOnce_data()
{
    QTest::addColumn<SimOptions::Release>("release");
    QTest::newRow("pages of 1000") << SimOptions::Release::current;
    QTest::newRow("pages of 100") << SimOptions::Release::mid2025;
}

// Short requests keep arriving, 10 a second; a few long ones end behind
// thousands of rows that started after them. Every request that has ended
// is credited exactly its tokens, however deep its row lies.
void LiveLadderTest::longRequestsBehindThousandsOfRowsAreCreditedOnce()
{
    QFETCH(SimOptions::Release, release);
    Fixture f(release);
    auto add = [&](const SimRequest &r) { f.proxy().addRequest(r); };
    for (int i = 0; i < 4000; ++i) {
        const Instant start = t0 - 300 + i * 0.1 + 0.037;
        add(simRequest(u"s"_qs + QString::number(i), start, start + 1.5 + (i % 7)));
    }
    for (int i = 0; i < 12; ++i) {
        const Instant start = t0 - 280 + i * 15.25;
        add(simRequest(u"long"_qs + QString::number(i), start, start + 150 + i * 11, 5000 + i));
    }

    QHash<QString, int> creditsOf;
    f.source.setOnCredit([&](const Req &req, double credit, double, bool) {
        f.credited += credit;
        ++creditsOf[QString::number(req.start, 'f', 3)]; // starts are distinct here
    });
    // The last long request ends 159 s in; its band is checked every 64 s.
    for (int second = 0; second < 230; ++second) {
        QVERIFY2(f.poll(), qPrintable(QString::number(second)));
        QCOMPARE(f.source.lastError(), std::nullopt);
        f.clock.advance(1);
    }
    const Instant now = f.clock.now() - 1;
    double expected = 0;
    int ended = 0;
    for (int i = 0; i < 4000; ++i) {
        const Instant start = t0 - 300 + i * 0.1 + 0.037;
        if (start + 1.5 + (i % 7) <= now) {
            expected += 120;
            ++ended;
        }
    }
    int longEnded = 0;
    for (int i = 0; i < 12; ++i) {
        const Instant start = t0 - 280 + i * 15.25;
        if (start + 150 + i * 11 <= now) {
            expected += 100 + 5000 + i;
            ++longEnded;
        }
    }
    QCOMPARE(longEnded, 12);
    QCOMPARE(f.source.reqs().size(), ended + longEnded);
    QCOMPARE(f.credited, expected);
    // Exactly one credit for each: a request read again is not credited again.
    for (const int count : std::as_const(creditsOf))
        QCOMPARE(count, 1);
}

// A production proxy: rows written in batches every 10 to 15 s, many rows
// sharing a start time, which come back in another order on every query.
// Every request whose row was written is credited exactly once, with its
// tokens, and nothing else is.
void LiveLadderTest::batchWrittenTiedRowsAreCreditedOnce()
{
    SimOptions options;
    options.seed = 3;
    options.requestsPerSecond = 60;
    options.durationMedian = 4;
    options.durationTail = 100;
    options.historyDays = 0;
    options.batchWrite = 10;
    options.tiesUnordered = true;
    options.trafficFromStart = true;
    ManualClock clock{t0};
    SimHome home(options, &clock);
    LiteLLMSource source(home.config(), clock);
    source.setRandomSource([] { return PollRules::jitterRange / 2; });
    QSignalSpy fastDone{&source, &LiteLLMSource::fastPollFinished};
    QHash<QString, int> credits;
    QHash<QString, double> tokens;
    const auto identity = [](Instant start, Instant end) {
        return QStringLiteral("%1/%2").arg(start, 0, 'f', 3).arg(end, 0, 'f', 3);
    };
    source.setOnCredit([&](const Req &req, double credit, double, bool resnapshot) {
        QVERIFY(!resnapshot); // no row grows: a batch-writing proxy logs a request once
        ++credits[identity(req.start, req.end)];
        tokens[identity(req.start, req.end)] += credit;
    });
    TrafficGenerator generator(options.seed, options.requestsPerSecond,
                               DurationShape{options.durationMedian, options.durationTail},
                               BatchWrites(options.seed, options.batchWrite));
    generator.setFirstStart(t0);
    const auto credited = [](const GeneratedRequest &request) {
        return !request.failed || request.spend > 0;
    };
    int windowsChecked = 0;
    for (int second = 0; second < 100; ++second) {
        const qsizetype before = fastDone.size();
        source.poll();
        QVERIFY(QTest::qWaitFor([&] { return fastDone.size() > before && !source.deepBusy(); }, 20'000));
        QCOMPARE(source.lastError(), std::nullopt);
        // The live window ends where the batches written so far have been
        // read whole: it holds every request that ended in it.
        const std::optional<Instant> windowEnd = source.newestReadWhole(clock.now());
        if (second % 5 == 4 && windowEnd) {
            const Instant end = *windowEnd;
            qsizetype held = 0;
            for (const LiveStored &stored : source.reqs())
                held += stored.req.end > end - 60 && stored.req.end <= end;
            qsizetype written = 0;
            generator.forEachStartingIn(end - 700, end, [&](const GeneratedRequest &request) {
                written += request.end > end - 60 && request.end <= end && request.finalAt(clock.now()) &&
                           credited(request);
            });
            QCOMPARE(held, written);
            ++windowsChecked;
        }
        clock.advance(1);
    }
    QVERIFY(windowsChecked > 15);
    const Instant now = clock.now() - 1;

    int written = 0;
    int tiedStarts = 0;
    Instant previousStart = -1;
    generator.forEachStartingIn(t0, now, [&](const GeneratedRequest &request) {
        tiedStarts += request.start == previousStart;
        previousStart = request.start;
        // A failure that cost nothing stands for no request: it is counted, never credited.
        if (!request.finalAt(now) || !credited(request))
            return;
        const QString id = identity(request.start, request.end);
        // An older band is checked every eighth of its age: a row written in
        // the last seconds may not have been looked for yet.
        if (!request.finalAt(now - 30)) {
            QVERIFY2(credits.value(id) <= 1, qPrintable(id));
            written += credits.contains(id);
            return;
        }
        ++written;
        QVERIFY2(credits.value(id) == 1, qPrintable(id));
        QCOMPARE(tokens.value(id), double(request.prompt + request.completion));
    });
    QVERIFY2(tiedStarts > 50, qPrintable(QString::number(tiedStarts)));
    // Nothing credited that the proxy had not written.
    QCOMPARE(credits.size(), written);
}

// Once every row of a band is held, a poll asks each due band once (only for
// the count of one larger than a page) and reads no page past the first.
void LiveLadderTest::anUnchangedBandIsOnlyCounted()
{
    Fixture f;
    for (int i = 0; i < 6000; ++i) {
        const Instant start = t0 - 400 + i * 0.065;
        f.proxy().addRequest(simRequest(u"r"_qs + QString::number(i), start, std::min(start + 2, t0 - 1)));
    }
    QVERIFY(f.poll());
    QCOMPARE(f.source.reqs().size(), 6000);
    f.clock.advance(1);
    QVERIFY(f.poll()); // and the first deep sweep
    const double credited = f.credited;

    f.clock.advance(7); // the bands to 64 s are due again
    const qsizetype before = f.proxy().requestLog().size();
    QVERIFY(f.poll());
    const QList<LoggedHttpRequest> quiet = f.logSince(before);
    QCOMPARE(quiet.size(), 4); // the bands to 8, 16, 32 and 64 s: one request each
    for (const LoggedHttpRequest &logged : quiet)
        QCOMPARE(logged.query.queryItemValue(u"page"_qs), u"1"_qs);
    QCOMPARE(f.credited, credited);

    // One long request lands in a band of thousands of rows: found and
    // credited at that band's next check, by halving, not by reading it all.
    f.proxy().addRequest(simRequest(u"late"_qs, t0 - 300.5, f.clock.now() - 0.5, 900));
    f.clock.advance(56); // the band 256-512 s back is checked every 64 s
    const qsizetype search = f.proxy().requestLog().size();
    QVERIFY(f.poll());
    QCOMPARE(f.credited, credited + 1000);
    const QList<LoggedHttpRequest> found = f.logSince(search);
    QVERIFY(
        std::any_of(found.begin(), found.end(), [](const auto &logged) { return pageSizeOf(logged) == 1; }));
    for (const LoggedHttpRequest &logged : found)
        QCOMPARE(logged.query.queryItemValue(u"page"_qs), u"1"_qs);
}

// A proxy that takes at most 100 rows a page answers 422 to 1000; the poll
// asks again with 100, succeeds, and keeps to 100 from then on.
void LiveLadderTest::smallPagesAfterA422()
{
    Fixture f(SimOptions::Release::mid2025);
    addRequests(f.proxy(), 250, t0 - 1);
    QVERIFY(f.poll());
    QCOMPARE(f.source.lastError(), std::nullopt);
    QCOMPARE(f.source.reqs().size(), 250);
    QCOMPARE(f.source.ladderPageSize(), 100);
    const QList<LoggedHttpRequest> first = f.logSince(0);
    QCOMPARE(pageSizeOf(first.first()), 1000);

    f.clock.advance(1);
    const qsizetype before = f.proxy().requestLog().size();
    QVERIFY(f.poll());
    for (const LoggedHttpRequest &logged : f.logSince(before))
        QVERIFY(pageSizeOf(logged) <= 100);
}

void LiveLadderTest::routeOfEachRelease_data()
{
    QTest::addColumn<SimOptions::Release>("release");
    QTest::addColumn<int>("v2Requests"); // -1: all of them
    QTest::newRow("current: /spend/logs/v2") << SimOptions::Release::current << -1;
    QTest::newRow("mid-2025: /spend/logs/ui after one 404") << SimOptions::Release::mid2025 << 1;
}

// Polls and deep sweeps ask /spend/logs/v2; a proxy without it is asked there
// once, and on /spend/logs/ui from then on, every request without the
// proxy's own health checks.
void LiveLadderTest::routeOfEachRelease()
{
    QFETCH(SimOptions::Release, release);
    QFETCH(int, v2Requests);
    Fixture f(release);
    addRequests(f.proxy(), 250, t0 - 1);
    for (int second = 0; second < 3; ++second) {
        QVERIFY(f.poll()); // the second one sweeps as well
        QCOMPARE(f.source.lastError(), std::nullopt);
        QCOMPARE(f.source.deepIssue(), std::nullopt);
        f.clock.advance(1);
    }
    QCOMPARE(f.source.reqs().size(), 250);
    const QList<LoggedHttpRequest> log = f.proxy().requestLog();
    const QByteArray v2Path = spendLogs.toUtf8();
    const QByteArray legacyPath = legacySpendLogs.toUtf8();
    const int v2 =
        int(std::count_if(log.begin(), log.end(), [&](const auto &r) { return r.path == v2Path; }));
    const int legacy =
        int(std::count_if(log.begin(), log.end(), [&](const auto &r) { return r.path == legacyPath; }));
    if (v2Requests < 0) {
        QVERIFY(v2 > 3);
        QCOMPARE(legacy, 0);
    } else {
        QCOMPARE(v2, v2Requests);
        QVERIFY(legacy > 3);
        QCOMPARE(log.first().path, v2Path);
    }
    QCOMPARE(f.proxy().accounting().requests, qint64(v2 + legacy));
    for (const LoggedHttpRequest &logged : log) {
        if (logged.path == v2Path || logged.path == legacyPath)
            QCOMPARE(logged.query.queryItemValue(u"exclude_internal_health_checks"_qs), u"true"_qs);
    }
}

// A failure ends the poll without waiting for its other answers, and rows it
// missed may have aged into any band by the next answer: every band is
// checked at the next poll.
void LiveLadderTest::aFailedPollEndsAtOnceAndChecksEveryBandNext()
{
    Fixture f;
    addRequests(f.proxy(), 50, t0 - 1);
    QVERIFY(f.firstPolls());
    QCOMPARE(f.source.lastError(), std::nullopt);

    f.clock.advance(1);
    f.proxy().failWith(legacySpendLogs, 503);
    QVERIFY(f.poll());
    QCOMPARE(f.source.lastError(), u"LiteLLM returned HTTP 503 at "_qs + f.proxy().baseURL());
    QCOMPARE(f.source.fastErrorStreak(), 1);

    f.proxy().clearFaults();
    f.clock.advance(1);
    const qsizetype before = f.proxy().requestLog().size();
    QVERIFY(f.poll());
    QCOMPARE(f.source.lastError(), std::nullopt);
    QCOMPARE(f.logSince(before).size(), 7); // every band of the seven minutes
}

// A batch of thousands of rows takes a poll many pages, and on a busy
// proxy longer than the title waits before it says the proxy is not
// answering: every page answered counts as the proxy answering.
void LiveLadderTest::aPollOfManyPagesShowsTheProxyAnswering()
{
    Fixture f;
    addRequests(f.proxy(), 50, t0 - 1);
    QVERIFY(f.firstPolls());
    const std::optional<Instant> before = f.source.lastSuccess();
    QVERIFY(before);

    for (int i = 0; i < 6000; ++i) {
        const Instant start = t0 - 5 + i * 0.0006;
        f.proxy().addRequest(simRequest(u"b"_qs + QString::number(i), start, start + 0.4));
    }
    f.clock.advance(1);
    // Each page the proxy is asked for takes it two seconds.
    QList<std::optional<Instant>> answeredBy;
    connect(&f.proxy(), &Simulator::requestReceived, this, [&](const LoggedHttpRequest &request) {
        if (request.path != spendLogs.toUtf8())
            return;
        answeredBy.append(f.source.lastSuccess());
        f.clock.advance(2);
    });
    QVERIFY(f.poll());
    QCOMPARE(f.source.lastError(), std::nullopt);
    QCOMPARE(f.source.reqs().size(), 6050);
    QVERIFY(answeredBy.size() > 3);
    // From the second page on, the first page's answer is known.
    for (qsizetype i = 1; i < answeredBy.size(); ++i)
        QVERIFY2(answeredBy[i] && *answeredBy[i] > *before, qPrintable(QString::number(i)));
}

// A band of a busy proxy holds more rows than one read takes. Rows the
// proxy writes late (long requests, a batch) land deep inside it, behind the
// newest ten thousand: the next poll that checks the band reads them all.
// (A current proxy caps its counts, which halves such a band anyway; a
// mid-2025 one counts pages of a hundred rows, without a cap.)
void LiveLadderTest::lateRowsDeepInALargeBandAreReadAtOnce()
{
    Fixture f(SimOptions::Release::mid2025);
    for (int i = 0; i < 16'000; ++i) {
        const Instant start = t0 - 32 + i * 0.001;
        f.proxy().addRequest(simRequest(u"b"_qs + QString::number(i), start, start + 0.5, 1));
    }
    QVERIFY(f.firstPolls());
    QCOMPARE(f.source.reqs().size(), 16'000);
    const double credited = f.credited;

    for (int i = 0; i < 30; ++i) {
        const Instant start = t0 - 28 + i * 0.01;
        f.proxy().addRequest(simRequest(u"late"_qs + QString::number(i), start, t0 + 0.5, 1000));
    }
    f.clock.advance(1);
    f.source.forcePoll(); // every band is checked
    QVERIFY(f.poll());
    QCOMPARE(f.source.lastError(), std::nullopt);
    QCOMPARE(f.source.reqs().size(), 16'030);
    QCOMPARE(f.credited, credited + 30 * (100 + 1000));
}

// The fast poll reaches back past the longest request it has seen.
void LiveLadderTest::theHorizonFollowsTheLongestRequest()
{
    Fixture f;
    QCOMPARE(f.source.horizon(), Config::lookback);
    f.proxy().addRequest(simRequest(u"long"_qs, t0 - 400, t0 - 1));
    QVERIFY(f.poll());
    QCOMPARE(f.source.horizon(), 399 * 1.25 + 30);
    f.clock.advance(1);
    const qsizetype before = f.proxy().requestLog().size();
    f.source.forcePoll();
    QVERIFY(f.poll());
    QStringList starts;
    for (const LoggedHttpRequest &logged : f.logSince(before))
        starts.append(logged.query.queryItemValue(u"start_date"_qs));
    QVERIFY(starts.contains(
        QDateTime::fromSecsSinceEpoch(qint64(t0) + 1 - 529, Qt::UTC).toString(u"yyyy-MM-dd HH:mm:ss"_qs)));
}

QTEST_GUILESS_MAIN(LiveLadderTest)
#include "tst_liveladder.moc"
