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

// The same time on a machine whose wall clock is set `offset` seconds away
// from the base's; its monotonic clock is the base's own, as a clock change
// leaves it.
class OffsetClock final : public Clock
{
public:
    explicit OffsetClock(const Clock &base, double offset = 0) : m_base(base), m_offset(offset) {}
    Instant now() const override { return m_base.now() + m_offset; }
    double uptime() const override { return m_base.uptime(); }
    void setOffset(double offset) { m_offset = offset; }

private:
    const Clock &m_base;
    double m_offset;
};
