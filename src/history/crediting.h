// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "core/totalssource.h"
#include "history/dayrec.h"

#include <optional>

// How live requests add to a day's per-source and per-model figures. Only
// ever adds; the day's own four figures belong to the proxy's daily report.
namespace Crediting {
// Adds a request's tokens and spend to its source on the day; false when it
// changed nothing, as for a request that started on no day a history holds.
// previousRunWatermark is the day's watermark as the history file had it at
// start-up: a request that started no later was credited by the previous run
// (within one run, request ids already prevent doubles).
bool credit(DayRec &day, const Req &request, double tokens, double spend, bool resnapshot,
            std::optional<Instant> previousRunWatermark);
// Keeps the 8 sources with most tokens and pools the rest under "Other".
void capSources(SourceMap &sources);
// Adds per-model totals to the day's model list; false when there were none.
bool addModels(DayRec &day, const QHash<QString, Totals> &byModel);
// The segments [from, to) of a fold, split at each midnight UTC.
QList<std::pair<Instant, Instant>> foldSegments(Instant from, Instant to);
} // namespace Crediting
