// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "live/reqsbyend.h"

// The proxy logs a request only when it ends, so the window that ends at the
// newest row lacks the part of it that requests still running have already
// spent: with agents' long requests a third of the output tokens. What share
// that is follows from the requests' durations, which change slowly; it is
// measured on windows far enough back that every request touching them has
// ended and been read, and the live window is raised by it.
struct RunningShare
{
    // Each field: the whole of a window over what its finished requests hold (at least 1).
    double tokens = 1;
    double fresh = 1;
    double completion = 1;
    double spend = 1;
    double requests = 1;

    // The figures of finished requests, raised to the window's whole.
    Totals raised(const Totals &finished) const;
    friend bool operator==(const RunningShare &, const RunningShare &) = default;
};

namespace RunningShares {
// How far before the newest row the measured windows end: no request that
// touches them is still running then (but the rare one past five minutes).
inline constexpr double settledAge = 300;
inline constexpr int windows = 6;
inline constexpr double windowStep = 30; // seconds between two measured windows
// Never raised beyond this: a share that large says the store lacks rows.
inline constexpr double largest = 10;

// The share for windows of `span` seconds, measured on the requests of
// `reqs` over windows ending settledAge and more before `newest`. One
// (neutral) when the store does not reach back that far.
RunningShare measure(const ReqsByEnd &reqs, Instant newest, double span);
} // namespace RunningShares
