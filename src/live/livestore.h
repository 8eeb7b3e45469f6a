#pragma once

#include "core/records.h"
#include "live/reqsbyend.h"
#include "live/spendrow.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

// What an eviction scan decided over a snapshot of the store: the requests to
// remove, as the snapshot held them. The plan carries its own copies so the
// snapshot can be let go before the removals; a store still sharing its data
// with a snapshot would have to copy all of it on the first removal.
struct EvictionPlan
{
    QList<std::pair<QString, Req>> remove;
};

// The completed requests of roughly the last hour, one per proxy request id.
// The proxy reports a request again on every overlapping poll and while it
// streams; the store keeps one record per id and reports each new request
// and each growth exactly once. Growth is measured against the largest
// figures reported so far, so two versions of a request that keep replacing
// each other (one ending later, the other with more tokens) are credited
// once, not at every poll. Main thread only.
class LiveStore
{
public:
    // Evicted requests whose credits are remembered: more than the rows of
    // the largest deep sweep (300 pages of 100).
    static constexpr qsizetype evictedRemembered = 60'000;

    // tokens and spend are what is new since the last report; resnapshot says
    // the request was reported before.
    using CreditCallback = std::function<void(const Req &req, double tokens, double spend, bool resnapshot)>;

    const QHash<QString, Req> &reqs() const { return m_reqs; }
    // The same requests in order of end, for the totals of a recent window.
    const ReqsByEnd &byEnd() const { return m_byEnd; }
    std::optional<Instant> newestEnd() const { return m_newestEnd; }

    // Rows are taken in order; a row that ends after `now` waits for a later poll.
    void ingest(const QList<SpendRow> &rows, Instant now, const CreditCallback &onCredit);
    // The latest end not after `at`: the proxy may stamp rows ahead of our clock.
    std::optional<Instant> newestCompleted(Instant at) const;

    // Removes what the plan names, but only entries still equal to what the
    // plan saw: a request updated since then stays. Returns how many entries
    // were removed.
    int applyEviction(const EvictionPlan &plan);

private:
    // The largest figures credited for one request so far.
    struct Credited
    {
        double tokens = 0;
        double spend = 0;
    };

    void ingestOne(const SpendRow &row, const CreditCallback &onCredit);
    // A request that was evicted and comes back with a later sweep: only its
    // growth is credited, and it is not kept again. True when it was one.
    bool ingestEvicted(const SpendRow &row, const CreditCallback &onCredit);

    QHash<QString, Req> m_reqs;
    QHash<QString, Credited> m_credited;         // same keys as m_reqs
    QHash<QString, ReqsByEnd::Handle> m_handles; // same keys as m_reqs
    // What was credited for the latest evicted requests, oldest eviction
    // first: enough to cover every row one deep sweep can read again.
    QHash<QString, Credited> m_evictedCredited;
    std::deque<QString> m_evictedOrder;
    ReqsByEnd m_byEnd;
    std::optional<Instant> m_newestEnd;
};

// The scan behind an eviction, run on a copy away from the main thread: drop
// what ended by `cutoff`; when more than `cap` remain, drop all but the `cap`
// latest of them too.
EvictionPlan planEviction(const QHash<QString, Req> &snapshot, Instant cutoff, int cap);
