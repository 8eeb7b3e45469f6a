// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// What a proxy can plausibly report, with room to spare. A figure beyond
// these (or below zero, or not a number) is a fault of the proxy or of a
// file, never traffic: it is skipped rather than summed, so every sum the
// program shows or writes stays finite.
namespace Bounds {
// No model takes a billion tokens in one request; no request costs a million dollars.
inline constexpr double requestTokens = 1e9;
inline constexpr double requestSpend = 1e6;
// A day of a team's traffic: a thousand times the largest we have heard of.
inline constexpr double dayTokens = 1e15;
inline constexpr double daySpend = 1e12;
inline constexpr double dayRequests = 1e12;
// The days a history holds: 2000-01-01 to 2099-12-31, as whole days since 1970-01-01.
inline constexpr qint64 firstDay = 10'957;
inline constexpr qint64 lastDay = 47'481;

// Non-negative, finite and at most the ceiling (a NaN fails every comparison).
inline bool within(double value, double ceiling)
{
    return value >= 0 && value <= ceiling;
}
} // namespace Bounds
