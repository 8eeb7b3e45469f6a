// SPDX-License-Identifier: MIT
#pragma once

#include "platform/clock.h"

// A clock that moves only when the test says so.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(Instant wall = 1'765'000'000.0, double monotonic = 1000.0)
        : m_wall(wall), m_monotonic(monotonic)
    {}
    Instant now() const override { return m_wall; }
    double uptime() const override { return m_monotonic; }
    void advance(double seconds)
    {
        m_wall += seconds;
        m_monotonic += seconds;
    }
    // The wall clock alone jumps, as after a clock change.
    void setWall(Instant wall) { m_wall = wall; }

private:
    Instant m_wall;
    double m_monotonic;
};
