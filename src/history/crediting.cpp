// SPDX-License-Identifier: MIT
#include "history/crediting.h"

#include "core/config.h"
#include "history/daykey.h"
#include "history/sourcelabel.h"

#include <algorithm>
#include <cmath>

namespace {
// Adds live requests to a day's per-source and per-model figures. credit books one request under
// its cut source label, keeps the source list bounded through capSources and moves the day's two
// time marks; addModels merges per-model totals, and foldSegments splits a time span so that each
// piece lies within one UTC day. Nothing is kept between calls, and a false return from credit or
// addModels means the day was left unchanged.
const QString otherSource = QStringLiteral("Other");
} // namespace

bool Crediting::credit(DayRec &day, const Req &request, double tokens, double spend, bool resnapshot,
                       std::optional<Instant> previousRunWatermark)
{
    if (!std::isfinite(tokens) || !std::isfinite(spend) || (tokens <= 0 && spend <= 0))
        return false;
    // The days the daily report may make, and no others: a row stamped in
    // year 1 or by a proxy whose clock fell back to 1970 is no day's traffic.
    if (!DayKey::isHistoryInstant(request.start))
        return false;
    // With resnapshot set this test does not apply, so a request from before the watermark can
    // still be credited.
    if (!resnapshot && previousRunWatermark && DayKey::notLaterThan(request.start, *previousRunWatermark))
        return false;

    SourceMap sources = day.bySource.value_or(SourceMap());
    SourceTotals &entry = sources[SourceLabel::cut(request.source)];
    // One positive figure is enough to get here, so the other is raised to zero: 500 tokens with a
    // spend of -0.1 add 500 and 0.
    entry.t = figureSum(entry.t, std::max(tokens, 0.0));
    entry.s = figureSum(entry.s, std::max(spend, 0.0));
    capSources(sources);
    day.bySource = sources;

    // A stored mark that cannot be read counts as absent and is replaced by this start.
    // creditedWatermark otherwise moves only later and creditedSince only earlier, so requests may
    // be credited in any order.
    const auto watermark =
        day.creditedWatermark ? DayKey::watermarkInstant(*day.creditedWatermark) : std::nullopt;
    if (!watermark || request.start > *watermark)
        day.creditedWatermark = DayKey::watermarkText(request.start);
    const auto since = day.creditedSince ? DayKey::watermarkInstant(*day.creditedSince) : std::nullopt;
    if (!since || request.start < *since)
        day.creditedSince = DayKey::watermarkText(request.start);
    return true;
}

void Crediting::capSources(SourceMap &sources)
{
    if (sources.size() <= Config::maxSourcesPerDay)
        return;
    // What was pooled before is carried on, and the pool takes no part in the ranking: the result
    // can hold the full number of named sources plus this one.
    SourceTotals other = sources.value(otherSource);
    QList<std::pair<QString, SourceTotals>> named;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        if (it.key() != otherSource)
            named.append({it.key(), it.value()});
    }
    // Stable, so that sources with equal tokens stay in the order the map gave them.
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &a, const auto &b) { return a.second.t > b.second.t; });
    SourceMap kept;
    for (qsizetype i = 0; i < named.size(); ++i) {
        if (i < Config::maxSourcesPerDay) {
            kept.insert(named[i].first, named[i].second);
        } else {
            other.t = figureSum(other.t, named[i].second.t);
            other.s = figureSum(other.s, named[i].second.s);
        }
    }
    if (other.t > 0 || other.s > 0)
        kept.insert(otherSource, other);
    sources = kept;
}

bool Crediting::addModels(DayRec &day, const QHash<QString, Totals> &byModel)
{
    if (byModel.isEmpty())
        return false;
    // Sorted so that models first seen in the same fold get a stable order.
    QStringList names = byModel.keys();
    names.sort();
    for (const QString &model : std::as_const(names)) {
        const Totals &totals = byModel[model];
        // If the totals hold both an empty name and "unknown", the two add up in one entry.
        const QString name = model.isEmpty() ? QStringLiteral("unknown") : model;
        auto existing = std::find_if(day.models.begin(), day.models.end(),
                                     [&name](const DayRec::ModelRec &m) { return m.name == name; });
        if (existing != day.models.end()) {
            existing->spend = figureSum(existing->spend, totals.spend);
            existing->tokens = figureSum(existing->tokens, totals.tokens);
        } else {
            day.models.append({name, figureSum(0, totals.spend), figureSum(0, totals.tokens)});
        }
    }
    return true;
}

QList<std::pair<Instant, Instant>> Crediting::foldSegments(Instant from, Instant to)
{
    QList<std::pair<Instant, Instant>> segments;
    Instant cursor = from;
    while (cursor < to) {
        // A span from 23:00 to 01:30 gives 23:00 to 00:00 and 00:00 to 01:30.
        const Instant segmentEnd = std::min(to, DayKey::startOfDay(cursor) + DayKey::secondsPerDay);
        // For a huge instant, rounding can leave the end no later than the cursor; without this
        // the loop would never finish.
        if (segmentEnd <= cursor)
            break;
        segments.append({cursor, segmentEnd});
        cursor = segmentEnd;
    }
    return segments;
}
