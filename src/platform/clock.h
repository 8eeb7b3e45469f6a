// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

// Time is passed in, never read from a global, so tests can move it.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;   // wall clock, seconds since 1970 UTC
    virtual double uptime() const = 0; // monotonic seconds, never jumps
};

class SystemClock final : public Clock
{
public:
    Instant now() const override;
    double uptime() const override;
};
