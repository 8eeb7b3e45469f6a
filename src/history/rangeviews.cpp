// SPDX-License-Identifier: MIT
#include "history/rangeviews.h"

#include "core/format.h"
#include "history/breakdown.h"
#include "history/daykey.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Condenses the map of days into what is shown for one Span: a bar chart with its texts, the top
// models, the source lines and a note on what the breakdown covers. chart(), sourceLines() and
// breakdownScope() take their first day and day count from rangeOf(), while topModels() steps
// through the days itself up to today. Instants are in seconds and step by whole UTC days. Without
// a firstDay the results are empty, except that topModels() needs it for Span::all alone. Nothing
// is kept between calls.
constexpr double day = DayKey::secondsPerDay;

struct Range
{
    Instant start = 0;
    qint64 dayCount = 0; // D: the days from start to end, both included
};

int startOffset(Span span)
{
    // Today is itself one of the days, so a week starts 6 days back, not 7.
    return span == Span::all ? 0 : -(spanDays(span) - 1);
}

std::optional<Instant> latestDay(const DayMap &days)
{
    // Walks back from the greatest key, because keys that are no valid day may sort after the real
    // ones.
    for (auto it = days.cend(); it != days.cbegin();) {
        --it;
        if (const auto start = DayKey::dayStart(it.key()))
            return start;
    }
    return std::nullopt;
}

Range rangeOf(const DayMap &days, Span span, Instant today, Instant firstDay)
{
    if (span != Span::all)
        return {today + startOffset(span) * day, spanDays(span)};
    // A history may hold a day later than today, and the full range then reaches to it. The count
    // includes both ends: a firstDay 9 days before the end gives 10. It is at least 1, which
    // chart() relies on when it divides by it and takes the largest bar.
    const Instant end = std::max(today, latestDay(days).value_or(today));
    return {firstDay, std::max<qint64>(1, std::llround((end - firstDay) / day) + 1)};
}

QString label(Instant dayStart)
{
    return RangeViews::labelDay(dayStart + day / 2);
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    // Rounds up only for a >= 0 and b > 0: 365 over 30 is 394 / 30 = 13.
    return (a + b - 1) / b;
}

} // namespace

QString spanRawValue(Span span)
{
    switch (span) {
    case Span::day:
        return QStringLiteral("1 Day");
    case Span::week:
        return QStringLiteral("1 Week");
    case Span::month:
        return QStringLiteral("1 Month");
    case Span::quarter:
        return QStringLiteral("3 Months");
    case Span::year:
        return QStringLiteral("1 Year");
    case Span::all:
        break;
    }
    return QStringLiteral("All Time");
}

std::optional<Span> spanFromRawValue(QStringView text)
{
    // Compares with spanRawValue(), so both directions share one set of texts. The match is exact,
    // and a new Span must be added to this list to be readable from a setting.
    for (Span span : {Span::day, Span::week, Span::month, Span::quarter, Span::year, Span::all}) {
        if (text == spanRawValue(span))
            return span;
    }
    return std::nullopt;
}

int spanDays(Span span)
{
    // Indexed by the enum's value, so the entries must stay in the order in which Span declares
    // them.
    static constexpr int days[] = {1, 7, 30, 90, 365, 0};
    return days[int(span)];
}

QString RangeViews::labelDay(Instant t)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(t * 1000)), Qt::LocalTime);
    // The C locale keeps the month names English whatever the user's language.
    return QLocale::c().toString(local, QStringLiteral("MMM d"));
}

