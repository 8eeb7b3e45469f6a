// SPDX-License-Identifier: MIT
#pragma once

#include "batchwrites.h"
#include "simtypes.h"

#include <QHash>
#include <QList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

// One generated request, kept small: a busy hour holds millions of them. Its
// texts (request id, session id, names) are rebuilt from the seed when a row
// is written. Some long streams are logged twice under the same id: first a
// smaller row while still running ("early"), then the final one; a proxy
// that writes its rows in batches logs each request once, at the first
// write after it ended.
struct GeneratedRequest
{
    Instant start = 0;
    Instant end = 0;
    Instant completionStart = 0;
    Instant earlyEnd = 0; // when the early row is logged and where it ends; 0: none
    Instant written = 0;  // when the final row is logged
    double spend = 0;
    qint32 prompt = 0;
    qint32 completion = 0;
    qint32 cached = 0;
    qint32 earlyCompletion = 0;
    quint32 ordinal = 0; // its place in its bucket's stream: the texts are drawn from it
    quint8 model = 0;    // indices into SimCatalog's tables
    quint8 key = 0;
    quint8 agent = 0;
    quint8 errorCode = 0;
    bool failed = false;
    bool passThrough = false;
    bool noModelGroup = false;
    bool inSession = false; // a coding session: one per key and quarter hour
    CachedIn cachedIn = CachedIn::promptDetails;

    bool hasEarly() const { return earlyEnd > 0; }
    // When the first row of it is logged.
    Instant firstVisible() const { return hasEarly() ? earlyEnd : written; }
    bool visibleAt(Instant now) const { return firstVisible() <= now; }
    bool finalAt(Instant now) const { return written <= now; }
};

// How long generated requests run: unset keeps the built-in mix (output
// length drawn first, duration following from it).
struct DurationShape
{
    double median = 0; // seconds; > 0: log-normal durations with this median
    double tail = 0;   // seconds; the 99th percentile
};

// A request stream at a fixed mean rate, the same for the same seed. Time is
// cut into buckets that are generated on demand from (seed, bucket), so a
// window costs only the requests that start in it, whatever the hour.
class TrafficGenerator
{
public:
    static constexpr double bucketSeconds = 10;
    static constexpr double longestRequest = 600; // no request runs longer

    // One bucket's requests, newest start first (equal starts by request id),
    // and the same requests by end, for the few not yet logged at a given time.
    struct BucketData
    {
        qint64 index = 0;
        QList<GeneratedRequest> requests;
        QList<quint32> byEnd; // positions in `requests`, earliest end first
        // Per key (SimCatalog::keys() order): the session figures of its final rows.
        QList<SessionTotals> sessions;

        Instant start() const { return double(index) * bucketSeconds; }
        // Positions [first, last) of the requests starting in [from, to].
        std::pair<qsizetype, qsizetype> range(Instant from, Instant to) const;
        // Positions in byEnd of the requests whose final row is written after
        // `at`, from there to the end (rows are written in the order their
        // requests ended).
        qsizetype writtenAfter(Instant at) const;
    };
    // Shared, so requests pointed into stay valid while a caller holds their bucket.
    using Bucket = std::shared_ptr<const BucketData>;

    TrafficGenerator(quint64 seed, double requestsPerSecond, DurationShape durations = {},
                     BatchWrites writes = {});

    double requestsPerSecond() const { return m_rate; }
    // Every request that ended this long ago has been logged.
    double longestWriteWait() const { return m_writes.longestWait(); }
    // Generates no request that starts before `start`; set before the first bucket.
    void setFirstStart(Instant start) { m_firstStart = start; }
    // The buckets that hold every request starting in [from, to], oldest
    // first; some of their requests start just outside.
    QList<Bucket> bucketsFor(Instant from, Instant to);
    // Every request whose start lies in [from, to], in no particular order.
    void forEachStartingIn(Instant from, Instant to,
                           const std::function<void(const GeneratedRequest &)> &visit);

    // The row of `request` as logged: its early or its final version.
    SimRequest row(const GeneratedRequest &request, bool early) const;
    // The row visible at `now`, or none before the request has been logged.
    std::optional<SimRequest> rowAt(const GeneratedRequest &request, Instant now) const;
    QString requestId(const GeneratedRequest &request) const;
    QString sessionId(const GeneratedRequest &request) const;
    // The quarter hour [first, last] that holds every request of the session of a request starting at
    // `start`.
    static std::pair<Instant, Instant> sessionSpan(Instant start);
    // The figures a row of `request` adds to its session's totals.
    static SessionTotals sessionShare(const GeneratedRequest &request, bool early);

private:
    Bucket bucket(qint64 index);
    BucketData generate(qint64 index) const;
    GeneratedRequest makeRequest(Instant start, quint32 ordinal) const;

    quint64 m_seed;
    double m_rate;
    DurationShape m_durations;
    BatchWrites m_writes;
    Instant m_firstStart = -std::numeric_limits<double>::infinity();
    QHash<qint64, Bucket> m_buckets;
    qint64 m_newestBucket = std::numeric_limits<qint64>::min();
};
