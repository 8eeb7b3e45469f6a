// SPDX-License-Identifier: MIT
#include "dailyactivity.h"

#include "proxytime.h"
#include "simcatalog.h"
#include "simrandom.h"

#include <QJsonArray>

#include <cmath>

namespace {

// Builds daily usage figures as rows per day, key and model, and turns them into paged JSON. Past
// days within the history are drawn from the seed, today is summed from generated requests, and
// requests added to the log join the day they fall on. rows() gathers these newest day first,
// optionally reshapes each day to a fixed row count, and keeps sums of settled hours between
// calls. The page functions work on that list and rely on the rows of a day standing together.
constexpr double hourSeconds = 3600;

// Cache reads stay out of total_tokens because they are a share of the prompt tokens, as
// syntheticDay() derives them, and would count twice.
QJsonObject metricsObject(const DayMetrics &m)
{
    return QJsonObject{
        {QStringLiteral("spend"), m.spend},
        {QStringLiteral("prompt_tokens"), m.prompt},
        {QStringLiteral("completion_tokens"), m.completion},
        {QStringLiteral("cache_read_input_tokens"), m.cacheRead},
        {QStringLiteral("cache_creation_input_tokens"), m.cacheCreation},
        {QStringLiteral("total_tokens"), m.prompt + m.completion},
        {QStringLiteral("successful_requests"), m.successful},
        {QStringLiteral("failed_requests"), m.failed},
        {QStringLiteral("api_requests"), m.requests()},
    };
}

// A breakdown member: per model, provider or key, each with its metrics.
void addTo(QMap<QString, DayMetrics> &into, const QString &name, const DayMetrics &metrics)
{
    into[name].add(metrics);
}

// With `keys` set, entries are named by key hash and the alias goes into the metadata; other
// breakdowns carry empty metadata and can pass an empty hash.
QJsonObject breakdownObject(const QMap<QString, DayMetrics> &entries, bool keys,
                            const QHash<QString, QString> &aliasOfHash)
{
    QJsonObject object;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        QJsonObject meta;
        if (keys)
            meta = QJsonObject{{QStringLiteral("key_alias"), aliasOfHash.value(it.key())},
                               {QStringLiteral("team_id"), QJsonValue::Null}};
        object.insert(it.key(), QJsonObject{{QStringLiteral("metrics"), metricsObject(it.value())},
                                            {QStringLiteral("metadata"), meta}});
    }
    return object;
}

// Running sums for one run of rows with the same day. The hash-to-alias map is kept beside `keys`
// because the hash alone cannot give the alias back.
struct DayGroup
{
    qint64 day;
    DayMetrics total;
    QMap<QString, DayMetrics> models, providers, keys;
    QHash<QString, QString> aliasOfHash;
};

} // namespace

void DayMetrics::add(const DayMetrics &other)
{
    spend += other.spend;
    prompt += other.prompt;
    completion += other.completion;
    cacheRead += other.cacheRead;
    cacheCreation += other.cacheCreation;
    successful += other.successful;
    failed += other.failed;
}

void DayMetrics::add(const SimRequest &request)
{
    // A failed request adds to the failure count alone; its tokens and spend are dropped even if
    // set.
    if (request.failed) {
        ++failed;
        return;
    }
    ++successful;
    spend += request.spend;
    prompt += request.prompt;
    completion += request.completion;
    cacheRead += request.cached;
}

DailyActivity::DailyActivity(const SimOptions &options, SimSpendLog &log) : m_options(options), m_log(log)
{}

