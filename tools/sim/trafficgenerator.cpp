// SPDX-License-Identifier: MIT
#include "trafficgenerator.h"

#include "simcatalog.h"
#include "simrandom.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Buckets kept around: a little more than the deepest window clients ask for
// (an hour and five minutes ahead, plus the longest request).
constexpr qint64 keptBuckets = 480;

// Rounds to whole milliseconds, so 1.23456 becomes 1.235.
Instant toMilliseconds(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

// Walks the table, taking each weight off the drawn point until it falls below zero. With weights
// 3 and 1, a draw of 0.5 gives point 2 and the first entry; 0.8 gives 3.2 and the second. The last
// entry is the fallback when rounding leaves the point at zero or above, so the table must not be
// empty.
template <typename Entry> const Entry &pickWeighted(const QList<Entry> &entries, SimRandom &random)
{
    double total = 0;
    for (const Entry &entry : entries)
        total += entry.weight;
    double point = random.uniform() * total;
    for (const Entry &entry : entries) {
        point -= entry.weight;
        if (point < 0)
            return entry;
    }
    return entries.constLast();
}

QString uuid(SimRandom &random)
{
    // Version 4 layout: 8-4-4-4-12 hexadecimal digits.
    static constexpr char digits[] = "0123456789abcdef";
    char text[37];
    quint64 bits = random.next();
    for (int i = 0, drawn = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            text[i] = '-';
            continue;
        }
        // One 64-bit draw holds 16 digits of 4 bits, so the 17th digit needs a second draw.
        if (drawn++ == 16)
            bits = random.next();
        text[i] = digits[bits & 15];
        bits >>= 4;
    }
    // The version and variant digits overwrite drawn ones at fixed places, which leaves the number
    // of draws the same for each id.
    text[14] = '4';
    text[19] = 'a';
    return QString::fromLatin1(text, 36);
}

// Anthropic ids are "msg_01" and 22 base-62 characters; the others wrap a UUID. The text is built
// without a terminating null, hence the explicit length.
QString providerId(const QString &provider, SimRandom &random)
{
    if (provider == QLatin1StringView("anthropic")) {
        static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        char text[28] = "msg_01";
        quint64 bits = random.next();
        for (int i = 6; i < 28; ++i) {
            if (i == 16 || i == 24) // ten base-62 digits per draw at most
                bits = random.next();
            text[i] = alphabet[bits % 62];
            bits /= 62;
        }
        return QString::fromLatin1(text, 28);
    }
    return QStringLiteral("chatcmpl-") + uuid(random);
}

// The index must be 0 to 3, the range makeRequest() draws from; a change to the list has to be
// made there too.
const QString &errorCodeText(int index)
{
    static const QString codes[] = {QStringLiteral("429"), QStringLiteral("500"), QStringLiteral("400"),
                                    QStringLiteral("401")};
    return codes[index];
}

// Index of the drawn entry in its table.
template <typename Entry> quint8 pickIndex(const QList<Entry> &entries, SimRandom &random)
{
    // Works because pickWeighted() returns a reference into the table itself; a copy would make
    // the subtraction meaningless. The quint8 limits a table to 256 entries.
    return quint8(&pickWeighted(entries, random) - entries.constData());
}

// Cuts off the fraction, so 12.9 becomes 12. The upper bound of 2e9 stays below the qint32 maximum
// of 2147483647.
qint32 tokens(double value)
{
    return qint32(std::clamp(value, 0.0, 2e9));
}

// Rounded rather than truncated, since a start times 1000 may land just under the whole number,
// and the result seeds the streams that must be found again.
quint64 milliseconds(Instant at)
{
    return quint64(std::llround(at * 1000));
}

// The streams of one request: its figures, and its texts.
enum Stream : quint64
{
    figures = 1,
    // A stream of its own lets an id be rebuilt later without first repeating the draws of the
    // figures.
    texts = 2,
};

} // namespace

// A negative rate counts as zero, for which bucketsFor() returns no buckets.
TrafficGenerator::TrafficGenerator(quint64 seed, double requestsPerSecond, DurationShape durations,
                                   BatchWrites writes)
    : m_seed(seed), m_rate(std::max(requestsPerSecond, 0.0)), m_durations(durations), m_writes(writes)
{}

