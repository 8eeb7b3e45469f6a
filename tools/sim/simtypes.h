// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrlQuery>

#include <optional>

// How a proxy build behaves; everything a release changes in its answers.
struct SimOptions
{
    enum class Release
    {
        current, // "+00:00" stamps, six-member envelope, page_size up to 1000, session_* members
        mid2025, // "Z" stamps, five-member envelope, page_size up to 100
    };

    quint64 seed = 1;
    double requestsPerSecond = 2; // generated traffic; 0 = only addRequest()
    QString key = QStringLiteral("sk-velvora-sim");
    Release release = Release::current;
    int historyDays = 30;        // days of daily activity before today (per-day aggregates)
    int activityRowsPerDay = 0;  // 0 = natural; >0 splits each day over that many stored rows
    bool metadataAsText = false; // "metadata" and "request_tags" as JSON text, as one release did
    // Generated durations: > 0 draws them from a log-normal with this median
    // (seconds) whose 99th percentile is durationTail; 0 keeps the built-in mix.
    double durationMedian = 0;
    double durationTail = 0;
    // No generated request starts before the simulator did: everything it
    // serves was made while a client could watch (the scenario's truth).
    bool trafficFromStart = false;
    double trafficPast = 0; // with trafficFromStart: traffic began this many seconds before the simulator
    // Seconds between the proxy's batched writes of finished rows (plus up
    // to BatchWrites::defaultJitter); 0 writes each row as its request ends.
    double batchWrite = 0;
    // Rows that share a start time come back in another order on every
    // query, as the proxy orders by start time alone.
    bool tiesUnordered = false;
    // After each page of /user/daily/activity, a row for a new key and model
    // of today is stored: it sorts before every earlier day's row, so the
    // next page's offset lands one row earlier, as on a proxy taking traffic.
    bool activityDrift = false;
    // False: the daily activity's results carry no "breakdown", as from a
    // proxy that does not split its days by model and key.
    bool activityBreakdown = true;
};

// Figures of a whole session, repeated on each of its rows.
struct SessionTotals
{
    int count = 0;
    double spend = 0;
    qint64 prompt = 0;
    qint64 completion = 0;

    SessionTotals &operator+=(const SessionTotals &other)
    {
        count += other.count;
        spend += other.spend;
        prompt += other.prompt;
        completion += other.completion;
        return *this;
    }
    SessionTotals &operator-=(const SessionTotals &other)
    {
        count -= other.count;
        spend -= other.spend;
        prompt -= other.prompt;
        completion -= other.completion;
        return *this;
    }
};

// Where a row reports its cache reads; providers and releases differ.
enum class CachedIn
{
    promptDetails,   // usage_object.prompt_tokens_details.cached_tokens (and the other two places)
    usageObject,     // prompt_tokens_details null; usage_object.cache_read_input_tokens
    additionalUsage, // prompt_tokens_details null; only additional_usage_values.cache_read_input_tokens
};

// One request to log, for tests that need exact rows. Logging the same
// requestId again with a later loggedAt makes the row grow, as a streaming
// request does.
struct SimRequest
{
    QString requestId;
    Instant start = 0;
    Instant end = 0;
    Instant completionStart = 0; // equal to end for a request that did not stream
    qint64 prompt = 0;
    qint64 completion = 0;
    qint64 cached = 0;
    double spend = 0;
    QString model;
    QString modelGroup;
    QString keyAlias;
    QString userAgent;
    bool failed = false;
    std::optional<Instant> loggedAt; // when it becomes visible; default = end
    QString sessionId;               // empty: not part of a session
    QString errorCode = QStringLiteral("500");
    CachedIn cachedIn = CachedIn::promptDetails;
    bool passThrough = false; // logged by a pass-through route

    Instant visibleFrom() const { return loggedAt.value_or(end); }
};

struct LoggedHttpRequest
{
    QByteArray method, path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

enum class BodyFault
{
    none,         // the answer as the proxy sends it
    empty,        // status 200 with a zero-length body
    notJson,      // status 200 with an HTML error page
    truncated,    // status 200 with the JSON cut in half (a complete HTTP message)
    dataNotArray, // the page's row array ("data", "results") replaced by an object
    flood,        // far more rows than the page size asked for: floodRows tiny rows
    oversize,     // a page of oversizeRows tiny rows, larger than the client reads
};

// The rows of a flooded page: about 13 MB, under the client's cap on a page's size.
inline constexpr int floodRows = 120'000;
// About 44 MB, over that cap.
inline constexpr int oversizeRows = 400'000;
