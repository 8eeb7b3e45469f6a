// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QString>
#include <QStringView>

#include <optional>

// The two time texts of the history, both in UTC whatever the user's zone:
// day keys "yyyy-MM-dd" (one per calendar day) and credit watermarks
// "yyyy-MM-ddTHH:mm:ss.ffffffZ".
namespace DayKey {
inline constexpr double secondsPerDay = 86'400;

// Whole days since 1970-01-01 of the UTC day holding t.
qint64 dayNumber(Instant t);
// 00:00 UTC of the day holding t.
Instant startOfDay(Instant t);
QString fromDayNumber(qint64 day);
QString dayKey(Instant t);
// 00:00 UTC of the day a key names; absent for anything but a real date in the key format.
std::optional<Instant> dayStart(QStringView key);
// A real date in the key format within the years a history holds (2000 to 2099).
bool isHistoryDay(QStringView key);
// Whether t falls on one of those days.
bool isHistoryInstant(Instant t);

// Rounded to the nearest microsecond.
QString watermarkText(Instant t);
std::optional<Instant> watermarkInstant(QStringView text);
// Whether t is not later than a watermark. Written watermarks are rounded to
// the microsecond, so the instant they were made from compares as equal.
bool notLaterThan(Instant t, Instant watermark);
} // namespace DayKey