// Fills in everything but `written`, which generate() sets. The order of the draws is part of the
// result: a draw added or removed changes the figures that follow it for the same seed.
GeneratedRequest TrafficGenerator::makeRequest(Instant start, quint32 ordinal) const
{
    SimRandom random = SimRandom::forParts({m_seed, milliseconds(start), ordinal, figures});
    GeneratedRequest request;
    request.start = start;
    request.ordinal = ordinal;
    request.model = pickIndex(SimCatalog::models(), random);
    request.key = pickIndex(SimCatalog::keys(), random);
    request.agent = pickIndex(SimCatalog::agents(), random);
    const SimModel &model = SimCatalog::models().at(request.model);
    request.inSession = SimCatalog::agents().at(request.agent).userAgent.startsWith(u"claude-cli");

    // About 3% fail, within three seconds. They return here with no tokens, spend or early row,
    // and half of them without a model group.
    if (random.chance(0.03)) {
        request.failed = true;
        request.errorCode = quint8(random.below(4));
        request.noModelGroup = random.chance(0.5);
        request.end = toMilliseconds(start + random.between(0.05, 3.0));
        request.completionStart = request.end;
        return request;
    }

    request.passThrough = random.chance(0.05);
    request.noModelGroup = request.passThrough;
    request.prompt = tokens(random.spread(40, 80000));
    // With a prompt of 10000 and a cacheShare of 0.8, between 4000 and 8000 tokens are cached. The
    // result never exceeds the prompt as long as cacheShare is at most 1.
    if (model.cacheShare > 0 && random.chance(0.7))
        request.cached = tokens(double(request.prompt) * model.cacheShare * random.between(0.5, 1.0));
    if (model.provider == QLatin1StringView("anthropic"))
        request.cachedIn = random.below(3) == 0 ? CachedIn::usageObject : CachedIn::promptDetails;

    const double tokensPerSecond = random.between(40, 140);
    const bool streams = random.chance(0.6);
    // With a median set, the duration is drawn and the output follows from it; otherwise the
    // output is drawn and the duration follows.
    if (m_durations.median > 0) {
        // Log-normal; the 99th percentile lies 2.326 standard deviations above the median.
        const double tail = std::max(m_durations.tail, m_durations.median);
        // A median of 10 and a tail of 100 give ln(10) / 2.326, about 0.99. A tail below the
        // median was raised to it, which gives 0 and makes all durations equal the median.
        const double sigma = std::log(tail / m_durations.median) / 2.326348;
        // Box-Muller: two uniform draws make one normal value. Taking 1 - uniform() avoids the
        // logarithm of zero when the draw is 0.
        const double normal =
            std::sqrt(-2 * std::log(1 - random.uniform())) * std::cos(2 * M_PI * random.uniform());
        const double duration =
            std::clamp(m_durations.median * std::exp(sigma * normal), 0.1, longestRequest);
        // At most half the duration goes to waiting, so a short request still has time left for
        // output.
        const double firstToken = std::min(streams ? random.between(0.3, 2.5) : 0.4, duration / 2);
        request.end = toMilliseconds(start + duration);
        request.completionStart = streams ? toMilliseconds(start + firstToken) : request.end;
        request.completion = std::max(tokens((duration - firstToken) * tokensPerSecond), 1);
    } else {
        request.completion = tokens(random.spread(20, 4000));
        // 1200 tokens at 60 per second take 20 seconds, to which the wait for the first token is
        // added.
        const double output = double(request.completion) / tokensPerSecond;
        if (streams) {
            request.completionStart = toMilliseconds(start + random.between(0.3, 2.5));
            request.end = toMilliseconds(request.completionStart + output);
        } else {
            request.end = toMilliseconds(start + 0.4 + output);
            request.completionStart = request.end;
        }
    }
    // Output drawn first can run past the longest request, so the end is capped. completionStart
    // is then held to it, keeping completionStart <= end.
    request.end = std::min(request.end, toMilliseconds(start + longestRequest));
    request.completionStart = std::min(request.completionStart, request.end);
    request.spend = SimCatalog::spend(model, request.prompt, request.cached, request.completion);

    // Some long streams are logged while still running, then again, grown,
    // at the end; not by a proxy that writes its rows in batches.
    const double streaming = request.end - request.completionStart;
    if (streaming > 4 && random.chance(0.5) && !m_writes.on()) {
        // Output from 100 to 110 with a share of 0.3 logs an early row at 103 with 30% of the
        // tokens. The share stays below 1, so the early row comes before the end.
        const double share = random.between(0.2, 0.6);
        request.earlyEnd = toMilliseconds(request.completionStart + streaming * share);
        request.earlyCompletion = tokens(double(request.completion) * share);
    }
    return request;
}

