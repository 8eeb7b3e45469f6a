// SPDX-License-Identifier: MIT
#include "live/lenient.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double firstInstant = -62'135'596'800.0; // 0001-01-01 00:00:00 UTC
constexpr double lastInstant = 253'402'300'799.0;  // 9999-12-31 23:59:59 UTC

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = int(year - era * 400);
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// A time stamp's text, read from left to right: UTF-16 from Qt's texts, or
// bytes straight from a page. Stamps are ASCII, so both read the same.
template <typename Unit> class StampText
{
public:
    StampText(const Unit *begin, const Unit *end) : m_at(begin), m_end(end) {}

    bool atEnd() const { return m_at == m_end; }
    // The next unit, or 0 at the end.
    char16_t peek() const { return atEnd() ? u'\0' : code(*m_at); }
    void skip() { ++m_at; }

    bool expect(char16_t c)
    {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }

    // Reads exactly `count` decimal digits.
    template <int count> bool digits(int &out)
    {
        if (m_end - m_at < count)
            return false;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const unsigned digit = unsigned(code(m_at[i])) - u'0';
            if (digit > 9)
                return false;
            value = value * 10 + int(digit);
        }
        m_at += count;
        out = value;
        return true;
    }

private:
    static char16_t code(char c) { return char16_t(static_cast<unsigned char>(c)); }
    static char16_t code(char16_t c) { return c; }

    const Unit *m_at;
    const Unit *m_end;
};

// A stamp's first sixteen units, its date, hour and minute
// ("yyyy-MM-ddTHH:mm"): the instant the minute starts at in UTC, before any
// zone. Absent when they are no valid date and time.
template <typename Unit> std::optional<double> minuteOf(StampText<Unit> &text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (!text.template digits<4>(year) || !text.expect(u'-') || !text.template digits<2>(month) ||
        !text.expect(u'-') || !text.template digits<2>(day))
        return std::nullopt;
    if (!text.expect(u'T') && !text.expect(u' '))
        return std::nullopt;
    if (!text.template digits<2>(hour) || !text.expect(u':') || !text.template digits<2>(minute))
        return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59)
        return std::nullopt;
    return double(daysFromCivil(year, month, day)) * 86400 + hour * 3600 + minute * 60;
}

// The rest of a stamp after its minute: seconds, a fraction of one to six
// digits, and a zone ("Z", "+hhmm", "+hh:mm" or none, meaning UTC).
template <typename Unit> std::optional<Instant> withinMinute(StampText<Unit> &text, double minuteStart)
{
    int second = 0;
    if (!text.expect(u':') || !text.template digits<2>(second) || second > 59)
        return std::nullopt;
    double fraction = 0;
    if (text.expect(u'.')) {
        int value = 0;
        int scale = 1;
        while (text.peek() >= u'0' && text.peek() <= u'9' && scale < 1'000'000) {
            value = value * 10 + (text.peek() - u'0');
            scale *= 10;
            text.skip();
        }
        // One to six digits; a seventh is left unread and fails the whole text.
        if (scale == 1)
            return std::nullopt;
        fraction = double(value) / scale;
    }
    int offsetSeconds = 0;
    if (!text.atEnd()) {
        const char16_t zone = text.peek();
        text.skip();
        if (zone == u'+' || zone == u'-') {
            int offsetHours = 0, offsetMinutes = 0;
            if (!text.template digits<2>(offsetHours))
                return std::nullopt;
            text.expect(u':'); // current proxies write "+00:00", older ones "+0000"
            if (!text.template digits<2>(offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
                return std::nullopt;
            offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone == u'-' ? -1 : 1);
        } else if (zone != u'Z' && zone != u'z') {
            return std::nullopt;
        }
    }
    if (!text.atEnd())
        return std::nullopt;
    // Whole seconds add up exactly; the fraction is the one rounding.
    return minuteStart + second - offsetSeconds + fraction;
}

// The time stamp of Lenient::dateText(), its text trimmed already.
template <typename Unit> std::optional<Instant> stamp(StampText<Unit> text)
{
    const std::optional<double> minuteStart = minuteOf(text);
    if (!minuteStart)
        return std::nullopt;
    return withinMinute(text, *minuteStart);
}

// The minute a page's last stamp started with. The stamps of a page's rows
// mostly share their minute with the one before: their first sixteen bytes
// compare in one step, and only their seconds are read.
struct KnownMinute
{
    char text[16] = {};
    double start = 0;
    bool known = false;
};

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

std::optional<QJsonValue> parsedText(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return std::nullopt;
}

} // namespace

namespace Lenient {

std::optional<double> numberText(const QString &text)
{
    // toDouble() forgives surrounding blanks; a text that has them spells more than a number.
    bool ok = false;
    const double result = text.toDouble(&ok);
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    return result;
}

double number(const QJsonValue &value)
{
    double result = 0;
    if (value.isDouble())
        result = value.toDouble();
    else if (value.isString())
        result = numberText(value.toString()).value_or(0);
    return std::isfinite(result) ? result : 0;
}

std::optional<Instant> dateText(QStringView raw)
{
    const QStringView text = raw.trimmed();
    return stamp(StampText<char16_t>(text.utf16(), text.utf16() + text.size()));
}

std::optional<Instant> dateUtf8(std::string_view text)
{
    // Blanks as QStringView::trimmed() sees them, as far as ASCII goes.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    const char *const end = text.data() + text.size();
    thread_local KnownMinute known;
    constexpr size_t minuteLength = sizeof(known.text);
    if (known.known && text.size() >= minuteLength &&
        std::memcmp(text.data(), known.text, minuteLength) == 0) {
        StampText<char> rest(text.data() + minuteLength, end);
        if (const std::optional<Instant> read = withinMinute(rest, known.start))
            return read;
    } else {
        StampText<char> cursor(text.data(), end);
        if (const std::optional<double> minuteStart = minuteOf(cursor)) {
            std::memcpy(known.text, text.data(), minuteLength);
            known.start = *minuteStart;
            known.known = true;
            if (const std::optional<Instant> read = withinMinute(cursor, *minuteStart))
                return read;
        }
    }
    // A stamp that reads at all is ASCII throughout; other text may still
    // hold one between blanks beyond ASCII, which only the UTF-16 reading trims.
    if (isAscii(text))
        return std::nullopt;
    return dateText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::optional<Instant> date(const QJsonValue &value)
{
    if (value.isString())
        return dateText(value.toString());
    if (!value.isDouble())
        return std::nullopt;
    return dateNumber(value.toDouble());
}

std::optional<Instant> dateNumber(double seconds)
{
    if (std::fabs(seconds) > 100'000'000'000.0)
        seconds /= 1000;
    if (!(seconds >= firstInstant && seconds <= lastInstant))
        return std::nullopt;
    return seconds;
}

QJsonObject object(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    const auto parsed = parsedText(value);
    return parsed && parsed->isObject() ? parsed->toObject() : QJsonObject();
}

QJsonArray array(const QJsonValue &value)
{
    if (value.isArray())
        return value.toArray();
    const auto parsed = parsedText(value);
    return parsed && parsed->isArray() ? parsed->toArray() : QJsonArray();
}

} // namespace Lenient
