// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/dayrec.h"

#include <QString>

#include <optional>

// Whether the live figures and the history cover the same traffic. For a key
// that is not an admin's, the spend logs (the live rate, today's sources)
// hold the rows of every team its user may read, the daily activity (each
// day's own figures) only that user's: a team admin's live figures then run
// ahead of the history for good, and the user should know which is which.
namespace Coverage {
// A row reaches the logs, and the daily activity, up to 65 s after its
// request ended: a request that started less than this before a read may
// have been written after it.
inline constexpr double writeDelay = 120;
// The report counts as current this long after a read.
inline constexpr double freshFor = 600;
// Credits beyond the report by more than this share of it and more than
// these amounts are more than the lag of a read or rounding.
inline constexpr double margin = 0.05;
inline constexpr double minTokens = 1000;
inline constexpr double minSpend = 0.01;

// Today's live credits as far as a daily-activity read could have seen them:
// what was credited to the day when the read answered, plus what was
// credited later for requests that had started writeDelay before it.
struct ReadCredits
{
    QString day; // the UTC day key of the read
    Instant readAt = 0;
    double tokens = 0;
    double spend = 0;
    friend bool operator==(const ReadCredits &, const ReadCredits &) = default;
};

// The sum of a day's per-source credits.
ReadCredits creditsOf(const DayRec &day);

// The note for the user when today's credits, as the last read could have
// seen them, exceed the day's reported tokens or spend by a clear margin, and
// that read is of today, less than ten minutes old and did not fail.
// Absent otherwise: credits below the report are the ordinary case of a
// Velvora started after the day's first requests.
std::optional<QString> note(const DayMap &days, const std::optional<ReadCredits> &credits,
                            std::optional<Instant> lastFetched, bool fetchFailed, Instant now);

// The one line the menu, the dashboard and the once report show.
QString noteText();
} // namespace Coverage
