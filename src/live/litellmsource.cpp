// SPDX-License-Identifier: MIT
#include "live/litellmsource.h"

#include "live/proxyapi.h"

#include "core/config.h"
#include "core/handoff.h"
#include "core/trace.h"
#include "live/evictor.h"
#include "platform/clock.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double fastFirstPageTimeout = 20;
constexpr double pageTimeout = 60;
constexpr double probeTimeout = 8;
constexpr double futureReach = 300; // the proxy's clock may run ahead of ours
constexpr int deepConnectionsPerHost = 4;
constexpr int fastConnectionsPerHost = 2;
// The longest request seen, times this and plus the slack, is how far back
// the fast poll looks.
constexpr double horizonFactor = 1.25;
constexpr double horizonSlack = 30;
// A deep sweep starts this far inside the fast poll's horizon, so the two
// overlap.
constexpr double deepOverlap = 60;
// The most rows one range of a fast poll is read for.
constexpr qint64 rangeReadCap = 10'000;
// How long a forward step of the wall clock must hold before eviction counts
// by it: a clock kept in local time by another system, or set wrong by hand,
// is usually put right by NTP within minutes.
constexpr double forwardStepTrustedAfter = 600;

bool answeredOK(const HttpReply &reply)
{
    return reply.outcome == HttpReply::Outcome::completed && reply.status == 200;
}

} // namespace

// The bookkeeping of the pages after the first, shared by their callbacks.
struct LiteLLMSource::MultiPageFetch
{
    int pages = 0;
    int outstanding = 0;
    int failed = 0;
    // The proxy's count was capped: whether rows were left unread shows in
    // the last page, which is full only when more may follow.
    bool judgeByLastPage = false;
    std::optional<QString> firstError;
    QHash<int, HttpSession::RequestId> tasks; // by page number
    FetchDone done;
};

// One fast poll: its requests in flight, shared by their callbacks.
struct LiteLLMSource::LadderPoll
{
    quint64 generation = 0;
    QString key;
    int outstanding = 0;
    bool ended = false; // by its first failure, or when the last answer came
};

LiteLLMSource::LiteLLMSource(Config &config, const Clock &clock, QObject *parent)
    : QObject(parent), m_config(config), m_clock(clock), m_clockSteps(clock),
      m_random([] { return QRandomGenerator::global()->bounded(PollRules::jitterRange + 1); }),
      m_session(new HttpSession(deepConnectionsPerHost, this, Config::maxSpendPageBytes)),
      m_fastSession(new HttpSession(fastConnectionsPerHost, this, Config::maxSpendPageBytes)),
      m_evictor(std::make_unique<Evictor>(m_store))
{
    connect(m_evictor.get(), &Evictor::finished, this, &LiteLLMSource::evictionFinished);
    m_store.setOnChange(
        [this](const Req *before, const Req &after) { m_runningShares.changed(before, after); });
}

LiteLLMSource::~LiteLLMSource()
{
    m_parsePool.clear();
    m_parsePool.waitForDone();
    Handoff::acquire(&m_parsePool);
}

// ---- scheduling ----

void LiteLLMSource::poll()
{
    const Instant now = this->now();
    if (m_clockStepped) {
        // Every stretch and window asked for by the earlier clock is off by the step.
        m_clockStepped = false;
        forcePoll();
        return;
    }
    pollFast();
    if (m_health.reconnecting && now - m_lastProbeAt > Config::probeInterval)
        probeReachability();
    if (!m_firstFastDone)
        return;
    if (PollRules::deepSweepDue(now, m_health.lastDeepAttempt, m_store.reqs().isEmpty()))
        pollDeep();
}

void LiteLLMSource::forcePoll()
{
    // A step not yet noticed must not move the times set below; this poll
    // asks by the clock as it is now anyway.
    now();
    m_clockStepped = false;
    m_health.fastErrorStreak = 0;
    m_health.nextFastAttempt = PollRules::distantPast;
    for (const HttpSession::RequestId task : std::as_const(m_fastTasks))
        m_fastSession->cancel(task);
    m_fastTasks.clear();
    cancelAwaitingFast();
    m_fastBusy = false;
    m_ladder.reset();
    pollFast();
    pollDeep();
}

