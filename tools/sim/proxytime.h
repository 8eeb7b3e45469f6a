// SPDX-License-Identifier: MIT
#pragma once

#include "simtypes.h"

#include <QString>

#include <optional>

// Time as the proxy writes and reads it. Everything is UTC.
namespace ProxyTime {
// "2026-12-03T14:05:22.417000+00:00", or without the fraction when the
// milliseconds are zero (current releases); "2026-12-03T14:03:37.250000Z" (mid-2025).
QString stamp(Instant at, SimOptions::Release release);
// "YYYY-MM-DD" of the UTC day holding `at`.
QString dayKey(Instant at);
// Days since 1970-01-01 of the UTC day holding `at`.
qint64 dayNumber(Instant at);
QString dayKeyOfNumber(qint64 day);
// Exactly "YYYY-MM-DD HH:MM:SS", as the spend-log query takes it.
std::optional<Instant> parseQueryTime(const QString &text);
// Exactly "YYYY-MM-DD", as the daily activity query takes it; the day number.
std::optional<qint64> parseDay(const QString &text);
} // namespace ProxyTime
