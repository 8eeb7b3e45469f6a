// SPDX-License-Identifier: MIT
#include "live/litellmsource.h"
#include "livetesting.h"
#include "support/simhome.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace LiveTesting;

namespace {

const QString healthPath = QStringLiteral("/health/liveliness");
const QString modelsPath = QStringLiteral("/v1/models");

struct Fixture
{
    ManualClock clock{t0};
    SimHome home{quietProxy(), &clock};
    LiteLLMSource source{home.config(), clock};
    QSignalSpy fastDone{&source, &LiteLLMSource::fastPollFinished};
    QSignalSpy deepDone{&source, &LiteLLMSource::deepSweepFinished};

    Fixture()
    {
        source.setRandomSource([] { return PollRules::jitterRange / 2; }); // no jitter
    }
    Simulator &proxy() { return home.simulator(); }

    // One poll() that must start a fast poll; returns once it has completed.
    bool fastPoll()
    {
        const qsizetype before = fastDone.size();
        source.poll();
        if (!source.fastBusy())
            return false;
        return QTest::qWaitFor([&] { return fastDone.size() > before; }, 10'000);
    }
    bool waitDeep(qsizetype count)
    {
        return QTest::qWaitFor([&] { return deepDone.size() >= count && !source.deepBusy(); }, 10'000);
    }
    double wait() const { return source.nextFastAttempt() - clock.now(); }
    // Fails the proxy's answers, probes included, so only the back-off decides.
    void down()
    {
        proxy().failWith(legacySpendLogs, 500);
        proxy().failWith(healthPath, 500);
        proxy().failWith(modelsPath, 500);
    }
};

} // namespace

class LiveSchedulingTest : public QObject
{
    Q_OBJECT

private slots:
    void backoffSequence();
    void recoversAfterThreeGoodPolls();
    void probeCutsTheWaitShort_data();
    void probeCutsTheWaitShort();
    void forcePollDiscardsTheCancelledPoll();
    void deepSweepsWhileEmpty();
    void truncatedSweep();
    void missingKey();
};

void LiveSchedulingTest::backoffSequence()
{
    Fixture f;
    f.down();
    const double waits[] = {1, 2, 4, 8, 16, 32, 64, 120, 120, 120};
    for (int i = 0; i < 10; ++i) {
        QVERIFY2(f.fastPoll(), qPrintable(QString::number(i)));
        QCOMPARE(f.wait(), waits[i]);
        QCOMPARE(f.source.reconnecting(), i >= 1);
        QCOMPARE(f.source.lastError(), u"LiteLLM returned HTTP 500 at "_qs + f.proxy().baseURL());
        QCOMPARE(f.source.secondsToNextAttempt(f.clock.now()), int(waits[i]));
        // Not a moment before the wait is over.
        f.clock.advance(waits[i] - 0.01);
        f.source.poll();
        QVERIFY(!f.source.fastBusy());
        f.clock.advance(0.01);
    }
    QCOMPARE(f.source.fastErrorStreak(), 8);
}

void LiveSchedulingTest::recoversAfterThreeGoodPolls()
{
    Fixture f;
    QVERIFY(f.fastPoll());
    QCOMPARE(f.source.connectionState(), PollRules::ConnectionState::connected);
    f.down();
    QVERIFY(f.fastPoll());
    QCOMPARE(f.source.connectionState(), PollRules::ConnectionState::connected); // one failure is no outage
    f.clock.advance(f.wait());
    QVERIFY(f.fastPoll());
    QCOMPARE(f.source.connectionState(), PollRules::ConnectionState::reconnecting);

    f.proxy().clearFaults();
    f.clock.advance(f.wait());
    QVERIFY(f.fastPoll());
    f.clock.advance(1);
    QVERIFY(f.fastPoll());
    QCOMPARE(f.source.connectionState(), PollRules::ConnectionState::confirming);
    QCOMPARE(f.source.lastError(), u"LiteLLM returned HTTP 500 at "_qs + f.proxy().baseURL());

    f.down();
    f.clock.advance(1);
    QVERIFY(f.fastPoll());
    QCOMPARE(f.source.recoverStreak(), 0);
    QVERIFY(f.source.reconnecting());

    f.proxy().clearFaults();
    for (int i = 0; i < 3; ++i) {
        f.clock.advance(qMax(f.wait(), 1.0));
        QVERIFY(f.fastPoll());
    }
    QVERIFY(!f.source.reconnecting());
    QCOMPARE(f.source.recoveredAt(), std::optional(f.clock.now()));
    QCOMPARE(f.source.lastError(), std::nullopt);
    QCOMPARE(f.source.lastSuccess(), std::optional(f.clock.now()));
    // Every poll above ended and counts; the four with the proxy down failed.
    QCOMPARE(f.source.pollCount(), quint64(f.fastDone.size()));
    QCOMPARE(f.source.pollCount(), quint64(9));
    QCOMPARE(f.source.pollFailureCount(), quint64(3));
}

void LiveSchedulingTest::probeCutsTheWaitShort_data()
{
    QTest::addColumn<int>("health");
    QTest::addColumn<int>("models");
    QTest::addColumn<bool>("cut");
    QTest::newRow("alive") << 200 << 500 << true;
    QTest::newRow("no health route, models answer") << 404 << 200 << true;
    QTest::newRow("both fail") << 500 << 401 << false;
}

void LiveSchedulingTest::probeCutsTheWaitShort()
{
    QFETCH(int, health);
    QFETCH(int, models);
    QFETCH(bool, cut);
    Fixture f;
    f.down();
    for (int i = 0; i < 4; ++i) {
        QVERIFY(f.fastPoll());
        f.clock.advance(f.wait());
    }
    QVERIFY(f.fastPoll()); // the fifth failure, at t0 + 15: 16 s to wait
    const double waitBefore = f.wait();
    QCOMPARE(waitBefore, 16.0);
    // The one probe so far ran with the third poll, at t0 + 3, and failed.
    QTRY_COMPARE(f.proxy().hitCount(modelsPath), 1);
    QCOMPARE(f.proxy().hitCount(healthPath), 1);

    f.proxy().failWith(healthPath, health);
    f.proxy().failWith(modelsPath, models);
    f.clock.advance(8);
    f.source.poll(); // 20 s since that probe, not more
    QVERIFY(!f.source.fastBusy());
    f.clock.advance(1);
    f.source.poll(); // the fast poll is not due, but the probe is
    QVERIFY(!f.source.fastBusy());
    QTRY_COMPARE(f.proxy().hitCount(healthPath), 2);
    if (cut) {
        QTRY_COMPARE(f.source.nextFastAttempt(), PollRules::distantPast);
        QVERIFY(f.fastPoll()); // at once, mid back-off
    } else {
        QTRY_COMPARE(f.proxy().hitCount(modelsPath), 2);
        QTest::qWait(100); // let the answer arrive; it must change nothing
        QCOMPARE(f.wait(), waitBefore - 9);
        QCOMPARE(f.source.fastErrorStreak(), 5);
    }
}

void LiveSchedulingTest::forcePollDiscardsTheCancelledPoll()
{
    Fixture f;
    addRequests(f.proxy(), 3, t0 - 1);
    f.proxy().setDelay(legacySpendLogs, 5);
    f.source.poll();
    QVERIFY(f.source.fastBusy());
    QTRY_VERIFY(f.proxy().hitCount(spendLogs) >= 1); // in flight, held by the proxy

    f.proxy().clearFaults();
    f.proxy().failWith(legacySpendLogs, 500);
    f.source.forcePoll();
    QVERIFY(f.source.fastBusy());
    QVERIFY(f.source.deepBusy()); // a forced poll also sweeps, first fast poll or not
    QTRY_COMPARE(f.fastDone.size(), 1);
    QVERIFY(f.waitDeep(1));
    // The cancelled poll's own completion, a quiet success, was ignored.
    QTest::qWait(100);
    QCOMPARE(f.fastDone.size(), 1);
    QCOMPARE(f.source.fastErrorStreak(), 1);
    QCOMPARE(f.source.lastError(), u"LiteLLM returned HTTP 500 at "_qs + f.proxy().baseURL());
    QCOMPARE(f.source.deepIssue(), u"LiteLLM returned HTTP 500 at "_qs + f.proxy().baseURL());
    // The overtaken poll is counted neither as a poll nor as a failure.
    QCOMPARE(f.source.pollCount(), quint64(1));
    QCOMPARE(f.source.pollFailureCount(), quint64(1));
}

void LiveSchedulingTest::deepSweepsWhileEmpty()
{
    Fixture f;
    QSignalSpy evicted(&f.source, &LiteLLMSource::evictionFinished);
    QVERIFY(f.fastPoll());
    QCOMPARE(f.deepDone.size(), 0); // no sweep before the first fast poll has completed
    QTRY_COMPARE(evicted.size(), 1);

    f.clock.advance(1);
    QVERIFY(f.fastPoll());
    QVERIFY(f.waitDeep(1));
    // The sweep reaches an hour back; the first fast poll, seven minutes.
    QStringList starts;
    for (const LoggedHttpRequest &request : f.proxy().requestLog())
        starts.append(request.query.queryItemValue("start_date"));
    QCOMPARE(starts.count(u"2025-12-06 04:46:41"_qs), 1);
    QCOMPARE(starts.count(u"2025-12-06 05:39:40"_qs), 1);
    QCOMPARE(f.source.lastSuccess(), std::optional(t0 + 1));

    f.clock.advance(5); // not more than 5 s
    QVERIFY(f.fastPoll());
    QCOMPARE(f.deepDone.size(), 1);
    f.clock.advance(0.5);
    addRequests(f.proxy(), 2, f.clock.now() - 500); // where only sweeps look
    QVERIFY(f.fastPoll());
    QVERIFY(f.waitDeep(2));
    QCOMPARE(f.source.reqs().size(), 2);

    // Requests stored: the next sweep waits the full two minutes.
    f.clock.advance(6);
    QVERIFY(f.fastPoll());
    QCOMPARE(f.deepDone.size(), 2);
    f.clock.advance(114.5);
    QVERIFY(f.fastPoll());
    QVERIFY(f.waitDeep(3));
}

// A sweep that stops at its page cap warns only while the rows it left
// unread were never read by anything else.
void LiveSchedulingTest::truncatedSweep()
{
    Fixture f;
    // Older than the fast poll reaches: only sweeps read them.
    addRequests(f.proxy(), 250, t0 - 450);
    setPageCap(f.home.settingsPath(), 2);
    f.source.forcePoll();
    QVERIFY(f.waitDeep(1));
    QCOMPARE(f.source.deepIssue(), u"Log fetch truncated (2 pages)"_qs);
    QVERIFY(f.source.truncated());
    QCOMPARE(f.source.reqs().size(), 200);

    setPageCap(f.home.settingsPath(), 3);
    f.source.forcePoll();
    QVERIFY(f.waitDeep(2));
    QCOMPARE(f.source.deepIssue(), std::nullopt);
    QCOMPARE(f.source.reqs().size(), 250);

    // The cap is hit again, but what lies past it is all held already.
    setPageCap(f.home.settingsPath(), 2);
    f.source.forcePoll();
    QVERIFY(f.waitDeep(3));
    QCOMPARE(f.source.deepIssue(), std::nullopt);
    QVERIFY(!f.source.truncated());

    // One more row past the cap that nothing has read: the warning is back.
    addRequests(f.proxy(), 1, t0 - 450 - 260, u"unseen"_qs);
    f.source.forcePoll();
    QVERIFY(f.waitDeep(4));
    QCOMPARE(f.source.deepIssue(), u"Log fetch truncated (2 pages)"_qs);
}

void LiveSchedulingTest::missingKey()
{
    Fixture f;
    QVERIFY(QFile::remove(f.home.envFilePath()));
    f.source.poll();
    QVERIFY(!f.source.fastBusy());
    QCOMPARE(f.source.lastError(), f.home.config().missingKeyText());
    QVERIFY(
        f.source.lastError()->startsWith(u"No LITELLM_API_KEY in ~/.corvane/.env (the default key file)"_qs));
    QCOMPARE(f.source.fastErrorStreak(), 0);
    f.source.forcePoll();
    QVERIFY(!f.source.deepBusy());
    QCOMPARE(f.proxy().requestLog().size(), 0);
}

QTEST_GUILESS_MAIN(LiveSchedulingTest)
#include "tst_livescheduling.moc"