// Computes a past day without replaying its requests. Nothing is stored: the same options and day
// give the same figures again, so repeated queries agree.
QMap<DailyActivity::Combo, DayMetrics> DailyActivity::syntheticDay(qint64 day) const
{
    // Figures close to what the stream would have produced that day: the
    // expected requests per key and model, weekends quieter, some noise.
    QMap<Combo, DayMetrics> combos;
    const double rate = m_log.generator().requestsPerSecond();
    if (rate <= 0)
        return combos;
    const qint64 weekday = (day + 3) % 7; // 1970-01-01 was a Thursday; 5, 6 = weekend
    // Day 2, 1970-01-03, gives (2 + 3) % 7 = 5, a Saturday, and so the lower factor.
    const double dayFactor = weekday >= 5 ? 0.35 : 1.0;
    for (const SimKey &key : SimCatalog::keys()) {
        for (const SimModel &model : SimCatalog::models()) {
            // Each key and model pair has its own random sequence, so its figures do not depend on
            // the other pairs. Within a pair the order of draws matters: a new draw in between
            // changes the figures after it.
            SimRandom random =
                SimRandom::forParts({m_options.seed, quint64(day), qHash(key.alias), qHash(model.name)});
            // At 0.1 requests per second, a key weight of 0.5 and a model weight of 0.2, a weekday
            // expects 864 requests before noise and a weekend day 302.4, which the noise spreads
            // over about 181 to 423.
            const double expected =
                rate * 86400 * key.weight * model.weight * dayFactor * random.between(0.6, 1.4);
            const auto requests = qint64(std::llround(expected));
            // A pair that rounds to no requests gets no entry, and so no row of zeros.
            if (requests <= 0)
                continue;
            DayMetrics m;
            // Between 1.5 and 4.5 percent fail: 200 requests give 3 to 9 failures. The cap below
            // would matter only with larger factors, where it keeps `successful` from going
            // negative.
            m.failed = qint64(std::llround(double(requests) * 0.03 * random.between(0.5, 1.5)));
            m.failed = std::min(m.failed, requests);
            m.successful = requests - m.failed;
            const double prompt = double(m.successful) * random.between(9000, 15000);
            const double completion = double(m.successful) * random.between(500, 800);
            const double cached = prompt * model.cacheShare * 0.85 * 0.7;
            m.prompt = qint64(prompt);
            m.completion = qint64(completion);
            m.cacheRead = qint64(cached);
            // The price is taken from the unrounded token figures, while the counts stored above
            // are cut to whole tokens.
            m.spend = SimCatalog::spend(model, prompt, cached, completion);
            combos.insert({key.alias, model.name}, m);
        }
    }
    return combos;
}

// Sums the requests that start within the span, leaving out those not yet final at `now`. The
// result for a span can therefore grow with `now`, which is why rows() keeps it only once the hour
// is settled.
QMap<DailyActivity::Combo, DayMetrics> DailyActivity::generatedSpan(Instant from, Instant to, Instant now)
{
    QMap<Combo, DayMetrics> combos;
    m_log.generator().forEachStartingIn(from, to, [&](const GeneratedRequest &request) {
        if (!request.finalAt(now))
            return;
        SimRequest figures;
        figures.failed = request.failed;
        figures.spend = request.spend;
        figures.prompt = request.prompt;
        figures.completion = request.completion;
        figures.cached = request.cached;
        combos[{SimCatalog::keys().at(request.key).alias, SimCatalog::models().at(request.model).name}].add(
            figures);
    });
    return combos;
}

