// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "core/totalssource.h"
#include "live/arrivallag.h"
#include "live/livestore.h"
#include "live/livetotals.h"
#include "live/pollrules.h"
#include "live/runningshare.h"
#include "live/spendladder.h"
#include "live/spendlogpage.h"
#include "platform/clock.h"
#include "platform/httpsession.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

class Config;
class Evictor;

// The live log source: the one object that reads the proxy's spend logs. The
// controller calls poll() every second; it decides whether a fast poll (the
// recent start times, band by band as their ages make them due), a deep sweep
// (the rest of the last hour, up to the page cap) or a reachability probe
// goes out, backs off while the proxy fails, and keeps the requests of the
// last hour for the live totals.
//
// A fast poll compares the proxy's count of each band with the requests it
// already knows there: a band where nothing new arrived costs one small
// request; one where rows arrived is read, or, when it is large and the new
// rows few, halved until the halves that hold them fit a page or two.
//
// The wall clock decides the stretches asked for and when things are due;
// when it is set (NTP, a dual-boot machine's clock), every wait keeps its
// length, the next poll asks afresh by the clock as it is now, and for a
// while requests are evicted only by the earlier of the two times, since a
// clock set forward by mistake is often set right moments later.
//
// Main thread only. Answers are classified on worker threads and applied here.
class LiteLLMSource : public QObject, public TotalsSource
{
    Q_OBJECT

public:
    using CreditCallback = LiveStore::CreditCallback;
    // Absent for success, else the failure message.
    using FetchDone = std::function<void(const std::optional<QString> &message)>;
    using PageDone = std::function<void(const PageResult &result)>;
    // Uniform draws over 0 ... PollRules::jitterRange inclusive.
    using RandomSource = std::function<quint64()>;

    LiteLLMSource(Config &config, const Clock &clock, QObject *parent = nullptr);
    ~LiteLLMSource() override;

    // Scheduling.
    void poll();
    // Drops the back-off and any fast poll in flight, then polls and sweeps now.
    void forcePoll();
    int secondsToNextAttempt(Instant at) const;

    // Fetching. `done` runs later on this thread, exactly once, unless the
    // source is destroyed first. Reads the pages of a deep sweep.
    void fetchPages(Instant from, Instant to, const QString &key, int max, FetchDone done);
    // One page of `size` rows; `done` gets its result here, "Bad base URL"
    // when no request could be built (then the result is absent). Absent as
    // well while the request waits for the proxy's route to be found out.
    std::optional<HttpSession::RequestId> fetchOne(int page, Instant from, Instant to, const QString &key,
                                                   double timeout, bool useFastSession, int size,
                                                   PageDone done);
    // How far back the fast poll looks: past the longest request seen, at
    // least the usual lookback, at most the deep sweep's hour.
    double horizon() const;
    // Rows per page the fast poll asks this proxy for.
    int ladderPageSize() const;
    // The spend-log route this proxy is asked on.
    ProxyApi::SpendLogsRoute route() const;

    // Ingestion.
    void ingest(const QJsonArray &rows, Instant now);
    void ingest(const QList<SpendRow> &rows, Instant now);
    void setOnCredit(CreditCallback onCredit) { m_onCredit = std::move(onCredit); }
    std::optional<Instant> newestCompleted(Instant at) const override { return m_store.newestCompleted(at); }
    // The same, held back while a batch the proxy just wrote is only partly
    // read: the live window ends where every row before it has been read.
    std::optional<Instant> newestReadWhole(Instant at) const;
    // How old the newest row usually gets before newer ones arrive (the
    // proxy's batched writes, its clock running behind ours).
    double expectedLogLag(Instant now) const { return m_arrivals.expected(now); }
    // What windows of `span` seconds ending at `newest` lack while their
    // longer requests still run.
    RunningShare runningShare(Instant newest, double span) const
    {
        return m_runningShares.share(newest, span);
    }

    // Totals over the live store.
    GroupedTotals totals(Instant from, Instant to, std::optional<GroupKey> by,
                         std::optional<GroupKey> also = std::nullopt,
                         Instant completedBy = noCompletionLimit) const override;
    LiveTotals totalsLive(Instant from, Instant to, std::optional<GroupKey> by,
                          std::optional<GroupKey> also = std::nullopt,
                          Instant completedBy = noCompletionLimit) const;

    // State for the status line, the menu and the dashboard.
    const LiveStore::Requests &reqs() const { return m_store.reqs(); }
    std::optional<Instant> newestEnd() const { return m_store.newestEnd(); }
    const std::optional<QString> &lastError() const { return m_health.lastError; }
    const std::optional<QString> &deepIssue() const { return m_deepIssue; }
    std::optional<Instant> lastSuccess() const { return m_health.lastSuccess; }
    bool truncated() const { return m_truncated; }
    bool reconnecting() const { return m_health.reconnecting; }
    int recoverStreak() const { return m_health.recoverStreak; }
    std::optional<Instant> recoveredAt() const { return m_health.recoveredAt; }
    Instant nextFastAttempt() const { return m_health.nextFastAttempt; }
    int fastErrorStreak() const { return m_health.fastErrorStreak; }
    Instant lastDeepAttempt() const { return m_health.lastDeepAttempt; }
    bool fastBusy() const { return m_fastBusy; }
    bool deepBusy() const { return m_deepBusy; }
    PollRules::ConnectionState connectionState() const { return PollRules::connectionState(m_health); }
    // Fast polls that have ended since the source was made, and those of them
    // that failed; an overtaken or cancelled poll counts as neither.
    quint64 pollCount() const { return m_pollCount; }
    quint64 pollFailureCount() const { return m_pollFailureCount; }
    // The last fast poll failed for a reason only new settings mend: no key,
    // no usable address, or the proxy refused the key.
    bool settingsAtFault() const { return m_settingsAtFault; }