int LiteLLMSource::secondsToNextAttempt(Instant at) const
{
    return PollRules::secondsUntil(m_health.nextFastAttempt, at);
}

double LiteLLMSource::horizon() const
{
    return std::clamp(m_longestSeen * horizonFactor + horizonSlack, Config::lookback, Config::deepLookback);
}

int LiteLLMSource::ladderPageSize() const
{
    return m_smallPagesProxies.contains(m_config.baseURL().value_or(QString())) ? SpendPage::pageSize
                                                                                : SpendPage::largePageSize;
}

ProxyApi::SpendLogsRoute LiteLLMSource::route() const
{
    return m_legacyRouteProxies.contains(m_config.baseURL().value_or(QString()))
               ? ProxyApi::SpendLogsRoute::legacy
               : ProxyApi::SpendLogsRoute::v2;
}

QString LiteLLMSource::missingKeyMessage() const
{
    return m_config.missingKeyText();
}

Instant LiteLLMSource::now()
{
    if (const std::optional<double> step = m_clockSteps.step())
        clockStepped(*step);
    return m_clock.now();
}

void LiteLLMSource::clockStepped(double step)
{
    traceMark(QString(QStringLiteral("wall clock set by ") + QString::number(step, 'f', 1) +
                      QStringLiteral(" s; polling afresh")));
    // What happened at a time keeps its distance from now: waits, staleness
    // and the "recovered" note run on as if the clock had not moved.
    const auto move = [step](Instant &at) {
        if (at != PollRules::distantPast)
            at += step;
    };
    move(m_health.nextFastAttempt);
    move(m_lastEvict);
    move(m_lastProbeAt);
    if (m_health.lastSuccess)
        *m_health.lastSuccess += step;
    if (m_health.recoveredAt)
        *m_health.recoveredAt += step;
    m_arrivals.clockStepped(step);
    // A sweep asks for the hour by the clock as it is now: the next comes at
    // once, or as soon as one asked by the earlier clock has ended.
    m_health.lastDeepAttempt = PollRules::distantPast;
    const double uptime = m_clock.uptime();
    const double held = uptime < m_forwardStepUntil ? m_forwardStep : 0;
    m_forwardStep = std::max(held + step, 0.0);
    m_forwardStepUntil = uptime + forwardStepTrustedAfter;
    m_clockStepped = true;
    emit wallClockStepped(step);
}

double LiteLLMSource::evictionLag() const
{
    return m_clock.uptime() < m_forwardStepUntil ? m_forwardStep : 0;
}

void LiteLLMSource::pollFast()
{
    if (m_fastBusy)
        return;
    const Instant now = this->now();
    if (now < m_health.nextFastAttempt)
        return;
    if (const auto error = m_config.baseURLError()) {
        m_health.lastError = error;
        m_settingsAtFault = true;
        return;
    }
    const std::optional<QString> key = m_config.apiKey();
    if (!key) {
        m_health.lastError = missingKeyMessage();
        m_settingsAtFault = true;
        return;
    }
    m_settingsAtFault = false;
    m_fastBusy = true;
    auto poll = std::make_shared<LadderPoll>();
    poll->generation = ++m_fastGen;
    poll->key = *key;
    ++poll->outstanding; // held while the checks start, so none can finish the poll early
    for (const StartRange &range : m_ladder.due(now, horizon(), futureReach))
        checkRange(poll, range);
    ladderPartDone(poll, SpendLogPage{});
}

void LiteLLMSource::checkRange(const std::shared_ptr<LadderPoll> &poll, StartRange range)
{
    const int large = ladderPageSize();
    const qint64 known = m_store.knownStarts(range.from, range.to);
    // A range larger than a page is first only counted: its first page would
    // hold the newest rows, not necessarily the new ones.
    const int size = known > large ? 1 : large;
    ++poll->outstanding;
    const auto task = fetchOne(
        1, Instant(range.from), Instant(range.to), poll->key, fastFirstPageTimeout, true, size,
        [this, poll, range, size](const PageResult &result) { rangeAnswered(poll, range, size, result); });
    if (task)
        m_fastTasks.append(*task);
}