// `skew` is what the proxy's clock is ahead of ours: it is added to find the proxy's today and
// subtracted to turn the proxy's midnights into our instants.
QList<DayRow> DailyActivity::rows(qint64 firstDay, qint64 lastDay, Instant now, double skew)
{
    const qint64 today = ProxyTime::dayNumber(now + skew);
    // A history of 30 days covers today - 30 to today - 1; zero or a negative setting leaves no
    // synthetic days.
    const qint64 oldestSynthetic = today - std::max(m_options.historyDays, 0);
    QList<DayRow> result;
    // Days after tomorrow are cut off. Tomorrow itself gets no synthetic or generated figures,
    // only added requests and inserted rows.
    for (qint64 day = std::min(lastDay, today + 1); day >= firstDay; --day) {
        // Our instants of the proxy's day.
        const Instant dayStart = double(day) * 86400 - skew;
        // Ends a millisecond before the next midnight, so neighbouring days share no instant and a
        // request is not counted in both.
        const Instant dayEnd = dayStart + 86400 - 0.001;
        QMap<Combo, DayMetrics> combos;
        if (day >= oldestSynthetic && day < today) {
            combos = syntheticDay(day);
        } else if (day == today) {
            // Hours whose requests have all been logged are summed once and kept.
            for (Instant hour = dayStart; hour <= now && hour <= dayEnd; hour += hourSeconds) {
                const Instant hourEnd = std::min(hour + hourSeconds - 0.001, dayEnd);
                QMap<Combo, DayMetrics> part;
                // Keyed by the hour's start in our time, in milliseconds, so a changed skew shifts
                // the key and does not pick up sums for other hour bounds.
                const auto cacheKey = qint64(std::llround(hour * 1000));
                // A request starting at the very end of the hour may still run its longest and
                // then wait for its row to be written. If those limits were 600 and 65 seconds, an
                // hour ending at 10:59:59.999 would settle after 11:11:04.999.
                if (hourEnd + TrafficGenerator::longestRequest + m_log.generator().longestWriteWait() < now) {
                    auto cached = m_settledHours.constFind(cacheKey);
                    if (cached == m_settledHours.constEnd()) {
                        // Entries of earlier days or other skews are never looked up selectively
                        // for removal; dropping everything bounds the memory and costs only a
                        // recount. It must happen before the insert, whose iterator is used below.
                        if (m_settledHours.size() > 64)
                            m_settledHours.clear();
                        cached = m_settledHours.insert(cacheKey, generatedSpan(hour, hourEnd, now));
                    }
                    part = *cached;
                } else {
                    // The current hour ends in the future, so the span stops at `now`; this sum is
                    // not kept.
                    part = generatedSpan(hour, std::min(hourEnd, now), now);
                }
                for (auto it = part.begin(); it != part.end(); ++it)
                    combos[it.key()].add(it.value());
            }
        }
        // Added requests are counted on top of whatever the day already has, synthetic days and
        // days older than the history included.
        m_log.forEachAdded(dayStart, dayEnd, now, [&](const SimRequest &request) {
            combos[{request.keyAlias, request.model}].add(request);
        });
        // splitDay() takes an index modulo the number of combos, so it must not be called with
        // none.
        if (!combos.isEmpty())
            result.append(splitDay(day, combos));
        // Inserted rows skip splitDay(), so they come on top of the configured number of rows per
        // day.
        for (const DayRow &row : m_inserted) {
            if (row.day == day)
                result.append(row);
        }
        // Stops before the decrement, which would overflow if firstDay were the smallest qint64.
        if (day == firstDay)
            break;
    }
    return result;
}

// The day is fixed with the skew at insertion. The numbered alias, new-key-1, then new-key-2,
// keeps each inserted row distinct, and the row shifts all later ones, which moves page
// boundaries.
void DailyActivity::insertRowForToday(Instant now, double skew)
{
    DayMetrics metrics;
    metrics.prompt = 1000;
    metrics.completion = 100;
    metrics.spend = 0.01;
    metrics.successful = 1;
    m_inserted.append(DayRow{ProxyTime::dayNumber(now + skew),
                             QStringLiteral("new-key-") + QString::number(m_inserted.size() + 1),
                             SimCatalog::models().constFirst().name, metrics});
}

QList<DayRow> DailyActivity::splitDay(qint64 day, const QMap<Combo, DayMetrics> &combos) const
{
    QList<DayRow> natural;
    for (auto it = combos.begin(); it != combos.end(); ++it)
        natural.append(DayRow{day, it.key().first, it.key().second, it.value()});
    const int parts = m_options.activityRowsPerDay;
    if (parts <= 0)
        return natural;

    // The day's figures spread over exactly `parts` rows; whole numbers stay
    // whole and the parts add up to the day.
    DayMetrics total;
    for (const DayRow &row : natural)
        total.add(row.metrics);
    // The remainder goes to the first rows, one each: 10 over 3 rows gives 4, 3 and 3.
    const auto share = [parts](qint64 value, int index) {
        return value / parts + (index < value % parts ? 1 : 0);
    };
    QList<DayRow> split;
    double spendSoFar = 0;
    for (int i = 0; i < parts; ++i) {
        // Names are borrowed from the natural rows in turn, so only the day's totals are
        // preserved, not the figures per key or model. With fewer parts than combos, the later
        // names do not appear.
        const DayRow &like = natural.at(i % natural.size());
        DayMetrics m;
        m.prompt = share(total.prompt, i);
        m.completion = share(total.completion, i);
        m.cacheRead = share(total.cacheRead, i);
        m.cacheCreation = share(total.cacheCreation, i);
        m.successful = share(total.successful, i);
        m.failed = share(total.failed, i);
        // The last row takes what is left, so rounding in the division does not build up in the
        // day's spend.
        m.spend = i + 1 < parts ? total.spend / parts : total.spend - spendSoFar;
        spendSoFar += m.spend;
        split.append(DayRow{day, like.keyAlias, like.model, m});
    }
    return split;
}

