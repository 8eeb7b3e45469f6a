// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "live/reqsbyend.h"
#include "live/spendrow.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>

// What an eviction scan decided over a snapshot of the store: the requests to
// remove, as the snapshot held them. The plan carries its own copies so the
// snapshot can be let go before the removals; a store still sharing its data
// with a snapshot would have to copy all of it on the first removal.
struct EvictionPlan
{
    QList<std::pair<QString, Req>> remove;
};

// What was credited for one request so far: its largest figures.
struct LiveCredited
{
    double tokens = 0;
    double spend = 0;
};

// A stored request with what is kept beside it: where it stands in the
// end-time index, and what was credited for it. One entry per id, so filing a
// request hashes its id once.
struct LiveStored
{
    Req req;
    ReqsByEnd::Handle handle;
    LiveCredited credited;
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
    // the largest deep sweep (300 pages of 100), and the requests a busy
    // proxy (1,000 a second) ends in the ten minutes the fast poll may look
    // back past the store's recent minutes.
    static constexpr qsizetype evictedRemembered = 400'000;

    // tokens and spend are what is new since the last report; resnapshot says
    // the request was reported before.
    using CreditCallback = std::function<void(const Req &req, double tokens, double spend, bool resnapshot)>;
    // A request stored for the first time (`before` absent) or replaced by a grown version.
    using ChangeCallback = std::function<void(const Req *before, const Req &after)>;

    void setOnChange(ChangeCallback onChange) { m_onChange = std::move(onChange); }

    using Requests = QHash<QString, LiveStored>;
    const Requests &reqs() const { return m_reqs; }
    // The same requests in order of end, for the totals of a recent window.
    const ReqsByEnd &byEnd() const { return m_byEnd; }
    std::optional<Instant> newestEnd() const { return m_newestEnd; }

    // Rows are taken in order; a row that ends after `now` waits for a later poll.
    void ingest(const QList<SpendRow> &rows, Instant now, const CreditCallback &onCredit);
    // The latest end not after `at`: the proxy may stamp rows ahead of our clock.
    std::optional<Instant> newestCompleted(Instant at) const;
    // How many distinct requests were ever stored with a start in the proxy's
    // window [from, to] (whole seconds; `to` itself counts only at .000, as
    // the proxy compares). Evicted requests still count: the proxy still has
    // them. Compared with the proxy's count of the same window, it tells
    // whether rows arrived there that were never read.
    qint64 knownStarts(qint64 from, qint64 to) const;
    // Counts rows that stand for no request, once per id, so that what was
    // read matches the proxy's count.
    void countUncredited(const QList<UncreditedRow> &rows);
    // Forgets the counts of starts (and the uncredited ids) before `second`.
    void forgetStartsBefore(qint64 second);

    // Removes what the plan names, but only entries still equal to what the
    // plan saw: a request updated since then stays. Returns how many entries
    // were removed.
    int applyEviction(const EvictionPlan &plan);

private:
    using Credited = LiveCredited;

    void ingestOne(const SpendRow &row, const CreditCallback &onCredit);
    // A request that was evicted and comes back with a later sweep: only its
    // growth is credited, and it is not kept again.
    void ingestEvicted(const SpendRow &row, const CreditCallback &onCredit);

    // Stored requests by second of start, and those of them that started on
    // the second itself.
    struct StartCount
    {
        qint64 within = 0;
        qint64 onTheSecond = 0;
    };

    void countStart(Instant start);

    Requests m_reqs;
    std::map<qint64, StartCount> m_starts;
    QHash<QString, Instant> m_uncredited; // id, start
    // What was credited for the latest evicted requests, oldest eviction
    // first: enough to cover every row one deep sweep can read again.
    QHash<QString, Credited> m_evictedCredited;
    std::deque<QString> m_evictedOrder;
    ReqsByEnd m_byEnd;
    std::optional<Instant> m_newestEnd;
    ChangeCallback m_onChange;
};

// The scan behind an eviction, run on a copy away from the main thread: drop
// what ended by `cutoff`; when more than `cap` remain, drop all but the `cap`
// latest of them too, but never one that ended after `keepAfter`: the rate
// windows need every request of their last minutes, however busy the proxy.
EvictionPlan planEviction(const LiveStore::Requests &snapshot, Instant cutoff, int cap,
                          Instant keepAfter = std::numeric_limits<double>::infinity());
