// SPDX-License-Identifier: MIT
#pragma once

#include "simtypes.h"
#include "trafficgenerator.h"

#include <QHash>
#include <QList>

#include <functional>
#include <optional>

// One page of a spend-log query.
struct SimLogPage
{
    qint64 total = 0;                             // rows in the window, uncapped
    QList<SimRequest> rows;                       // newest start first; equal starts by request id,
                                                  // or in an order of the query's own
    QList<std::optional<SessionTotals>> sessions; // per row when asked for: its session's figures
};

// The proxy's spend-log table: the generated stream plus the requests a test
// logged by hand. A request shows up once it has been logged, that is when
// it completes, so a long request appears after shorter ones that started
// later; a streaming request may show a smaller row first.
//
// Pages are found without walking the window: each generated bucket is kept
// sorted, every request that started more than TrafficGenerator::longestRequest
// ago has been logged, so a bucket's visible rows are the ones starting in
// the window less the few still running, found from its requests ordered by end.
class SimSpendLog
{
public:
    SimSpendLog(quint64 seed, double requestsPerSecond, DurationShape durations = {}, BatchWrites writes = {},
                bool tiesUnordered = false);

    void add(const SimRequest &request);
    // Rows [offset, offset + limit) of those visible at `now` whose start
    // lies in [from, to] (both inclusive), and how many there are. With
    // `sessions`, each row's session figures over the same rows.
    SimLogPage page(Instant from, Instant to, Instant now, qsizetype offset, qsizetype limit, bool sessions);
    // The current row of each hand-logged request visible at `now` with its start in [from, to].
    void forEachAdded(Instant from, Instant to, Instant now,
                      const std::function<void(const SimRequest &)> &visit) const;
    // Every logged version of every hand-logged request, by request id.
    const QHash<QString, QList<SimRequest>> &added() const { return m_added; }
    TrafficGenerator &generator() { return m_generator; }

    // The version of a hand-logged request visible at `now`, if any.
    static const SimRequest *visibleVersion(const QList<SimRequest> &versions, Instant now);

private:
    TrafficGenerator m_generator;
    bool m_tiesUnordered = false;
    quint64 m_seed = 0;
    quint64 m_queries = 0;
    QHash<QString, QList<SimRequest>> m_added; // every logged version, by request id
};
