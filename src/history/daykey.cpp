// SPDX-License-Identifier: MIT
#include "history/daykey.h"

#include "core/bounds.h"

#include <cmath>

namespace {

// Converts between instants in seconds since 1970, day numbers, day keys and watermark texts, all
// in UTC. Day numbers are the middle ground: instants are floored to them, and civilFromDays and
// daysFromCivil translate them to and from calendar dates, which the text functions write and read
// digit by digit. Reading is strict and gives nothing for text that does not fit the form or names
// no real date. isHistoryDay and isHistoryInstant apply the same range of days, one to a key and
// the other to an instant.
struct Civil
{
    qint64 year;
    int month;
    int day;
};

// Proleptic Gregorian calendar arithmetic on day numbers (H. Hinnant's algorithms).
qint64 daysFromCivil(qint64 year, int month, int day)
{
    // Years are counted from March, so that a leap day falls at the very end; January and February
    // belong to the year before.
    year -= month <= 2;
    // Integer division truncates toward zero; taking 399 off a negative year makes it round down,
    // which keeps yearOfEra within 0 to 399.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // The fraction gives the days before the month, counted from March: 0 for March, 155 / 5 = 31
    // for April, 308 / 5 = 61 for May.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 Gregorian years have 146097 days, and 719468 days lie between March 1 of year 0 and
    // January 1, 1970, which becomes day 0.
    return era * 146097 + dayOfEra - 719468;
}

Civil civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
    // 146096, in year 399 instead of 400.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

int daysInMonth(qint64 year, int month)
{
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

void appendDigits(QString &text, qint64 value, int width)
{
    QChar digits[20];
    int count = 0;
    // Expects a value of zero or more. Digits come out last first, hence the buffer read
    // backwards. The width is a minimum: 7 at width 2 gives 07, and a longer number is not cut.
    do {
        digits[count++] = QChar(u'0' + char16_t(value % 10));
        value /= 10;
    } while (value > 0 && count < 20);
    for (int i = count; i < width; ++i)
        text += u'0';
    while (count > 0)
        text += digits[--count];
}

// Digits at [from, from + count) of text; -1 when any is not a digit.
qint64 readDigits(QStringView text, int from, int count)
{
    qint64 value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

std::optional<qint64> dayOfText(QStringView text)
{
    // Reads only the first ten characters, so that a watermark's date can be read too; the callers
    // check the full length.
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    const qint64 year = readDigits(text, 0, 4);
    const qint64 month = readDigits(text, 5, 2);
    const qint64 day = readDigits(text, 8, 2);
    // The month has to be checked before daysInMonth runs, which uses it as an index.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, int(month)))
        return std::nullopt;
    return daysFromCivil(year, int(month), int(day));
}

} // namespace

qint64 DayKey::dayNumber(Instant t)
{
    // A plain cast would truncate toward zero and put the last second of 1969 on day 0 instead of
    // day -1.
    return qint64(std::floor(t / secondsPerDay));
}

Instant DayKey::startOfDay(Instant t)
{
    return double(dayNumber(t)) * secondsPerDay;
}

QString DayKey::fromDayNumber(qint64 day)
{
    const Civil civil = civilFromDays(day);
    QString key;
    key.reserve(10);
    appendDigits(key, civil.year, 4);
    key += u'-';
    appendDigits(key, civil.month, 2);
    key += u'-';
    appendDigits(key, civil.day, 2);
    return key;
}

QString DayKey::dayKey(Instant t)
{
    return fromDayNumber(dayNumber(t));
}

std::optional<Instant> DayKey::dayStart(QStringView key)
{
    if (key.size() != 10)
        return std::nullopt;
    const auto day = dayOfText(key);
    if (!day)
        return std::nullopt;
    return double(*day) * secondsPerDay;
}

QString DayKey::watermarkText(Instant t)
{
    // Rounded once, before the split, so that a carry reaches every field: 59.9999996 s becomes
    // the next minute.
    const qint64 micros = qint64(std::llround(t * 1e6));
    const qint64 perDay = qint64(secondsPerDay) * 1'000'000;
    // Rounds down for instants before 1970 too, so that rest is never negative: -1 microsecond is
    // day -1 at 23:59:59.999999.
    const qint64 day = micros >= 0 ? micros / perDay : -((-micros + perDay - 1) / perDay);
    qint64 rest = micros - day * perDay;
    QString text = fromDayNumber(day);
    text.reserve(27);
    text += u'T';
    appendDigits(text, rest / 3'600'000'000, 2);
    rest %= 3'600'000'000;
    text += u':';
    appendDigits(text, rest / 60'000'000, 2);
    rest %= 60'000'000;
    text += u':';
    appendDigits(text, rest / 1'000'000, 2);
    text += u'.';
    appendDigits(text, rest % 1'000'000, 6);
    text += u'Z';
    return text;
}

std::optional<Instant> DayKey::watermarkInstant(QStringView text)
{
    if (text.size() != 27 || text[10] != u'T' || text[13] != u':' || text[16] != u':' || text[19] != u'.' ||
        text[26] != u'Z')
        return std::nullopt;
    const auto day = dayOfText(text);
    const qint64 hours = readDigits(text, 11, 2);
    const qint64 minutes = readDigits(text, 14, 2);
    const qint64 seconds = readDigits(text, 17, 2);
    const qint64 micros = readDigits(text, 20, 6);
    if (!day || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
        micros < 0)
        return std::nullopt;
    const qint64 total = (((*day * 24 + hours) * 60 + minutes) * 60 + seconds) * 1'000'000 + micros;
    return double(total) / 1e6;
}

bool DayKey::notLaterThan(Instant t, Instant watermark)
{
    // A watermark text holds whole microseconds, so the instant read back can lie up to half of
    // one before the start it was made from; the allowance lets that request still match its own
    // mark.
    return t <= watermark + 0.5e-6;
}

bool DayKey::isHistoryDay(QStringView key)
{
    const std::optional<Instant> start = dayStart(key);
    if (!start)
        return false;
    const qint64 day = dayNumber(*start);
    return day >= Bounds::firstDay && day <= Bounds::lastDay;
}

bool DayKey::isHistoryInstant(Instant t)
{
    // Compared as instants: a day number of an absurd t would not fit.
    return t >= double(Bounds::firstDay) * secondsPerDay && t < double(Bounds::lastDay + 1) * secondsPerDay;
}