void LiteLLMSource::rangeAnswered(const std::shared_ptr<LadderPoll> &poll, StartRange range, int size,
                                  const PageResult &result)
{
    // An ended or overtaken poll starts nothing more; its successor reads again.
    if (poll->ended || poll->generation != m_fastGen)
        return;
    const int large = ladderPageSize();
    if (const auto *failure = std::get_if<FetchFailure>(&result)) {
        if (failure->status == 422 && size == SpendPage::largePageSize) {
            // A proxy of mid-2025 takes at most 100 rows a page.
            m_smallPagesProxies.insert(m_config.baseURL().value_or(QString()));
            traceMark("the proxy refused pages of 1000 rows; asking for 100");
            checkRange(poll, range);
            ladderPartDone(poll, SpendLogPage{});
            return;
        }
        ladderPartDone(poll, result);
        return;
    }
    const SpendLogPage &page = std::get<SpendLogPage>(result);
    const Instant now = this->now();
    ingest(page.rows, now);
    m_store.countUncredited(page.uncredited);
    const qint64 total = page.total.value_or(qint64(page.totalPages) * size);
    const qint64 known = m_store.knownStarts(range.from, range.to);
    const bool counted = !page.totalCapped;
    // Nothing arrived that we do not hold, or this page held the whole range.
    if (counted &&
        (total <= known || (size >= total && page.rows.size() + page.uncredited.size() >= total))) {
        ladderPartDone(poll, result);
        return;
    }
    // New rows on every page, as in the newest seconds of a busy proxy: read
    // it all. Fewer: halve the range until the halves holding them fit a page.
    // A range read before that holds more than one read takes is halved too:
    // a batch the proxy wrote lands anywhere in it, and a read of its newest
    // rows alone would leave the rest for later polls, when the rate window
    // has moved on without them.
    const bool dense = counted && (total - known) * large >= total;
    const bool fits = total <= rangeReadCap || known == 0;
    const auto halves = dense && fits ? std::nullopt : SpendLadder::split(range, qint64(std::floor(now)));
    if (!halves) {
        const qint64 pages =
            std::min<qint64>((total + large - 1) / large, (rangeReadCap + large - 1) / large);
        readRange(poll, range, size == large ? 2 : 1, int(pages));
    } else {
        checkRange(poll, halves->second);
        checkRange(poll, halves->first);
    }
    ladderPartDone(poll, result);
}

void LiteLLMSource::readRange(const std::shared_ptr<LadderPoll> &poll, StartRange range, int firstPage,
                              int lastPage)
{
    const int large = ladderPageSize();
    for (int number = firstPage; number <= lastPage; ++number) {
        ++poll->outstanding;
        const auto task = fetchOne(number, Instant(range.from), Instant(range.to), poll->key, pageTimeout,
                                   true, large, [this, poll](const PageResult &result) {
                                       if (poll->ended || poll->generation != m_fastGen)
                                           return;
                                       if (const auto *page = std::get_if<SpendLogPage>(&result)) {
                                           ingest(page->rows, now());
                                           m_store.countUncredited(page->uncredited);
                                       }
                                       ladderPartDone(poll, result);
                                   });
        if (task)
            m_fastTasks.append(*task);
    }
}

void LiteLLMSource::ladderPartDone(const std::shared_ptr<LadderPoll> &poll, const PageResult &result)
{
    if (poll->ended)
        return;
    if (const auto *failure = std::get_if<FetchFailure>(&result)) {
        // One failure fails the poll: the rest of it is dropped rather than
        // waited for. Rows not read may have aged into older bands by the
        // time the proxy answers again: the next poll checks every band.
        poll->ended = true;
        m_ladder.reset();
        for (const HttpSession::RequestId task : std::as_const(m_fastTasks))
            m_fastSession->cancel(task);
        m_fastTasks.clear();
        cancelAwaitingFast();
        fastCompleted(poll->generation, failure);
        return;
    }
    // A busy proxy's batch can take a poll many pages and longer than the
    // staleness limit: each page answered shows the proxy answering, as long
    // as nothing has failed since the last poll that completed.
    if (m_health.lastSuccess && m_health.fastErrorStreak == 0 && !m_health.reconnecting)
        m_health.lastSuccess = std::max(*m_health.lastSuccess, now());
    if (--poll->outstanding == 0) {
        poll->ended = true;
        fastCompleted(poll->generation, nullptr);
    }
}