// Depends only on the seed, start, ordinal, outcome and provider, so both rows of a request get
// the same id. Failed requests have a plain UUID in place of a provider's id.
QString TrafficGenerator::requestId(const GeneratedRequest &request) const
{
    SimRandom random = SimRandom::forParts({m_seed, milliseconds(request.start), request.ordinal, texts});
    if (request.failed)
        return uuid(random);
    return providerId(SimCatalog::models().at(request.model).provider, random);
}

QString TrafficGenerator::sessionId(const GeneratedRequest &request) const
{
    if (!request.inSession)
        return {};
    // One coding session per key and quarter hour.
    SimRandom session = SimRandom::forParts(
        {m_seed, qHash(SimCatalog::keys().at(request.key).alias), quint64(std::floor(request.start / 900))});
    return uuid(session);
}

std::pair<Instant, Instant> TrafficGenerator::sessionSpan(Instant start)
{
    const double quarter = std::floor(start / 900) * 900;
    // Starts are whole milliseconds, so a start of 2000 gives 1800 to 2699.999, and a request at
    // 2700 belongs to the next session.
    return {quarter, quarter + 900 - 0.001};
}

SessionTotals TrafficGenerator::sessionShare(const GeneratedRequest &request, bool early)
{
    SessionTotals share;
    share.count = 1;
    // A failed request counts towards its session but adds no tokens or spend.
    if (request.failed)
        return share;
    share.prompt = request.prompt;
    share.completion = early ? request.earlyCompletion : request.completion;
    // The early spend is computed anew from the full prompt and the smaller output, since the
    // stored spend is that of the final row.
    share.spend = early ? SimCatalog::spend(SimCatalog::models().at(request.model), request.prompt,
                                            request.cached, request.earlyCompletion)
                        : request.spend;
    return share;
}

SimRequest TrafficGenerator::row(const GeneratedRequest &request, bool early) const
{
    const SimModel &model = SimCatalog::models().at(request.model);
    SimRequest row;
    row.requestId = requestId(request);
    row.start = request.start;
    row.end = early ? request.earlyEnd : request.end;
    row.completionStart = request.completionStart;
    row.prompt = request.prompt;
    row.completion = early ? request.earlyCompletion : request.completion;
    row.cached = request.cached;
    // Taken from sessionShare(), so the spend in a row and in its session's totals cannot drift
    // apart.
    row.spend = sessionShare(request, early).spend;
    row.model = model.name;
    if (!request.noModelGroup)
        row.modelGroup = model.name;
    row.keyAlias = SimCatalog::keys().at(request.key).alias;
    row.userAgent = SimCatalog::agents().at(request.agent).userAgent;
    row.failed = request.failed;
    row.sessionId = sessionId(request);
    if (request.failed)
        row.errorCode = errorCodeText(request.errorCode);
    row.cachedIn = request.cachedIn;
    row.passThrough = request.passThrough;
    return row;
}

std::optional<SimRequest> TrafficGenerator::rowAt(const GeneratedRequest &request, Instant now) const
{
    // The final row is tested first: once it is written the early one still satisfies its own
    // condition and would otherwise hide it.
    if (request.finalAt(now))
        return row(request, false);
    if (request.hasEarly() && request.earlyEnd <= now)
        return row(request, true);
    return std::nullopt;
}

// Two binary searches, which rely on the newest-first order. Starts of 30, 25, 20 and 15 with the
// window 18 to 25 give [1, 3); both ends of the window count.
std::pair<qsizetype, qsizetype> TrafficGenerator::BucketData::range(Instant from, Instant to) const
{
    // Newest start first.
    const auto first = std::partition_point(requests.begin(), requests.end(),
                                            [to](const GeneratedRequest &r) { return r.start > to; });
    const auto last = std::partition_point(first, requests.end(),
                                           [from](const GeneratedRequest &r) { return r.start >= from; });
    return {first - requests.begin(), last - requests.begin()};
}

// The search needs `written` never to decrease along byEnd, which is sorted by end; a write rule
// that broke this would give wrong positions.
qsizetype TrafficGenerator::BucketData::writtenAfter(Instant at) const
{
    return std::partition_point(byEnd.begin(), byEnd.end(),
                                [&](quint32 position) { return requests.at(position).written <= at; }) -
           byEnd.begin();
}

