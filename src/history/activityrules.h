// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/activitypage.h"
#include "history/dayrec.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

// How the daily activity report changes the days. Today's figures are still
// moving and are taken as reported. A range read only ever makes a past day
// grow. A single-day verification read may also lower a past day (a day an
// older, drifting page walk counted twice, or a proxy that dropped rows),
// but only when the next verification read of that day reports the same
// figures: one low answer alone may be a passing fault. That holds for a
// past day reported as zero too.
namespace ActivityRules {
inline constexpr int backfillDays = 72;
inline constexpr int maxGapFetches = 30;
inline constexpr int verifyPerRun = 2;
inline constexpr double gapSpacing = 0.5; // seconds between two gap fetches

// Returns how many entries were handled (each counts as a change).
int applyResults(DayMap &days, const DatedFigures &results, const QString &todayKey);

// A single-day read: reported is absent when the proxy had nothing for the
// day. lowerReports holds, per day, a verification read lower than the day,
// waiting for the next one to agree. Only verification reads lower a day.
// Returns how many times the day was written.
int applyDayReport(DayMap &days, QHash<QString, DayFigures> &lowerReports, const QString &day,
                   const std::optional<DayFigures> &reported, bool verification, const QString &todayKey);

struct BackfillPlan
{
    QStringList gaps;   // missing days to fetch, gapSpacing apart, oldest first
    QStringList verify; // present days to fetch again at once
};
// today: 00:00 UTC of the current day. Consumes verifyCursor.
BackfillPlan planBackfill(const DayMap &days, Instant today, std::optional<Instant> firstDay,
                          QList<Instant> &verifyCursor);

// The earliest day among the keys that are dates.
std::optional<Instant> firstDay(const DayMap &days);
} // namespace ActivityRules