void LiteLLMSource::fastCompleted(quint64 generation, const FetchFailure *failure)
{
    // A cancelled or overtaken poll must not touch the state of its successor.
    if (generation != m_fastGen)
        return;
    m_fastBusy = false;
    m_fastTasks.clear();
    const Instant now = this->now();
    if (PollRules::evictionDue(now, m_lastEvict, m_store.reqs().size())) {
        m_lastEvict = now;
        const Instant evictAt = now - evictionLag();
        m_evictor->start(evictAt);
        m_store.forgetStartsBefore(qint64(evictAt - 2 * Config::deepLookback));
    }
    ++m_pollCount;
    // A refused key stays refused until someone changes it; a proxy that
    // does not answer may be starting.
    m_settingsAtFault = failure && (failure->status == 401 || failure->status == 403);
    if (failure) {
        ++m_pollFailureCount;
        PollRules::fastFailed(m_health, failure->message, now, PollRules::jitterFactor(m_random()));
    } else {
        PollRules::fastSucceeded(m_health, now);
        if (m_batchArrived && !m_batchBeingRead) {
            // The newest band brought it; its older rows lie in bands not due yet.
            m_ladder.reset();
            m_batchBeingRead = true;
        } else {
            // Every band was checked since the batch came (or none came).
            m_batchBeingRead = false;
            m_readThrough = m_store.newestCompleted(now);
        }
        m_batchArrived = false;
    }
    if (!m_firstFastTraced) {
        m_firstFastTraced = true;
        traceMark("first fast poll complete");
    }
    m_firstFastDone = true;
    emit fastPollFinished();
}

void LiteLLMSource::pollDeep()
{
    if (m_deepBusy)
        return;
    if (const auto error = m_config.baseURLError()) {
        m_health.lastError = error;
        return;
    }
    const std::optional<QString> key = m_config.apiKey();
    if (!key) {
        m_health.lastError = missingKeyMessage();
        return;
    }
    const Instant now = this->now();
    m_deepBusy = true;
    m_health.lastDeepAttempt = now;
    m_sweepOldestStart.reset();
    if (!m_deepSweepTraced)
        traceMark("first deep sweep started");
    // While the fast polls succeed they hold what started within their
    // horizon, and the sweep reads the rest of the hour, newest first, for
    // the requests that ran longer. While they fail it reads the whole hour.
    const Instant from = now - Config::deepLookback;
    const bool fastPollsHold =
        m_health.lastSuccess && m_health.fastErrorStreak == 0 && !m_health.reconnecting;
    const Instant to =
        fastPollsHold ? std::max(now - horizon() + deepOverlap, from + deepOverlap) : now + futureReach;
    fetchPages(from, to, *key, m_config.pageCap(), [this, from](const std::optional<QString> &message) {
        if (!message && m_truncated && m_sweepOldestStart)
            judgeUnread(from, message);
        else
            deepCompleted(message);
    });
}

// The sweep stopped at its page cap. What it left unread may all be known
// already, read by earlier polls: ask the proxy for the count of that stretch
// and call the sweep truncated only when it holds rows never read.
void LiteLLMSource::judgeUnread(Instant from, const std::optional<QString> &message)
{
    const std::optional<QString> key = m_config.apiKey();
    const StartRange unread{qint64(std::floor(from)), qint64(std::floor(*m_sweepOldestStart))};
    if (!key || unread.to < unread.from) {
        deepCompleted(message);
        return;
    }
    fetchOne(1, Instant(unread.from), Instant(unread.to), *key, pageTimeout, false, 1,
             [this, unread, message](const PageResult &result) {
                 if (const auto *page = std::get_if<SpendLogPage>(&result); page && page->total) {
                     const qint64 known = m_store.knownStarts(unread.from, unread.to);
                     // A capped count is a floor: holding that many already is all it can tell.
                     m_truncated = known < *page->total;
                 }
                 deepCompleted(message);
             });
}

