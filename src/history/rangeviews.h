// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/breakdown.h"
#include "history/dayrec.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// The range the history is shown over.
enum class Span
{
    day,     // "1 Day": today
    week,    // "1 Week": today and the 6 days before
    month,   // "1 Month": 30 days
    quarter, // "3 Months": 90 days
    year,    // "1 Year": 365 days
    all,     // "All Time": from the first day of the history
};

// The raw values are what the "historyRange" setting and the dashboard hold.
QString spanRawValue(Span span);
std::optional<Span> spanFromRawValue(QStringView text);
// Days in the range; 0 for all.
int spanDays(Span span);
// The order in which the menu's summary steps through the ranges.
inline constexpr std::array<Span, 4> spanCycleOrder{Span::day, Span::week, Span::month, Span::year};

// A one-line bar chart of tokens over a range, with its texts.
struct Chart
{
    QString bars;
    QString summary;
    QString peak;
    QString caption;
    int peakIdx = -1;
    // Per bar, oldest first: its tokens and the start of its first day.
    QList<double> barTokens;
    QList<Instant> barStarts;
    double rangeTok = 0;
    double rangeSpend = 0;
    double rangeReqs = 0;
    friend bool operator==(const Chart &, const Chart &) = default;
};

struct ModelTotal
{
    QString name;
    double tokens = 0;
    double spend = 0;
    friend bool operator==(const ModelTotal &, const ModelTotal &) = default;
};

struct SourceLine
{
    QString name;
    double tokens = 0;
    double spend = 0;
    friend bool operator==(const SourceLine &, const SourceLine &) = default;
};

// Views of the days over a range; today is 00:00 UTC of the current day and
// firstDay the earliest day of the history. Pure functions of their arguments.
namespace RangeViews {
Chart chart(const DayMap &days, Span span, Instant today, std::optional<Instant> firstDay);
QList<ModelTotal> topModels(const DayMap &days, Span span, Instant today, std::optional<Instant> firstDay,
                            int limit = 5);
QList<SourceLine> sourceLines(const DayMap &days, Span span, Instant today, std::optional<Instant> firstDay);
// What topModels or sourceLines cover where it is less than the range's
// figures ("since 14:02, seen live"); empty where they cover them.
QString breakdownScope(const DayMap &days, Span span, Instant today, std::optional<Instant> firstDay,
                       Breakdown::Kind kind, Instant now);
// "Mar 9" for the day holding the instant, in the user's time zone. Days are
// labelled from their noon UTC, which is the same date in every zone within
// twelve hours of UTC.
QString labelDay(Instant t);
} // namespace RangeViews
