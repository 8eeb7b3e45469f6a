// SPDX-License-Identifier: MIT
#include "proxytime.h"

#include <cmath>
#include <cstdio>

namespace {

// Proleptic Gregorian calendar arithmetic on day numbers (H. Hinnant's algorithms).
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + qint64(dayOfEra) - 719468;
}

struct Civil
{
    qint64 year;
    unsigned month, day;
};

Civil civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
    return {qint64(yearOfEra) + era * 400 + (month <= 2), month, day};
}

qint64 floorDiv(qint64 value, qint64 divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Reads exactly `count` digits at `position`.
std::optional<int> digits(const QString &text, qsizetype position, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text.at(position + i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::optional<qint64> parseDate(const QString &text)
{
    if (text.size() < 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1)
        return std::nullopt;
    const qint64 number = daysFromCivil(*year, unsigned(*month), unsigned(*day));
    // Day 31 of a 30-day month rolls over; the proxy's parser refuses it.
    if (civilFromDays(number).month != unsigned(*month))
        return std::nullopt;
    return number;
}

} // namespace

namespace ProxyTime {

QString stamp(Instant at, SimOptions::Release release)
{
    const auto milliseconds = qint64(std::llround(at * 1000.0));
    const qint64 day = floorDiv(milliseconds, 86'400'000);
    const qint64 inDay = milliseconds - day * 86'400'000;
    const Civil civil = civilFromDays(day);
    const int hour = int(inDay / 3'600'000);
    const int minute = int(inDay / 60'000 % 60);
    const int second = int(inDay / 1000 % 60);
    const int fraction = int(inDay % 1000);
    char text[48];
    if (release == SimOptions::Release::mid2025)
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d000Z", civil.year, civil.month,
                      civil.day, hour, minute, second, fraction);
    else if (fraction == 0)
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d+00:00", civil.year, civil.month,
                      civil.day, hour, minute, second);
    else
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d000+00:00", civil.year,
                      civil.month, civil.day, hour, minute, second, fraction);
    return QString::fromLatin1(text);
}

qint64 dayNumber(Instant at)
{
    return qint64(std::floor(at / 86400.0));
}

QString dayKeyOfNumber(qint64 day)
{
    const Civil civil = civilFromDays(day);
    char text[24];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", civil.year, civil.month, civil.day);
    return QString::fromLatin1(text);
}

QString dayKey(Instant at)
{
    return dayKeyOfNumber(dayNumber(at));
}

std::optional<Instant> parseQueryTime(const QString &text)
{
    if (text.size() != 19 || text.at(10) != u' ' || text.at(13) != u':' || text.at(16) != u':')
        return std::nullopt;
    const auto day = parseDate(text);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return double(*day) * 86400.0 + *hour * 3600.0 + *minute * 60.0 + *second;
}

std::optional<qint64> parseDay(const QString &text)
{
    if (text.size() != 10)
        return std::nullopt;
    return parseDate(text);
}

} // namespace ProxyTime
