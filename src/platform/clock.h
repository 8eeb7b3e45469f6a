// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <optional>

// Time is passed in, never read from a global, so tests can move it.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;   // wall clock, seconds since 1970 UTC
    virtual double uptime() const = 0; // monotonic seconds, never jumps, counts suspended time
};

class SystemClock final : public Clock
{
public:
    Instant now() const override;
    double uptime() const override;
};

// Notices when the wall clock is set rather than running: NTP stepping a
// clock that was far off, a dual-boot machine's clock kept in local time, the
// user setting it. The wall clock then moves away from the monotonic clock at
// once; ordinary running (and the slewing NTP does for small errors) keeps
// the two within a fraction of a second of each other between two looks.
class ClockStepWatch
{
public:
    // Smaller differences between two looks are running, not a step.
    static constexpr double tolerance = 1;

    explicit ClockStepWatch(const Clock &clock);
    // How far the wall clock was set since the previous look (positive:
    // forward), or absent when it only ran.
    std::optional<double> step();

private:
    const Clock &m_clock;
    double m_offset; // wall clock minus monotonic clock at the previous look
};