void LiteLLMSource::deepCompleted(const std::optional<QString> &message)
{
    m_deepBusy = false;
    if (!m_deepSweepTraced) {
        m_deepSweepTraced = true;
        traceMark("first deep sweep complete");
    }
    if (message) {
        m_deepIssue = message;
    } else if (m_truncated) {
        m_deepIssue = QStringLiteral("Log fetch truncated (") + QString::number(m_config.pageCap()) +
                      QStringLiteral(" pages)");
    } else {
        if (m_deepIssue)
            traceMark("deep sweep issue cleared");
        m_deepIssue.reset();
        m_health.lastSuccess = now();
    }
    if (m_deepIssue)
        traceMark(QString(QStringLiteral("deep sweep issue: ") + *m_deepIssue));
    emit deepSweepFinished();
}

// Probes only shorten the wait for the next fast poll; its outcome decides.
void LiteLLMSource::probeReachability()
{
    m_lastProbeAt = now();
    const std::optional<QString> baseURL = m_config.baseURL();
    if (!baseURL)
        return;
    const auto url = ProxyApi::endpoint(*baseURL, u"/health/liveliness");
    if (!url)
        return;
    m_session->get(*url, {}, probeTimeout, [this](const HttpReply &reply) {
        if (!answeredOK(reply)) {
            probeModelsFallback();
            return;
        }
        if (m_health.reconnecting)
            m_health.nextFastAttempt = PollRules::distantPast;
    });
}

// Some deployments hide the health route; the model list needs the key but
// shows the proxy is up just as well.
void LiteLLMSource::probeModelsFallback()
{
    const std::optional<QString> key = m_config.apiKey();
    if (!key)
        return;
    const std::optional<QString> baseURL = m_config.baseURL();
    if (!baseURL)
        return;
    const auto url = ProxyApi::endpoint(*baseURL, u"/v1/models");
    if (!url)
        return;
    m_session->get(*url, ProxyApi::authorization(*key), probeTimeout, [this](const HttpReply &reply) {
        if (answeredOK(reply) && m_health.reconnecting)
            m_health.nextFastAttempt = PollRules::distantPast;
    });
}

// ---- fetching ----

std::optional<HttpSession::RequestId> LiteLLMSource::fetchOne(int page, Instant from, Instant to,
                                                              const QString &key, double timeout,
                                                              bool useFastSession, int size, PageDone done)
{
    const std::optional<QString> configured = m_config.baseURL();
    if (!configured) {
        QTimer::singleShot(0, this, [done = std::move(done), error = m_config.baseURLError()] {
            done(FetchFailure{error.value_or(QStringLiteral("Bad base URL"))});
        });
        return std::nullopt;
    }
    const QString baseURL = *configured;
    // Asks again, on the route known by then.
    const auto again = [=, this] {
        const auto task = fetchOne(page, from, to, key, timeout, useFastSession, size, done);
        if (task && useFastSession)
            m_fastTasks.append(*task);
    };
    // Until a proxy has shown whether it has /spend/logs/v2, one request
    // finds out and the others wait for it: a proxy without it is asked
    // there once, not by every band of the first poll.
    const bool routeKnown = m_legacyRouteProxies.contains(baseURL) || m_v2Proxies.contains(baseURL);
    if (!routeKnown && m_routeProbes.contains(baseURL) && !m_sendingAwaited) {
        m_awaitingRoute.append({baseURL, useFastSession, again, done});
        return std::nullopt;
    }
    const ProxyApi::SpendLogsRoute route = this->route();
    const auto url = SpendPage::pageURL(baseURL, from, to, page, size, route);
    if (!url) {
        QTimer::singleShot(0, this,
                           [done = std::move(done)] { done(FetchFailure{QStringLiteral("Bad base URL")}); });
        return std::nullopt;
    }
    const bool probe = !routeKnown;
    if (probe)
        m_routeProbes.insert(baseURL);
    HttpSession *session = useFastSession ? m_fastSession : m_session;
    const QString envFile = m_config.envFile();
    return session->get(*url, ProxyApi::authorization(key), timeout, [=, this](const HttpReply &reply) {
        if (!askedAgain(reply, baseURL, route, probe, again))
            classifyAway(reply, envFile, baseURL, size, done);
        if (probe)
            releaseAwaitingRoute(baseURL);
    });
}

