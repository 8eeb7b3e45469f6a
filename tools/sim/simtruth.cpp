// SPDX-License-Identifier: MIT
#include "simtruth.h"

#include "core/config.h"
#include "simcatalog.h"
#include "spendlogrow.h"

#include <QMap>

namespace {

// One request as served: its final row's figures and the monitor's labels.
struct Served
{
    Instant start = 0, end = 0, completionStart = 0;
    Instant written = 0; // when its final row was logged
    qint64 prompt = 0, completion = 0, cached = 0;
    double spend = 0;
    bool failed = false;
    QString source, model;
};

struct Figures
{
    qint64 requests = 0, prompt = 0, completion = 0, cached = 0;
    double spend = 0;

    void add(const Served &row)
    {
        ++requests;
        if (row.failed)
            return;
        prompt += row.prompt;
        completion += row.completion;
        cached += row.cached;
        spend += row.spend;
    }
    QJsonObject json() const
    {
        return {{QStringLiteral("requests"), requests},         {QStringLiteral("prompt"), prompt},
                {QStringLiteral("completion"), completion},     {QStringLiteral("cached"), cached},
                {QStringLiteral("total"), prompt + completion}, {QStringLiteral("spend"), spend}};
    }
};

// The source as the monitor labels a row: the key alias and the first user-agent tag.
QString sourceOf(const SimRequest &row)
{
    return Config::sourceLabel(row.keyAlias, userAgentTags(row.userAgent).value(0));
}

QString modelOf(const SimRequest &row)
{
    if (!row.modelGroup.isEmpty())
        return row.modelGroup;
    return row.model.isEmpty() ? QStringLiteral("unknown") : row.model;
}

// Output tokens of `row` inside [from, to], spread evenly over its output
// phase, with the monitor's repairs: an end not after the start becomes half
// a second later, and a first token outside [start, end) means the whole
// request is its output phase.
double outputInside(const Served &row, Instant from, Instant to)
{
    if (row.failed || row.completion <= 0)
        return 0;
    const Instant end = row.end > row.start ? row.end : row.start + 0.5;
    const Instant genStart =
        row.completionStart >= row.start && row.completionStart < end ? row.completionStart : row.start;
    if (std::min(to, end) - std::max(from, row.start) <= 0)
        return 0;
    const double overlap = std::min(to, end) - std::max(from, genStart);
    return double(row.completion) * std::max(overlap, 0.0) / (end - genStart);
}

QJsonObject jsonOf(const QMap<QString, Figures> &figures)
{
    QJsonObject object;
    for (auto it = figures.begin(); it != figures.end(); ++it)
        object.insert(it.key(), it.value().json());
    return object;
}

} // namespace

QJsonObject simTruth(SimSpendLog &log, Instant from, Instant to, Instant now, bool byWritten)
{
    Figures all;
    QMap<QString, Figures> sources, models;
    double output = 0, trueOutput = 0;
    const auto visit = [&](const Served &final, bool logged) {
        if (logged) {
            output += outputInside(final, from, to);
            const Instant counted = byWritten ? final.written : final.end;
            if (counted >= from && counted <= to) {
                all.add(final);
                sources[final.source].add(final);
                models[final.model].add(final);
            }
        }
        if (final.start <= now)
            trueOutput += outputInside(final, from, to);
    };

    // Labels of the generated rows, by key and agent.
    const auto &keys = SimCatalog::keys();
    const auto &agents = SimCatalog::agents();
    QList<QString> labels;
    for (const SimKey &key : keys) {
        for (const SimAgent &agent : agents) {
            SimRequest row;
            row.keyAlias = key.alias;
            row.userAgent = agent.userAgent;
            labels.append(sourceOf(row));
        }
    }
    TrafficGenerator &generator = log.generator();
    for (const TrafficGenerator::Bucket &bucket :
         generator.bucketsFor(from - TrafficGenerator::longestRequest - generator.longestWriteWait(), to)) {
        // Requests ending before `from` add nothing (nor, by written time, those written before it).
        const Instant reach = byWritten ? from - generator.longestWriteWait() : from;
        const auto first =
            std::partition_point(bucket->byEnd.begin(), bucket->byEnd.end(),
                                 [&](quint32 position) { return bucket->requests.at(position).end < reach; });
        for (auto it = first; it != bucket->byEnd.end(); ++it) {
            const GeneratedRequest &request = bucket->requests.at(*it);
            if (request.start > to)
                continue;
            Served served{request.start,
                          request.end,
                          request.completionStart,
                          request.written,
                          request.prompt,
                          request.completion,
                          request.cached,
                          request.spend,
                          request.failed,
                          labels.at(request.key * agents.size() + request.agent),
                          SimCatalog::models().at(request.model).name};
            visit(served, request.finalAt(now));
        }
    }
    for (const QList<SimRequest> &versions : log.added()) {
        const SimRequest *latest = &versions.constFirst();
        for (const SimRequest &version : versions) {
            if (version.visibleFrom() >= latest->visibleFrom())
                latest = &version;
        }
        // A hand-logged request counts by its last version, once that is logged.
        const Served served{latest->start,         latest->end,     latest->completionStart,
                            latest->visibleFrom(), latest->prompt,  latest->completion,
                            latest->cached,        latest->spend,   latest->failed,
                            sourceOf(*latest),     modelOf(*latest)};
        visit(served, latest->end <= now && latest->visibleFrom() <= now);
    }

    const double span = to - from;
    QJsonObject truth = all.json();
    truth.insert(QStringLiteral("from"), from);
    truth.insert(QStringLiteral("to"), to);
    truth.insert(QStringLiteral("now"), now);
    truth.insert(QStringLiteral("sources"), jsonOf(sources));
    truth.insert(QStringLiteral("models"), jsonOf(models));
    truth.insert(QStringLiteral("outputRate"), span > 0 ? output / span : 0.0);
    truth.insert(QStringLiteral("trueOutputRate"), span > 0 ? trueOutput / span : 0.0);
    return truth;
}
