#pragma once

#include "simtypes.h"
#include "trafficgenerator.h"

#include <QHash>
#include <QList>

#include <functional>

// The rows of one spend-log query. The pointers stay valid while the window
// lives and no request is added to the log.
struct SpendLogWindow
{
    QList<const SimRequest *> rows;            // newest start first; equal starts by request id
    QList<TrafficGenerator::Bucket> keepAlive; // holds the generated rows
};

// The proxy's spend-log table: the generated stream plus the requests a test
// logged by hand. A request shows up once it has been logged, that is when
// it completes, so a long request appears after shorter ones that started
// later; a streaming request may show a smaller row first.
class SimSpendLog
{
public:
    SimSpendLog(quint64 seed, double requestsPerSecond);

    void add(const SimRequest &request);
    // The rows visible at `now` whose start lies in [from, to] (both inclusive).
    SpendLogWindow window(Instant from, Instant to, Instant now);
    // The current row of each hand-logged request visible at `now` with its start in [from, to].
    void forEachAdded(Instant from, Instant to, Instant now,
                      const std::function<void(const SimRequest &)> &visit) const;
    TrafficGenerator &generator() { return m_generator; }

private:
    // The generated requests of a window, sorted once: the pages of one
    // sweep, and the polls that repeat it, ask for the same window again.
    struct Candidates
    {
        Instant from = 0, to = 0;
        QList<TrafficGenerator::Bucket> buckets;
        QList<const GeneratedRequest *> sorted;
    };

    const Candidates &candidates(Instant from, Instant to);
    const SimRequest *addedVisibleAt(const QList<SimRequest> &versions, Instant now) const;

    TrafficGenerator m_generator;
    QHash<QString, QList<SimRequest>> m_added; // every logged version, by request id
    QList<Candidates> m_recentWindows;         // most recent first
};