// What an answer tells of the proxy's route. On a proxy without
// /spend/logs/v2 the request goes out again, on the older route.
bool LiteLLMSource::askedAgain(const HttpReply &reply, const QString &baseURL, ProxyApi::SpendLogsRoute route,
                               bool probe, const std::function<void()> &again)
{
    if (route == ProxyApi::SpendLogsRoute::v2 && ProxyApi::routeMissing(reply)) {
        if (!m_legacyRouteProxies.contains(baseURL)) {
            m_legacyRouteProxies.insert(baseURL);
            m_v2Proxies.remove(baseURL);
            traceMark("the proxy has no /spend/logs/v2; asking /spend/logs/ui");
        }
        again();
        return true;
    }
    if (probe && reply.outcome == HttpReply::Outcome::completed)
        m_v2Proxies.insert(baseURL);
    return false;
}

// The requests that waited for the route go out now, all at once: on the
// route found, or on /spend/logs/v2 again when no answer came.
void LiteLLMSource::releaseAwaitingRoute(const QString &baseURL)
{
    m_routeProbes.remove(baseURL);
    QList<AwaitingFetch> waiting;
    for (auto it = m_awaitingRoute.begin(); it != m_awaitingRoute.end();) {
        if (it->baseURL == baseURL) {
            waiting.append(std::move(*it));
            it = m_awaitingRoute.erase(it);
        } else {
            ++it;
        }
    }
    m_sendingAwaited = true;
    for (const AwaitingFetch &fetch : std::as_const(waiting))
        fetch.send();
    m_sendingAwaited = false;
}

// The fast poll's requests that wait for the route end as cancelled ones do.
void LiteLLMSource::cancelAwaitingFast()
{
    for (auto it = m_awaitingRoute.begin(); it != m_awaitingRoute.end();) {
        if (!it->fast) {
            ++it;
            continue;
        }
        QTimer::singleShot(0, this, [done = std::move(it->done)] { done(SpendLogPage{}); });
        it = m_awaitingRoute.erase(it);
    }
}

// A deep sweep brings hundreds of pages: parse them off the main thread. The
// destructor waits for the pool, so `this` outlives every task.
void LiteLLMSource::classifyAway(const HttpReply &reply, const QString &envFile, const QString &baseURL,
                                 int size, const PageDone &done)
{
    m_parsePool.start(Handoff::handedOver([this, reply, envFile, baseURL, size, done] {
        PageResult result = SpendPage::classify(reply, envFile, size, baseURL);
        QMetaObject::invokeMethod(this, Handoff::handedOver([this, result = std::move(result), done] {
                                      const auto *failure = std::get_if<FetchFailure>(&result);
                                      if (failure && failure->keyRejected)
                                          m_config.invalidateKeyCache();
                                      done(result);
                                  }),
                                  Qt::QueuedConnection);
        Handoff::release(&m_parsePool);
    }));
}

void LiteLLMSource::fetchPages(Instant from, Instant to, const QString &key, int max, FetchDone done)
{
    fetchOne(1, from, to, key, pageTimeout, false, SpendPage::pageSize,
             [this, from, to, key, max, done = std::move(done)](const PageResult &result) {
                 firstPageArrived(result, from, to, key, max, done);
             });
}

void LiteLLMSource::firstPageArrived(const PageResult &result, Instant from, Instant to, const QString &key,
                                     int max, const FetchDone &done)
{
    if (const auto *failure = std::get_if<FetchFailure>(&result)) {
        done(failure->message);
        return;
    }
    const SpendLogPage &page = std::get<SpendLogPage>(result);
    ingestSwept(page);
    int total = std::max(page.totalPages, 1);
    m_truncated = m_config.pageCap() < total;
    // A capped count under-reports: read on to the page cap, and call the
    // sweep truncated only if its last page still came back full.
    const bool judgeByLastPage = page.totalCapped;
    if (judgeByLastPage) {
        total = std::max(total, max);
        m_truncated = page.rows.size() + page.uncredited.size() >= SpendPage::pageSize;
    }
    const int pages = std::min(max, total);
    if (pages < 2) {
        done(std::nullopt);
        return;
    }
    auto fetch = std::make_shared<MultiPageFetch>();
    fetch->judgeByLastPage = judgeByLastPage;
    fetch->pages = pages;
    fetch->outstanding = pages - 1;
    fetch->done = done;
    // All later pages at once; the session's per-host limit sets the pace.
    for (int number = 2; number <= pages; ++number) {
        const auto task = fetchOne(
            number, from, to, key, pageTimeout, false, SpendPage::pageSize,
            [this, fetch, number](const PageResult &later) { laterPageArrived(fetch, number, later); });
        if (task)
            fetch->tasks.insert(number, *task);
    }
}