Chart RangeViews::chart(const DayMap &days, Span span, Instant today, std::optional<Instant> firstDay)
{
    if (!firstDay)
        return {};
    const Range range = rangeOf(days, span, today, *firstDay);
    const qint64 total = range.dayCount;
    const qint64 n = std::min<qint64>(total, 30);
    QList<double> tokens(n, 0), spend(n, 0), requests(n, 0);
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        const auto start = DayKey::dayStart(it.key());
        if (!start)
            continue;
        const qint64 i = std::llround((*start - range.start) / day);
        if (i < 0 || i >= total)
            continue;
        // Spreads the days over the bars in whole numbers. With 365 days and 30 bars, day 12 gives
        // 360 / 365 = 0 and day 13 gives 390 / 365 = 1.
        const qint64 b = std::min(i * n / total, n - 1);
        tokens[b] += it->tokens;
        spend[b] += it->spend;
        requests[b] += it->requests;
    }
    Chart chart;
    chart.barTokens = tokens;
    // The inverse of the bar index above, and it must change together with it. For 365 days in 30
    // bars, firstOf(1) is 13 and lastOf(0) is 12: bar 0 holds 13 days, while bar 1 holds the 12
    // days from 13 to 24.
    const auto firstOf = [&](qint64 j) { return ceilDiv(j * total, n); };
    const auto lastOf = [&](qint64 j) { return std::min(total - 1, ceilDiv((j + 1) * total, n) - 1); };
    for (qint64 b = 0; b < n; ++b) {
        chart.barStarts << range.start + double(firstOf(b)) * day;
        chart.rangeTok += tokens[b];
        chart.rangeSpend += spend[b];
        chart.rangeReqs += requests[b];
    }

    static const QString blocks = QStringLiteral("▁▂▃▄▅▆▇█");
    const double peak = *std::max_element(tokens.cbegin(), tokens.cend());
    for (double v : std::as_const(tokens)) {
        if (peak <= 0 || v <= 0) {
            chart.bars += u'·';
            continue;
        }
        // The peak gets level 8 and half of it level 4. Anything above zero but under an eighth of
        // the peak is raised to level 1, so it still differs from the dot of an empty bar.
        const int level = std::clamp(int(v / peak * 8), 1, 8);
        chart.bars += blocks[level - 1];
    }

    double lowest = 0, highest = 0;
    for (qint64 j = 0; j < n; ++j) {
        // Bars can cover unequal numbers of days, so their totals are compared per day, in the
        // same unit as the average.
        const double rate = tokens[j] / double(std::max<qint64>(1, lastOf(j) - firstOf(j) + 1));
        lowest = j == 0 ? rate : std::min(lowest, rate);
        highest = j == 0 ? rate : std::max(highest, rate);
    }
    chart.caption = QStringLiteral("min ") + fmt(lowest) + QStringLiteral(" · avg ") +
                    fmt(chart.rangeTok / double(total)) + QStringLiteral(" · max ") + fmt(highest) +
                    QStringLiteral(" /day");
    chart.summary = label(range.start) + QStringLiteral(" → ") +
                    label(range.start + double(total - 1) * day) + QStringLiteral(" · ") +
                    bigFmt(chart.rangeTok) + QStringLiteral(" tok");
    if (chart.rangeSpend > 0)
        chart.summary += QStringLiteral(" · ") + money(chart.rangeSpend);

    if (peak > 0) {
        // The exact comparison finds a match because peak was copied from this list; among equal
        // bars the oldest is taken.
        const auto p = qint64(std::find(tokens.cbegin(), tokens.cend(), peak) - tokens.cbegin());
        chart.peakIdx = int(p);
        QString peakLabel = label(range.start + double(firstOf(p)) * day);
        if (firstOf(p) != lastOf(p))
            peakLabel += u'–' + label(range.start + double(lastOf(p)) * day);
        chart.peak = QStringLiteral("Peak: ") + peakLabel + QStringLiteral(" · ") + bigFmt(peak) +
                     QStringLiteral(" tok");
    }
    return chart;
}

