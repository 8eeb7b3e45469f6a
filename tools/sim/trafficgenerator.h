#pragma once

#include "simtypes.h"

#include <QHash>
#include <QList>

#include <functional>
#include <memory>

// One generated request: its final row and, for some streaming requests, the
// smaller row the proxy logs first under the same id.
struct GeneratedRequest
{
    SimRequest full;
    std::optional<SimRequest> early;

    // The row visible at `now`, or none before the request has been logged.
    const SimRequest *visibleAt(Instant now) const;
};

// A request stream at a fixed mean rate, the same for the same seed. Time is
// cut into buckets that are generated on demand from (seed, bucket), so a
// window costs only the requests that start in it, whatever the hour.
class TrafficGenerator
{
public:
    static constexpr double bucketSeconds = 10;
    static constexpr double longestRequest = 240; // no request runs longer

    TrafficGenerator(quint64 seed, double requestsPerSecond);

    // Shared, so rows pointed into stay valid while a caller holds their bucket.
    using Bucket = std::shared_ptr<const QList<GeneratedRequest>>;

    double requestsPerSecond() const { return m_rate; }
    // The buckets that hold every request starting in [from, to]; some of
    // their requests start just outside.
    QList<Bucket> bucketsFor(Instant from, Instant to);
    // Every request whose start lies in [from, to], in no particular order.
    void forEachStartingIn(Instant from, Instant to,
                           const std::function<void(const GeneratedRequest &)> &visit);

private:
    Bucket bucket(qint64 index);
    QList<GeneratedRequest> generate(qint64 index) const;

    quint64 m_seed;
    double m_rate;
    QHash<qint64, Bucket> m_buckets;
    qint64 m_newestBucket = 0;
};