QList<TrafficGenerator::Bucket> TrafficGenerator::bucketsFor(Instant from, Instant to)
{
    QList<Bucket> buckets;
    if (m_rate <= 0 || to < from)
        return buckets;
    // Floored, so 95 to 112 covers buckets 9, 10 and 11, and negative times round down too.
    const auto first = qint64(std::floor(from / bucketSeconds));
    const auto last = qint64(std::floor(to / bucketSeconds));
    buckets.reserve(last - first + 1);
    for (qint64 index = first; index <= last; ++index)
        buckets.append(bucket(index));
    return buckets;
}

void TrafficGenerator::forEachStartingIn(Instant from, Instant to,
                                         const std::function<void(const GeneratedRequest &)> &visit)
{
    // The list keeps its buckets alive for the whole loop, even if `visit` asks for others and
    // this one is dropped from the cache.
    for (const Bucket &bucket : bucketsFor(from, to)) {
        const auto [first, last] = bucket->range(from, to);
        for (qsizetype i = first; i < last; ++i)
            visit(bucket->requests.at(i));
    }
}

TrafficGenerator::Bucket TrafficGenerator::bucket(qint64 index)
{
    const auto found = m_buckets.constFind(index);
    if (found != m_buckets.constEnd())
        return *found;
    m_newestBucket = std::max(m_newestBucket, index);
    // Clears out only above 600 buckets, so the sweep does not run on each insertion. With 10000
    // as the newest, those below 9520 go; if asked for again, they are regenerated from the seed.
    if (m_buckets.size() > keptBuckets + keptBuckets / 4) {
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            if (it.key() < m_newestBucket - keptBuckets)
                it = m_buckets.erase(it);
            else
                ++it;
        }
    }
    return *m_buckets.insert(index, std::make_shared<const BucketData>(generate(index)));
}

TrafficGenerator::BucketData TrafficGenerator::generate(qint64 index) const
{
    // A Poisson process: exponential gaps between starts.
    SimRandom random = SimRandom::forParts({m_seed, quint64(index)});
    BucketData bucket;
    bucket.index = index;
    QList<GeneratedRequest> &requests = bucket.requests;
    requests.reserve(qsizetype(m_rate * bucketSeconds * 1.2) + 8);
    const double bucketStart = double(index) * bucketSeconds;
    double offset = 0;
    for (quint32 ordinal = 0;; ++ordinal) {
        // The mean gap is 1 / m_rate: a draw of 0.5 at 2 requests per second gives 0.347 seconds.
        // The rate must be above zero here.
        offset += -std::log(1.0 - random.uniform()) / m_rate;
        if (offset >= bucketSeconds)
            break;
        // Floored, so a start never lands in the next bucket.
        const Instant start = std::floor((bucketStart + offset) * 1000.0) / 1000.0;
        // Requests before the first start are skipped but still use up their gap and ordinal, so
        // the later ones are the same with or without that limit.
        if (start >= m_firstStart) {
            GeneratedRequest &request = requests.emplace_back(makeRequest(start, ordinal));
            request.written = m_writes.writtenAt(request.end);
        }
    }

    // Newest start first; equal starts (one millisecond) by request id.
    std::reverse(requests.begin(), requests.end());
    for (qsizetype first = 0; first < requests.size();) {
        qsizetype last = first + 1;
        while (last < requests.size() && requests.at(last).start == requests.at(first).start)
            ++last;
        // Ids are built for ties only, since each one costs a new random stream.
        if (last - first > 1) {
            std::vector<std::pair<QString, GeneratedRequest>> tied;
            for (qsizetype i = first; i < last; ++i)
                tied.emplace_back(requestId(requests.at(i)), requests.at(i));
            std::sort(tied.begin(), tied.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
            for (qsizetype i = first; i < last; ++i)
                requests[i] = tied[size_t(i - first)].second;
        }
        first = last;
    }

    // Filled after the reordering, because these are positions in the final order of `requests`.
    bucket.byEnd.resize(requests.size());
    std::iota(bucket.byEnd.begin(), bucket.byEnd.end(), 0u);
    std::sort(bucket.byEnd.begin(), bucket.byEnd.end(),
              [&](quint32 a, quint32 b) { return requests.at(a).end < requests.at(b).end; });
    bucket.sessions.resize(SimCatalog::keys().size());
    // One slot per key is enough: 900 seconds is a whole number of 10-second buckets, so a bucket
    // never spans two quarter hours, and a key has one session in each.
    for (const GeneratedRequest &request : std::as_const(requests)) {
        if (request.inSession)
            bucket.sessions[request.key] += sessionShare(request, false);
    }
    return bucket;
}
