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

namespace {

constexpr double fastFirstPageTimeout = 20;
constexpr double pageTimeout = 60;
constexpr double probeTimeout = 8;
constexpr double futureReach = 300; // the proxy's clock may run ahead of ours
constexpr int deepConnectionsPerHost = 4;
constexpr int fastConnectionsPerHost = 2;

bool answeredOK(const HttpReply &reply)
{
    return reply.outcome == HttpReply::Outcome::completed && reply.status == 200;
}

} // namespace

// The bookkeeping of the pages after the first, shared by their callbacks.
struct LiteLLMSource::MultiPageFetch
{
    bool fast = false;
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

LiteLLMSource::LiteLLMSource(Config &config, const Clock &clock, QObject *parent)
    : QObject(parent), m_config(config), m_clock(clock),
      m_random([] { return QRandomGenerator::global()->bounded(PollRules::jitterRange + 1); }),
      m_session(new HttpSession(deepConnectionsPerHost, this)),
      m_fastSession(new HttpSession(fastConnectionsPerHost, this)),
      m_evictor(std::make_unique<Evictor>(m_store))
{
    connect(m_evictor.get(), &Evictor::finished, this, &LiteLLMSource::evictionFinished);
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
    pollFast();
    const Instant now = m_clock.now();
    if (m_health.reconnecting && now - m_lastProbeAt > Config::probeInterval)
        probeReachability();
    if (!m_firstFastDone)
        return;
    if (PollRules::deepSweepDue(now, m_health.lastDeepAttempt, m_store.reqs().isEmpty()))
        pollDeep();
}

void LiteLLMSource::forcePoll()
{
    m_health.fastErrorStreak = 0;
    m_health.nextFastAttempt = PollRules::distantPast;
    for (const HttpSession::RequestId task : std::as_const(m_fastTasks))
        m_fastSession->cancel(task);
    m_fastTasks.clear();
    m_fastBusy = false;
    pollFast();
    pollDeep();
}

int LiteLLMSource::secondsToNextAttempt(Instant at) const
{
    return PollRules::secondsUntil(m_health.nextFastAttempt, at);
}

QString LiteLLMSource::missingKeyMessage() const
{
    return QStringLiteral("No LITELLM_API_KEY in ") + m_config.envFile();
}

void LiteLLMSource::pollFast()
{
    if (m_fastBusy)
        return;
    const Instant now = m_clock.now();
    if (now < m_health.nextFastAttempt)
        return;
    const std::optional<QString> key = m_config.apiKey();
    if (!key) {
        m_health.lastError = missingKeyMessage();
        return;
    }
    m_fastBusy = true;
    const quint64 generation = ++m_fastGen;
    fetchPages(
        now - Config::lookback, now + futureReach, *key, Config::fastPageCap, true,
        [this, generation](const std::optional<QString> &message) { fastCompleted(generation, message); });
}

void LiteLLMSource::fastCompleted(quint64 generation, const std::optional<QString> &message)
{
    // A cancelled or overtaken poll must not touch the state of its successor.
    if (generation != m_fastGen)
        return;
    m_fastBusy = false;
    m_fastTasks.clear();
    const Instant now = m_clock.now();
    if (PollRules::evictionDue(now, m_lastEvict, m_store.reqs().size())) {
        m_lastEvict = now;
        m_evictor->start(now);
    }
    if (message)
        PollRules::fastFailed(m_health, *message, now, PollRules::jitterFactor(m_random()));
    else
        PollRules::fastSucceeded(m_health, now);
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
    const std::optional<QString> key = m_config.apiKey();
    if (!key) {
        m_health.lastError = missingKeyMessage();
        return;
    }
    const Instant now = m_clock.now();
    m_deepBusy = true;
    m_health.lastDeepAttempt = now;
    if (!m_deepSweepTraced)
        traceMark("first deep sweep started");
    fetchPages(now - Config::deepLookback, now + futureReach, *key, m_config.pageCap(), false,
               [this](const std::optional<QString> &message) { deepCompleted(message); });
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
        m_health.lastSuccess = m_clock.now();
    }
    if (m_deepIssue)
        traceMark(QString(QStringLiteral("deep sweep issue: ") + *m_deepIssue));
    emit deepSweepFinished();
}