// Pages count from 1 and pageSize must be positive. The totals in the metadata cover this page
// only, and a page past the end has empty results and zero totals.
QJsonObject dailyActivityPage(const QList<DayRow> &rows, int page, int pageSize)
{
    const qsizetype first = qsizetype(page - 1) * pageSize;
    const qsizetype last = std::min<qsizetype>(first + pageSize, rows.size());
    QList<DayGroup> groups;
    DayMetrics pageTotal;
    for (qsizetype i = first; i < last; ++i) {
        const DayRow &row = rows.at(i);
        // Only the previous group is compared, so rows of a day must be adjacent. A day cut by a
        // page boundary appears on both pages, each with its own part of the figures.
        if (groups.isEmpty() || groups.constLast().day != row.day)
            groups.append(DayGroup{row.day, {}, {}, {}, {}, {}});
        DayGroup &group = groups.last();
        const QString hash = SimCatalog::keyHash(row.keyAlias);
        group.total.add(row.metrics);
        addTo(group.models, row.model, row.metrics);
        addTo(group.providers, SimCatalog::model(row.model).provider, row.metrics);
        addTo(group.keys, hash, row.metrics);
        group.aliasOfHash.insert(hash, row.keyAlias);
        pageTotal.add(row.metrics);
    }

    QJsonArray results;
    for (const DayGroup &group : groups) {
        const QJsonObject models = breakdownObject(group.models, false, {});
        results.append(QJsonObject{
            {QStringLiteral("date"), ProxyTime::dayKeyOfNumber(group.day)},
            {QStringLiteral("metrics"), metricsObject(group.total)},
            {QStringLiteral("breakdown"),
             QJsonObject{{QStringLiteral("models"), models},
                         {QStringLiteral("model_groups"), models},
                         {QStringLiteral("mcp_servers"), QJsonObject()},
                         {QStringLiteral("providers"), breakdownObject(group.providers, false, {})},
                         {QStringLiteral("api_keys"), breakdownObject(group.keys, true, group.aliasOfHash)},
                         {QStringLiteral("entities"), QJsonObject()}}},
        });
    }
    // Rounds up: 25 rows at 10 per page give 34 / 10 = 3 pages. No rows give 0 pages, and has_more
    // is then false.
    const qint64 totalPages = (rows.size() + pageSize - 1) / pageSize;
    return QJsonObject{
        {QStringLiteral("results"), results},
        {QStringLiteral("metadata"),
         QJsonObject{
             {QStringLiteral("total_spend"), pageTotal.spend},
             {QStringLiteral("total_prompt_tokens"), pageTotal.prompt},
             {QStringLiteral("total_completion_tokens"), pageTotal.completion},
             {QStringLiteral("total_tokens"), pageTotal.prompt + pageTotal.completion},
             {QStringLiteral("total_api_requests"), pageTotal.requests()},
             {QStringLiteral("total_successful_requests"), pageTotal.successful},
             {QStringLiteral("total_failed_requests"), pageTotal.failed},
             {QStringLiteral("total_cache_read_input_tokens"), pageTotal.cacheRead},
             {QStringLiteral("total_cache_creation_input_tokens"), pageTotal.cacheCreation},
             {QStringLiteral("page"), page},
             {QStringLiteral("total_pages"), totalPages},
             {QStringLiteral("has_more"), page < totalPages},
         }},
    };
}

QJsonObject dailyActivityAggregated(const QList<DayRow> &rows)
{
    // Puts all rows on one page, so the page totals become the overall totals. The minimum of 1
    // avoids a division by zero for an empty list.
    QJsonObject answer = dailyActivityPage(rows, 1, int(std::max<qsizetype>(rows.size(), 1)));
    QJsonObject metadata = answer.value(QStringLiteral("metadata")).toObject();
    // An empty list would otherwise report 0 pages.
    metadata.insert(QStringLiteral("total_pages"), 1);
    metadata.insert(QStringLiteral("has_more"), false);
    // The metadata was taken out as a copy, so the changes count only once it is put back.
    answer.insert(QStringLiteral("metadata"), metadata);
    return answer;
}