QList<ModelTotal> RangeViews::topModels(const DayMap &days, Span span, Instant today,
                                        std::optional<Instant> firstDay, int limit)
{
    std::optional<Instant> start = today + startOffset(span) * day;
    if (span == Span::all)
        start = firstDay;
    if (!start)
        return {};
    QHash<QString, ModelTotal> totals;
    for (Instant d = *start; d <= today; d += day) {
        const auto it = days.constFind(DayKey::dayKey(d));
        if (it == days.cend())
            continue;
        for (const DayRec::ModelRec &model : Breakdown::models(*it)) {
            ModelTotal &total = totals[model.name];
            total.name = model.name;
            total.tokens += model.tokens;
            total.spend += model.spend;
        }
    }
    QList<ModelTotal> sorted = totals.values();
    // QHash has no fixed order, so ties on tokens and spend fall back to the name, which is unique
    // here. Otherwise equal models could swap places between calls.
    std::sort(sorted.begin(), sorted.end(), [](const ModelTotal &a, const ModelTotal &b) {
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        if (a.spend != b.spend)
            return a.spend > b.spend;
        return a.name < b.name;
    });
    if (sorted.size() > limit)
        sorted.resize(std::max(limit, 0));
    return sorted;
}

QList<SourceLine> RangeViews::sourceLines(const DayMap &days, Span span, Instant today,
                                          std::optional<Instant> firstDay)
{
    if (!firstDay)
        return {};
    const Range range = rangeOf(days, span, today, *firstDay);
    const Instant end = range.start + double(range.dayCount - 1) * day;
    double rangeTokens = 0, rangeSpend = 0;
    SourceMap sources;
    // Day keys of years 0-9999 sort as their days do, so only the keys between
    // the range's first and last need reading; the others are skipped below anyway.
    const QString firstKey = DayKey::dayKey(range.start);
    const QString lastKey = DayKey::dayKey(end);
    const bool keysBound = firstKey.size() == 10 && lastKey.size() == 10 && range.start >= 0;
    const auto first = keysBound ? days.lowerBound(firstKey) : days.cbegin();
    const auto last = keysBound ? days.upperBound(lastKey) : days.cend();
    for (auto it = first; it != last; ++it) {
        const auto start = DayKey::dayStart(it.key());
        if (!start || *start < range.start || *start > end)
            continue;
        rangeTokens += it->tokens;
        rangeSpend += it->spend;
        const SourceMap daySources = Breakdown::sources(*it);
        for (auto source = daySources.cbegin(); source != daySources.cend(); ++source) {
            SourceTotals &sum = sources[source.key()];
            sum.t += source->t;
            sum.s += source->s;
        }
    }
    // With no source known at all there are no lines, not a single "other" that holds the whole
    // range.
    if (sources.isEmpty())
        return {};
    const QString otherName = QStringLiteral("Other");
    double creditedTokens = 0, creditedSpend = 0;
    QList<SourceLine> named;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        // The credited sums include "Other", which is kept out of the ranking and joins the last
        // line instead.
        creditedTokens += it->t;
        creditedSpend += it->s;
        if (it.key() != otherName)
            named.append({it.key(), it->t, it->s});
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const SourceLine &a, const SourceLine &b) { return a.tokens > b.tokens; });
    // Sources beyond the fifth join "other", so that the lines add up to the range.
    SourceTotals other = sources.value(otherName);
    for (qsizetype i = 5; i < named.size(); ++i) {
        other.t += named[i].tokens;
        other.s += named[i].spend;
    }
    if (named.size() > 5)
        named.resize(5);
    // The last line takes tokens no source was credited with, plus "Other" and the sources cut
    // off. For a range of 100 with sources 30, 20, 15, 10, 8, 5, 2 and "Other" 4, 94 are credited,
    // so it shows 6 + 4 + 5 + 2 = 17 beside the 83 of the first five. The max() keeps sources that
    // add up to more than the range from making the remainder negative.
    const double restTokens = std::max(0.0, rangeTokens - creditedTokens) + other.t;
    const double restSpend = std::max(0.0, rangeSpend - creditedSpend) + other.s;
    if (restTokens > 0 || restSpend > 0)
        named.append({QStringLiteral("other"), restTokens, restSpend});
    return named;
}

QString RangeViews::breakdownScope(const DayMap &days, Span span, Instant today,
                                   std::optional<Instant> firstDay, Breakdown::Kind kind, Instant now)
{
    if (!firstDay)
        return {};
    const Range range = rangeOf(days, span, today, *firstDay);
    return Breakdown::scope(days, DayKey::dayKey(range.start),
                            DayKey::dayKey(range.start + double(range.dayCount - 1) * day), kind, now);
}
