// SPDX-License-Identifier: MIT
#include "live/arrivallag.h"

#include <algorithm>

// Records how old the newest row had grown whenever newer rows arrive, and reports the largest
// recent age. expected() is const, so it skips outdated entries, which the next newerRows()
// removes.
void ArrivalLag::newerRows(Instant now, Instant previousNewest)
{
    while (!m_ages.empty() && now - m_ages.front().first > memory)
        m_ages.pop_front();
    const double age = now - previousNewest;
    if (age > 0 && age <= longest)
        m_ages.emplace_back(now, age);
}

double ArrivalLag::expected(Instant now) const
{
    double lag = 0;
    for (const auto &[when, age] : m_ages) {
        if (now - when <= memory)
            lag = std::max(lag, age);
    }
    return lag;
}

void ArrivalLag::clockStepped(double step)
{
    for (auto &entry : m_ages)
        entry.first += step;
}
