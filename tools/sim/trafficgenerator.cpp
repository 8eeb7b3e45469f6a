#include "trafficgenerator.h"

#include "simcatalog.h"
#include "simrandom.h"

#include <cmath>

namespace {

// Buckets kept around: a little more than the deepest window clients ask for.
constexpr qint64 keptBuckets = 1200;

Instant toMilliseconds(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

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
        if (drawn++ == 16)
            bits = random.next();
        text[i] = digits[bits & 15];
        bits >>= 4;
    }
    text[14] = '4';
    text[19] = 'a';
    return QString::fromLatin1(text, 36);
}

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

GeneratedRequest makeRequest(quint64 seed, Instant start, SimRandom &random)
{
    const SimModel &model = pickWeighted(SimCatalog::models(), random);
    const SimKey &key = pickWeighted(SimCatalog::keys(), random);
    const SimAgent &agent = pickWeighted(SimCatalog::agents(), random);

    SimRequest request;
    request.start = start;
    request.model = model.name;
    request.modelGroup = model.name;
    request.keyAlias = key.alias;
    request.userAgent = agent.userAgent;
    if (agent.userAgent.startsWith(QLatin1StringView("claude-cli"))) {
        // One coding session per key and quarter hour.
        SimRandom session = SimRandom::forParts({seed, qHash(key.alias), quint64(std::floor(start / 900))});
        request.sessionId = uuid(session);
    }

    GeneratedRequest generated;
    if (random.chance(0.03)) {
        static constexpr const char *codes[] = {"429", "500", "400", "401"};
        request.failed = true;
        request.requestId = uuid(random);
        request.errorCode = QString::fromLatin1(codes[random.below(4)]);
        if (random.chance(0.5))
            request.modelGroup.clear();
        request.end = toMilliseconds(start + random.between(0.05, 3.0));
        request.completionStart = request.end;
        generated.full = std::move(request);
        return generated;
    }

    request.requestId = providerId(model.provider, random);
    if (random.chance(0.05)) {
        request.passThrough = true;
        request.modelGroup.clear();
    }
    request.prompt = qint64(random.spread(40, 80000));
    request.completion = qint64(random.spread(20, 4000));
    if (model.cacheShare > 0 && random.chance(0.7))
        request.cached = qint64(double(request.prompt) * model.cacheShare * random.between(0.5, 1.0));
    if (model.provider == QLatin1StringView("anthropic")) {
        const int style = random.below(3);
        request.cachedIn = style == 0 ? CachedIn::usageObject : CachedIn::promptDetails;
    }
    request.spend =
        SimCatalog::spend(model, double(request.prompt), double(request.cached), double(request.completion));

    const double tokensPerSecond = random.between(40, 140);
    const double output = double(request.completion) / tokensPerSecond;
    if (random.chance(0.6)) {
        request.completionStart = toMilliseconds(start + random.between(0.3, 2.5));
        request.end = toMilliseconds(request.completionStart + output);
    } else {
        request.end = toMilliseconds(start + 0.4 + output);
        request.completionStart = request.end;
    }
    request.end = std::min(request.end, start + TrafficGenerator::longestRequest);
    request.completionStart = std::min(request.completionStart, request.end);
    generated.full = request;

    // Some long streams are logged while still running, then again, grown, at the end.
    const double streaming = request.end - request.completionStart;
    if (streaming > 4 && random.chance(0.5)) {
        const double share = random.between(0.2, 0.6);
        SimRequest early = request;
        early.end = toMilliseconds(request.completionStart + streaming * share);
        early.completion = qint64(double(request.completion) * share);
        early.spend =
            SimCatalog::spend(model, double(early.prompt), double(early.cached), double(early.completion));
        generated.early = early;
    }
    return generated;
}

} // namespace

const SimRequest *GeneratedRequest::visibleAt(Instant now) const
{
    if (full.visibleFrom() <= now)
        return &full;
    if (early && early->visibleFrom() <= now)
        return &*early;
    return nullptr;
}

TrafficGenerator::TrafficGenerator(quint64 seed, double requestsPerSecond)
    : m_seed(seed), m_rate(std::max(requestsPerSecond, 0.0))
{}

QList<TrafficGenerator::Bucket> TrafficGenerator::bucketsFor(Instant from, Instant to)
{
    QList<Bucket> buckets;
    if (m_rate <= 0 || to < from)
        return buckets;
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
    for (const Bucket &requests : bucketsFor(from, to)) {
        for (const GeneratedRequest &request : *requests) {
            if (request.full.start >= from && request.full.start <= to)
                visit(request);
        }
    }
}

TrafficGenerator::Bucket TrafficGenerator::bucket(qint64 index)
{
    const auto found = m_buckets.constFind(index);
    if (found != m_buckets.constEnd())
        return *found;
    if (index > m_newestBucket)
        m_newestBucket = index;
    if (m_buckets.size() > 2 * keptBuckets) {
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            if (it.key() < m_newestBucket - keptBuckets)
                it = m_buckets.erase(it);
            else
                ++it;
        }
    }
    return *m_buckets.insert(index, std::make_shared<const QList<GeneratedRequest>>(generate(index)));
}

QList<GeneratedRequest> TrafficGenerator::generate(qint64 index) const
{
    // A Poisson process: exponential gaps between starts.
    SimRandom random = SimRandom::forParts({m_seed, quint64(index)});
    QList<GeneratedRequest> requests;
    requests.reserve(qsizetype(m_rate * bucketSeconds * 1.5) + 4);
    const double bucketStart = double(index) * bucketSeconds;
    double offset = 0;
    for (;;) {
        offset += -std::log(1.0 - random.uniform()) / m_rate;
        if (offset >= bucketSeconds)
            break;
        // Floored, so a start never lands in the next bucket.
        requests.append(makeRequest(m_seed, std::floor((bucketStart + offset) * 1000.0) / 1000.0, random));
    }
    return requests;
}
