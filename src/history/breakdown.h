// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/dayrec.h"

#include <QList>
#include <QString>

#include <optional>

// A day's split by model and by source, made to cover the same traffic as
// the day's own figures. The live figures hold only the requests Velvora
// saw; the daily report's split holds every request of the day but knows
// keys, not the applications behind them. Per model the larger of the two
// counts. Per key the same, with the live rows of a key (labelled
// "alias · product", or the bare alias) keeping their finer split and the
// report's remainder for the key shown under the bare alias. Live rows that
// name no key the report gave ("Factory Droid", "Other", a team's key the
// report leaves out) belong to some key's remainder: the remainders are
// lowered by their sum, in proportion, so that the day is not counted twice.
namespace Breakdown {
enum class Kind
{
    models,  // the split by model
    sources, // the split by source
};

QList<DayRec::ModelRec> models(const DayRec &day);
SourceMap sources(const DayRec &day);

// Whether a day's split covers its figures: the report gave one, or the day
// holds no traffic, neither reported nor seen live.
bool covers(const DayRec &day, Kind kind);

// What the split of the days from first to last (day keys, both included)
// covers, when some day's split does not cover that day: "since 14:02, seen
// live" (the earliest live credit of those days; "since Mar 9 14:02, seen
// live" on an earlier day than today, times in the user's zone), or "seen
// live only" when no live credit of theirs has a time. Empty when the split
// covers every day.
QString scope(const DayMap &days, const QString &first, const QString &last, Kind kind, Instant now);
} // namespace Breakdown
