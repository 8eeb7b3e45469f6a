// SPDX-License-Identifier: MIT
#include "core/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

// Turns doubles into short texts with unit suffixes, dollar signs and commas. This fixed-point
// step underlies the rate, count and money forms, while the grouped forms insert commas into their
// finished texts, so grouping never alters the rounding. The round-trip text at the end calls
// std::to_chars itself, without a precision.
QString Format::fixed(double value, int precision)
{
    // std::to_chars rounds exactly as printf does but never consults the locale.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // The largest double has 309 digits before the point, so the small precisions used in these
    // formatters fit; a text too long for the buffer becomes "0".
    if (result.ec != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString fmt(double x)
{
    // The limits sit where rounding would spill into the next unit: 999,950,000 would read
    // 1000.0M, so it becomes 1.00B, and 9,950 becomes 10k.
    if (x >= 999'950'000)
        return Format::fixed(x / 1e9, 2) + u'B';
    if (x >= 995'000)
        return Format::fixed(x / 1e6, 1) + u'M';
    if (x >= 9'950)
        return Format::fixed(x / 1e3, 0) + u'k';
    if (x >= 995)
        return Format::fixed(x / 1e3, 1) + u'k';
    if (x >= 9.95)
        return Format::fixed(x, 0);
    if (x >= 0.1)
        return Format::fixed(x, 1);
    if (x >= 0.05)
        return Format::fixed(x, 2);
    // Negative numbers and NaN fail every comparison and end here too.
    return QStringLiteral("0");
}

QString bigFmt(double x)
{
    if (x >= 950'000'000)
        return Format::fixed(x / 1e9, 2) + u'B';
    // From here one decimal of thousands would round to 1000.0k, so the text moves on to 1.0M.
    if (x >= 999'950)
        return Format::fixed(x / 1e6, 1) + u'M';
    if (x >= 999.5)
        return Format::fixed(x / 1e3, 1) + u'k';
    return Format::fixed(x, 0);
}

QString money(double x)
{
    // Written as a negation so that NaN is caught along with zero and negatives.
    if (!(x > 0))
        return QStringLiteral("$0.00");
    if (x >= 0.005)
        return u'$' + Format::fixed(x, 2);
    // Keeps about two significant digits: for 0.0034 the ceiling is 3, so four decimals give
    // $0.0034. Six decimals are the most.
    const int leadingZeros = int(std::ceil(-std::log10(x)));
    return u'$' + Format::fixed(x, std::clamp(leadingZeros + 1, 3, 6));
}

namespace {

// The digits of text from `from` up to the first character that is no digit,
// with a comma before every third digit from the right.
QString groupDigitsAt(const QString &text, qsizetype from, qsizetype *end)
{
    qsizetype stop = from;
    // isDigit() also accepts digits of other scripts; the bound keeps to ASCII.
    while (stop < text.size() && text[stop].isDigit() && text[stop].unicode() < 0x80)
        ++stop;
    *end = stop;
    QString grouped;
    for (qsizetype i = from; i < stop; ++i) {
        // Counts the digits still to come: in 10000 the comma falls at index 2, with three left.
        if (i > from && (stop - i) % 3 == 0)
            grouped += u',';
        grouped += text[i];
    }
    return grouped;
}

} // namespace

QString groupedAmounts(const QString &text)
{
    QString result;
    result.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size();) {
        result += text[i];
        if (text[i] != u'$') {
            ++i;
            continue;
        }
        qsizetype end = 0;
        result += groupDigitsAt(text, i + 1, &end);
        // Resumes after the whole part, so the decimals are copied ungrouped.
        i = end;
    }
    return result;
}

QString groupedNumber(const QString &number)
{
    qsizetype end = 0;
    const QString whole = groupDigitsAt(number, 0, &end);
    return whole + number.sliced(end);
}

QString groupedMoney(double x)
{
    return groupedAmounts(money(x));
}

QString groupedBigFmt(double x)
{
    return groupedNumber(bigFmt(x));
}

QString realText(double x)
{
    if (std::isnan(x))
        return QStringLiteral("nan");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double magnitude = std::fabs(x);
    // Zero is exempt from the lower limit and so reads 0.0.
    const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // The shortest fixed form of 12 is "12"; the suffix makes it 12.0.
    if (!exponent && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}
