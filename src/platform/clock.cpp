// SPDX-License-Identifier: MIT
#include "platform/clock.h"

#include <ctime>

Instant SystemClock::now() const
{
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    return double(wall.tv_sec) + double(wall.tv_nsec) / 1e9;
}

double SystemClock::uptime() const
{
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return double(monotonic.tv_sec) + double(monotonic.tv_nsec) / 1e9;
}