void LiteLLMSource::laterPageArrived(const std::shared_ptr<MultiPageFetch> &fetch, int number,
                                     const PageResult &result)
{
    if (const auto *failure = std::get_if<FetchFailure>(&result)) {
        ++fetch->failed;
        if (!fetch->firstError)
            fetch->firstError = failure->message;
    } else {
        const SpendLogPage &page = std::get<SpendLogPage>(result);
        if (fetch->judgeByLastPage && number == fetch->pages)
            m_truncated = page.rows.size() + page.uncredited.size() >= SpendPage::pageSize;
        ingestSwept(page);
    }
    if (--fetch->outstanding > 0)
        return;
    if (fetch->failed == 0) {
        fetch->done(std::nullopt);
        return;
    }
    fetch->done(QString::number(fetch->failed) + QStringLiteral(" of ") + QString::number(fetch->pages - 1) +
                QStringLiteral(" pages failed (") + fetch->firstError.value_or(QStringLiteral("error")) +
                QStringLiteral(") — partial data"));
}

void LiteLLMSource::ingestSwept(const SpendLogPage &page)
{
    const auto reached = [this](Instant start) {
        if (!m_sweepOldestStart || start < *m_sweepOldestStart)
            m_sweepOldestStart = start;
    };
    for (const SpendRow &row : page.rows)
        reached(row.req.start);
    for (const UncreditedRow &row : page.uncredited)
        reached(row.start);
    ingest(page.rows, now());
    m_store.countUncredited(page.uncredited);
}

// ---- ingestion and totals ----

void LiteLLMSource::ingest(const QJsonArray &rows, Instant now)
{
    ingest(readSpendRows(rows), now);
}

void LiteLLMSource::ingest(const QList<SpendRow> &rows, Instant now)
{
    for (const SpendRow &row : rows) {
        const double duration = row.req.end - row.req.start;
        if (duration > m_longestSeen && duration <= Config::deepLookback)
            m_longestSeen = duration;
    }
    // Rows read while the clock was set ahead may end after now: they tell
    // nothing of how the proxy's newest rows age.
    const std::optional<Instant> previousNewest = m_store.newestCompleted(now);
    m_store.ingest(rows, now, m_onCredit);
    const std::optional<Instant> newest = m_store.newestCompleted(now);
    if (previousNewest && newest && *newest > *previousNewest) {
        m_arrivals.newerRows(now, *previousNewest);
        // Rows a second or two old arrive at every poll; older ones came in a batch.
        constexpr double batchAge = 5;
        if (now - *previousNewest >= batchAge)
            m_batchArrived = true;
    }
}

std::optional<Instant> LiteLLMSource::newestReadWhole(Instant at) const
{
    const std::optional<Instant> newest = m_store.newestCompleted(at);
    if (newest && m_readThrough && *m_readThrough < *newest)
        return m_store.newestCompleted(*m_readThrough);
    return newest;
}

GroupedTotals LiteLLMSource::totals(Instant from, Instant to, std::optional<GroupKey> by,
                                    std::optional<GroupKey> also, Instant completedBy) const
{
    return totalsByEnd(m_store.byEnd(), from, to, by, also, completedBy);
}

LiveTotals LiteLLMSource::totalsLive(Instant from, Instant to, std::optional<GroupKey> by,
                                     std::optional<GroupKey> also, Instant completedBy) const
{
    return totalsLiveByEnd(m_store.byEnd(), from, to, by, also, completedBy);
}
