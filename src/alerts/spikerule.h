// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <optional>

// What the display tick measured over the live window.
struct SpikeInputs
{
    double burn = 0;     // uncached input plus output tokens per second over the window
    double fiveBurn = 0; // the same over the last five minutes
    double perHour = 0;  // dollars per hour over the window
    bool warmup = false; // just started or just woke: rates are not settled yet
    bool offline = false;
};

struct SpikeDecision
{
    int streak = 0;
    bool post = false;
};

// A burn rate well above the five-minute average, on two ticks in a row,
// and not within half an hour of the previous alert. A suppressed tick
// (alerts off, no permission, warm-up, offline, no rates) breaks the streak.
SpikeDecision spikeRule(int streak, std::optional<Instant> lastSpike, Instant now, bool suppressed,
                        const SpikeInputs &inputs);

bool spikeSuppressed(bool alertsOn, bool authorized, const SpikeInputs &inputs);
