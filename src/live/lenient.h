// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>
#include <string_view>

// Readers for proxy values whose type varies between releases and builds. None
// of them fails: a value that cannot be read gives the neutral result.
namespace Lenient {

// A number, or a text that spells one; everything else, and anything not
// finite, is 0. Booleans are not numbers here.
double number(const QJsonValue &value);
// The number a text spells in full, blanks included; absent when it spells none.
std::optional<double> numberText(const QString &text);

// A time stamp: an ISO 8601 text (a "T" or a blank between date and time,
// 0 to 6 fraction digits, "Z", "+hhmm" or "+hh:mm", no zone meaning UTC), or
// seconds since 1970 (milliseconds above 1e11). Absent outside years 1-9999.
std::optional<Instant> date(const QJsonValue &value);
std::optional<Instant> dateText(QStringView text);
// The same for UTF-8 text, as a page holds it: read in place when ASCII.
std::optional<Instant> dateUtf8(std::string_view text);
// The same for a number of seconds (or milliseconds above 1e11).
std::optional<Instant> dateNumber(double seconds);

// An object, or a text holding one in JSON (some proxy builds send nested
// members that way); anything else is an empty object.
QJsonObject object(const QJsonValue &value);
// The same for arrays.
QJsonArray array(const QJsonValue &value);

} // namespace Lenient