// Probes only shorten the wait for the next fast poll; its outcome decides.
void LiteLLMSource::probeReachability()
{
    m_lastProbeAt = m_clock.now();
    const auto url = ProxyApi::endpoint(m_config.baseURL(), u"/health/liveliness");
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
    const auto url = ProxyApi::endpoint(m_config.baseURL(), u"/v1/models");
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
                                                              bool useFastSession, PageDone done)
{
    const auto url = SpendPage::pageURL(m_config.baseURL(), from, to, page);
    if (!url) {
        QTimer::singleShot(0, this,
                           [done = std::move(done)] { done(FetchFailure{QStringLiteral("Bad base URL")}); });
        return std::nullopt;
    }
    HttpSession *session = useFastSession ? m_fastSession : m_session;
    const QString envFile = m_config.envFile();
    return session->get(*url, ProxyApi::authorization(key), timeout,
                        [this, envFile, done = std::move(done)](const HttpReply &reply) {
                            classifyAway(reply, envFile, done);
                        });
}

// A deep sweep brings hundreds of pages: parse them off the main thread. The
// destructor waits for the pool, so `this` outlives every task.
void LiteLLMSource::classifyAway(const HttpReply &reply, const QString &envFile, const PageDone &done)
{
    m_parsePool.start(Handoff::handedOver([this, reply, envFile, done] {
        PageResult result = SpendPage::classify(reply, envFile);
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

void LiteLLMSource::fetchPages(Instant from, Instant to, const QString &key, int max, bool fast,
                               FetchDone done)
{
    const auto task =
        fetchOne(1, from, to, key, fast ? fastFirstPageTimeout : pageTimeout, fast,
                 [this, from, to, key, max, fast, done = std::move(done)](const PageResult &result) {
                     firstPageArrived(result, from, to, key, max, fast, done);
                 });
    if (task && fast)
        m_fastTasks.append(*task);
}

void LiteLLMSource::firstPageArrived(const PageResult &result, Instant from, Instant to, const QString &key,
                                     int max, bool fast, const FetchDone &done)
{
    if (const auto *failure = std::get_if<FetchFailure>(&result)) {
        done(failure->message);
        return;
    }
    const SpendLogPage &page = std::get<SpendLogPage>(result);
    ingest(page.rows, m_clock.now());
    int total = page.totalPages;
    if (fast && total < 1) {
        done(std::nullopt);
        return;
    }
    const bool judgeByLastPage = !fast && page.totalCapped;
    if (!fast) {
        total = std::max(total, 1);
        m_truncated = m_config.pageCap() < total;
        // A capped count under-reports: read on to the page cap, and call the
        // sweep truncated only if its last page still came back full.
        if (judgeByLastPage) {
            total = std::max(total, max);
            m_truncated = page.rows.size() >= SpendPage::pageSize;
        }
    }
    const int pages = std::min(max, total);
    if (pages < 2) {
        done(std::nullopt);
        return;
    }
    auto fetch = std::make_shared<MultiPageFetch>();
    fetch->fast = fast;
    fetch->judgeByLastPage = judgeByLastPage;
    fetch->pages = pages;
    fetch->outstanding = pages - 1;
    fetch->done = done;
    // All later pages at once; the session's per-host limit sets the pace.
    for (int number = 2; number <= pages; ++number) {
        const auto task = fetchOne(
            number, from, to, key, pageTimeout, fast,
            [this, fetch, number](const PageResult &later) { laterPageArrived(fetch, number, later); });
        if (task) {
            fetch->tasks.insert(number, *task);
            if (fast)
                m_fastTasks.append(*task);
        }
    }
}

void LiteLLMSource::laterPageArrived(const std::shared_ptr<MultiPageFetch> &fetch, int number,
                                     const PageResult &result)
{
    if (fetch->fast)
        m_fastTasks.removeOne(fetch->tasks.value(number));
    if (const auto *failure = std::get_if<FetchFailure>(&result)) {
        ++fetch->failed;
        if (!fetch->firstError)
            fetch->firstError = failure->message;
    } else {
        const QList<SpendRow> &rows = std::get<SpendLogPage>(result).rows;
        if (fetch->judgeByLastPage && number == fetch->pages)
            m_truncated = rows.size() >= SpendPage::pageSize;
        ingest(rows, m_clock.now());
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

// ---- ingestion and totals ----

void LiteLLMSource::ingest(const QJsonArray &rows, Instant now)
{
    ingest(readSpendRows(rows), now);
}

void LiteLLMSource::ingest(const QList<SpendRow> &rows, Instant now)
{
    m_store.ingest(rows, now, m_onCredit);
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
