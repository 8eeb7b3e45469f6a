// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <deque>
#include <optional>
#include <utility>

// How old the newest row usually gets before newer rows arrive. A proxy that
// writes its rows in batches (every 10 s by default, every 60 s as
// production guides advise) lets the newest row age by the batch interval
// between writes at steady traffic: that age is no sign of the traffic
// stopping, and the rate window must not start to stretch over it.
class ArrivalLag
{
public:
    // Rows came in at `now` that end after `previousNewest`, the newest end known before them.
    void newerRows(Instant now, Instant previousNewest);
    // The longest such age over the last ten minutes; 0 when none was seen.
    double expected(Instant now) const;
    // The wall clock was set by `step`: the ages seen keep their place in time.
    void clockStepped(double step);

    static constexpr double memory = 600;
    // Ages beyond this are gaps in the traffic, not a batch interval.
    static constexpr double longest = 120;

private:
    std::deque<std::pair<Instant, double>> m_ages; // (when, age), oldest first
};
