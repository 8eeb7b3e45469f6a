// SPDX-License-Identifier: MIT
#include "app/proxybillsnothing.h"

#include "history/daykey.h"

// Tells a proxy that reports no spend from a quiet or stale one: it needs a fetch under 600
// seconds old that did not fail, and over a million tokens at zero spend across at least seven day
// records, today and the six days before it.
bool proxyBillsNothing(const DayMap &days, std::optional<Instant> lastFetched, bool fetchFailed, Instant now)
{
    if (!lastFetched || now - *lastFetched >= 600 || fetchFailed)
        return false;
    const Instant weekStart = DayKey::startOfDay(now) - 6 * DayKey::secondsPerDay;
    int dayCount = 0;
    double tokens = 0;
    double spend = 0;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        const std::optional<Instant> start = DayKey::dayStart(it.key());
        if (!start || *start < weekStart)
            continue;
        ++dayCount;
        tokens += it->tokens;
        spend += it->spend;
    }
    return dayCount > 6 && tokens > 1'000'000 && spend == 0;
}
