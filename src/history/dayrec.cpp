// SPDX-License-Identifier: MIT
#include "history/dayrec.h"

#include "core/config.h"
#include "history/daykey.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Combines and trims the records of single days. When a day filled in memory meets the same day
// from the file, mergeLoaded takes the larger of each report figure, adds the live source totals
// through figureSum, trims that sum with capped and picks the start of the live span with
// earlierWatermark. The functions share no state and return new values, leaving their arguments
// unchanged.
SourceMap SourceTotals::capped(const SourceMap &map, int limit)
{
    if (map.size() <= limit)
        return map;
    QList<std::pair<QString, SourceTotals>> entries;
    entries.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append({it.key(), it.value()});
    // The map yields its entries in key order and the sort is stable, so of sources tied at the
    // limit the names first in key order stay.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.second.t > b.second.t; });
    SourceMap result;
    for (int i = 0; i < limit && i < entries.size(); ++i)
        result.insert(entries[i].first, entries[i].second);
    return result;
}

bool DayRec::isEmpty() const
{
    return tokens == 0 && grokTokens == 0 && spend == 0 && requests == 0 && models.isEmpty() &&
           (!bySource || bySource->isEmpty());
}

QList<DayRec::ModelRec> DayRec::topSpendModels(const QList<ModelRec> &models, int limit)
{
    if (models.size() <= limit)
        return models;
    QList<ModelRec> sorted = models;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ModelRec &a, const ModelRec &b) { return a.spend > b.spend; });
    sorted.resize(limit);
    return sorted;
}

double figureSum(double a, double b)
{
    const double sum = a + b;
    // A NaN addend is dropped: 5 plus NaN stays 5.
    if (std::isnan(sum))
        return std::isnan(a) ? 0 : a;
    // Overflow keeps its sign, and the result stays finite because the encoder refuses the whole
    // document over one infinite figure.
    if (std::isinf(sum))
        return std::copysign(std::numeric_limits<double>::max(), sum);
    return sum;
}

namespace {

// The earlier of two watermark texts; one that does not read back loses.
std::optional<QString> earlierWatermark(const std::optional<QString> &a, const std::optional<QString> &b)
{
    const auto instant = [](const std::optional<QString> &text) {
        return text ? DayKey::watermarkInstant(*text) : std::nullopt;
    };
    const auto first = instant(a);
    const auto second = instant(b);
    // With a unreadable, b wins if it reads or if a is absent; two unreadable texts leave a.
    if (!first)
        return second || !a ? b : a;
    if (!second)
        return a;
    return *second < *first ? b : a;
}

} // namespace

DayRec DayRec::mergeLoaded(const DayRec &memory, const DayRec &loaded)
{
    // Both sides hold totals for the same day, so adding them would count traffic twice: 100 and
    // 120 tokens give 120, not 220.
    DayRec merged(std::max(memory.tokens, loaded.tokens), std::max(memory.completion, loaded.completion),
                  std::max(memory.spend, loaded.spend), std::max(memory.requests, loaded.requests));
    merged.grokTokens = loaded.grokTokens;
    merged.models = memory.models.isEmpty() ? loaded.models : memory.models;
    if (memory.bySource || loaded.bySource) {
        SourceMap sum = loaded.bySource.value_or(SourceMap());
        if (memory.bySource) {
            for (auto it = memory.bySource->cbegin(); it != memory.bySource->cend(); ++it) {
                // A source the file lacks starts here from zero totals.
                SourceTotals &entry = sum[it.key()];
                entry.t = figureSum(entry.t, it->t);
                entry.s = figureSum(entry.s, it->s);
            }
        }
        // Trimming comes after the addition, so a source is ranked by its combined tokens.
        merged.bySource = SourceTotals::capped(sum, Config::maxSourcesDecodedPerDay);
    }
    merged.creditedWatermark = memory.creditedWatermark ? memory.creditedWatermark : loaded.creditedWatermark;
    merged.creditedSince = earlierWatermark(memory.creditedSince, loaded.creditedSince);
    // The report read in memory is the newer one.
    merged.reportModels = memory.reportModels ? memory.reportModels : loaded.reportModels;
    merged.reportKeys = memory.reportKeys ? memory.reportKeys : loaded.reportKeys;
    return merged;
}