    // Tests pin the jitter; the default draws from the system generator.
    void setRandomSource(RandomSource random) { m_random = std::move(random); }

signals:
    // The wall clock was set by `seconds` (positive: forward); what is kept
    // here was moved with it. Told once the source has noticed.
    void wallClockStepped(double seconds);
    void fastPollFinished();
    void deepSweepFinished();
    void evictionFinished(int removed);

private:
    struct MultiPageFetch;
    struct LadderPoll;
    // A request held until the proxy's spend-log route is known.
    struct AwaitingFetch
    {
        QString baseURL;
        bool fast = false;
        std::function<void()> send;
        PageDone done; // for ending it unsent
    };

    void pollFast();
    void pollDeep();
    void probeReachability();
    void probeModelsFallback();
    // `failure` is null when the poll succeeded.
    void fastCompleted(quint64 generation, const FetchFailure *failure);
    void checkRange(const std::shared_ptr<LadderPoll> &poll, StartRange range);
    void rangeAnswered(const std::shared_ptr<LadderPoll> &poll, StartRange range, int size,
                       const PageResult &result);
    void readRange(const std::shared_ptr<LadderPoll> &poll, StartRange range, int firstPage, int lastPage);
    void ladderPartDone(const std::shared_ptr<LadderPoll> &poll, const PageResult &result);
    void judgeUnread(Instant from, const std::optional<QString> &message);
    void deepCompleted(const std::optional<QString> &message);
    void firstPageArrived(const PageResult &result, Instant from, Instant to, const QString &key, int max,
                          const FetchDone &done);
    void classifyAway(const HttpReply &reply, const QString &envFile, const QString &baseURL, int size,
                      const PageDone &done);
    bool askedAgain(const HttpReply &reply, const QString &baseURL, ProxyApi::SpendLogsRoute route,
                    bool probe, const std::function<void()> &again);
    void releaseAwaitingRoute(const QString &baseURL);
    void cancelAwaitingFast();
    // Rows of a deep sweep: noted for where the sweep reached.
    void ingestSwept(const SpendLogPage &page);
    void laterPageArrived(const std::shared_ptr<MultiPageFetch> &fetch, int number, const PageResult &result);
    QString missingKeyMessage() const;
    // The wall clock, after moving the times kept here with any step it made.
    Instant now();
    void clockStepped(double step);
    // How far behind the wall clock eviction counts time.
    double evictionLag() const;

    Config &m_config;
    const Clock &m_clock;
    ClockStepWatch m_clockSteps;
    bool m_clockStepped = false; // the next poll starts afresh
    // A recent forward step, and the uptime until which eviction discounts it.
    double m_forwardStep = 0;
    double m_forwardStepUntil = 0;
    LiveStore m_store;
    SpendLadder m_ladder;
    double m_longestSeen = 0;             // seconds, the longest request read
    QSet<QString> m_smallPagesProxies;    // base URLs that refused large pages
    QSet<QString> m_legacyRouteProxies;   // base URLs without /spend/logs/v2
    QSet<QString> m_v2Proxies;            // base URLs that answered on /spend/logs/v2
    QSet<QString> m_routeProbes;          // base URLs whose route a request in flight finds out
    QList<AwaitingFetch> m_awaitingRoute; // requests waiting for that
    bool m_sendingAwaited = false;
    std::optional<Instant> m_sweepOldestStart;
    PollRules::Health m_health;
    std::optional<QString> m_deepIssue;
    bool m_truncated = false;
    bool m_fastBusy = false;
    bool m_deepBusy = false;
    Instant m_lastEvict = PollRules::distantPast;
    QList<HttpSession::RequestId> m_fastTasks;
    quint64 m_fastGen = 0;
    quint64 m_pollCount = 0;
    quint64 m_pollFailureCount = 0;
    bool m_settingsAtFault = false;
    bool m_firstFastDone = false;
    bool m_firstFastTraced = false;
    bool m_deepSweepTraced = false;
    Instant m_lastProbeAt = PollRules::distantPast;
    CreditCallback m_onCredit;
    ArrivalLag m_arrivals;
    // Rows arrived after the newest one had aged: a batch written at once,
    // spread over every band. The next poll checks them all, and until it
    // has, the live window ends at readThrough.
    bool m_batchArrived = false;
    bool m_batchBeingRead = false;
    std::optional<Instant> m_readThrough;
    RunningShareLedger m_runningShares;
    RandomSource m_random;
    HttpSession *m_session;     // deep sweeps and probes
    HttpSession *m_fastSession; // fast polls
    std::unique_ptr<Evictor> m_evictor;
    QThreadPool m_parsePool;
};
