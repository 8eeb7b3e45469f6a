// SPDX-License-Identifier: MIT
#include "platform/clock.h"

#include <cmath>
#include <ctime>

Instant SystemClock::now() const
{
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    return double(wall.tv_sec) + double(wall.tv_nsec) / 1e9;
}

// The boot-time clock rather than CLOCK_MONOTONIC: both never jump, but only
// this one runs on while the machine sleeps, so a wake from sleep does not
// look like a wall clock set forward by the length of the sleep.
double SystemClock::uptime() const
{
    timespec monotonic{};
    clock_gettime(CLOCK_BOOTTIME, &monotonic);
    return double(monotonic.tv_sec) + double(monotonic.tv_nsec) / 1e9;
}

ClockStepWatch::ClockStepWatch(const Clock &clock) : m_clock(clock), m_offset(clock.now() - clock.uptime())
{}

std::optional<double> ClockStepWatch::step()
{
    // Measured from the previous look, so that slewing, which adds up over
    // hours, never reaches the tolerance.
    const double offset = m_clock.now() - m_clock.uptime();
    const double moved = offset - m_offset;
    m_offset = offset;
    if (!(std::abs(moved) > tolerance))
        return std::nullopt;
    return moved;
}
