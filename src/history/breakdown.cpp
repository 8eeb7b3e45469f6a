// SPDX-License-Identifier: MIT
#include "history/breakdown.h"

#include "history/daykey.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Joins the live figures of a day with the report's splits by model and by key, and words how far
// the result reaches. For models the larger figure wins and names known only to the report are
// appended. For sources, keyOf assigns live rows to the report's keys, and only what the report
// has beyond them is added. scope asks covers about the days of a range and names the earliest
// live start among the uncovered ones. The day records are only read; merged copies are returned.
const QString keySeparator = QStringLiteral(" · ");

// The key (among the report's) a live row's label names: the label is the
// key's alias alone or the alias, " · " and a product. The longest alias
// wins, so that "web · app" is not taken for "web".
std::optional<QString> keyOf(const QString &label, const SourceMap &keys)
{
    std::optional<QString> found;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const QString &alias = it.key();
        // The separator must follow the alias directly, so "web" matches "web · app" but not
        // "website".
        const bool names =
            label == alias ||
            (label.startsWith(alias) && QStringView(label).sliced(alias.size()).startsWith(keySeparator));
        if (names && (!found || alias.size() > found->size()))
            found = alias;
    }
    return found;
}

// The share of the remainders that is left once the unnamed live rows are taken out of them.
double keptShare(double remainders, double unnamed)
{
    // Written as a negation so that NaN is caught as well as zero, either of which would spoil the
    // division below.
    if (!(remainders > 0))
        return 0;
    // Remainders of 100 with 30 unnamed keep 0.7; with 130 unnamed the difference is held at 0 and
    // nothing is kept.
    return std::max(remainders - std::max(unnamed, 0.0), 0.0) / remainders;
}

QString sinceText(Instant since, Instant now)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(since * 1000)), Qt::LocalTime);
    const QDateTime localNow = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000)), Qt::LocalTime);
    const QString format =
        local.date() == localNow.date() ? QStringLiteral("HH:mm") : QStringLiteral("MMM d HH:mm");
    // The C locale keeps the month name in English whatever the system language is.
    return QLocale::c().toString(local, format);
}

} // namespace

QList<DayRec::ModelRec> Breakdown::models(const DayRec &day)
{
    QList<DayRec::ModelRec> merged = day.models;
    if (!day.reportModels)
        return merged;
    // A working copy: matched names are erased from it, and what is left is known to the report
    // alone.
    SourceMap reportOnly = *day.reportModels;
    for (DayRec::ModelRec &model : merged) {
        const auto reported = reportOnly.constFind(model.name);
        if (reported == reportOnly.cend())
            continue;
        // Both sides count the same usage, so the larger figure is taken; a sum would count it
        // twice.
        model.tokens = std::max(model.tokens, reported->t);
        model.spend = std::max(model.spend, reported->s);
        reportOnly.erase(reported);
    }
    // After the models seen live, the others by spend, as the report has them.
    QList<DayRec::ModelRec> rest;
    // The order here is name, spend, tokens, the reverse of the t and s order in SourceTotals.
    for (auto it = reportOnly.cbegin(); it != reportOnly.cend(); ++it)
        rest.append({it.key(), it->s, it->t});
    std::stable_sort(rest.begin(), rest.end(),
                     [](const DayRec::ModelRec &a, const DayRec::ModelRec &b) { return a.spend > b.spend; });
    merged.append(rest);
    return merged;
}

SourceMap Breakdown::sources(const DayRec &day)
{
    SourceMap merged = day.bySource.value_or(SourceMap());
    if (!day.reportKeys)
        return merged;
    const SourceMap &keys = *day.reportKeys;
    SourceMap liveOfKey;
    SourceTotals unnamed;
    for (auto it = merged.cbegin(); it != merged.cend(); ++it) {
        const auto key = keyOf(it.key(), keys);
        // A live row that fits no key of the report is pooled, since its usage may be part of some
        // key's remainder.
        SourceTotals &sum = key ? liveOfKey[*key] : unnamed;
        sum.t = figureSum(sum.t, it->t);
        sum.s = figureSum(sum.s, it->s);
    }
    SourceMap remainders;
    SourceTotals remainderSum;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const SourceTotals live = liveOfKey.value(it.key());
        // The part of a key not seen live: 100 reported and 60 live leave 40. Live figures ahead
        // of the report give 0, not a negative rest.
        const SourceTotals rest{std::max(it->t - live.t, 0.0), std::max(it->s - live.s, 0.0)};
        if (rest.t <= 0 && rest.s <= 0)
            continue;
        remainders.insert(it.key(), rest);
        remainderSum.t = figureSum(remainderSum.t, rest.t);
        remainderSum.s = figureSum(remainderSum.s, rest.s);
    }
    // The unnamed usage is taken from all remainders in proportion, as its key is not known.
    // Remainders of 60 and 40 tokens with 25 unnamed keep 0.75, so 45 and 30 are added; with the
    // 25 already in a row of their own that makes 100 again.
    const double keptTokens = keptShare(remainderSum.t, unnamed.t);
    const double keptSpend = keptShare(remainderSum.s, unnamed.s);
    for (auto it = remainders.cbegin(); it != remainders.cend(); ++it) {
        const SourceTotals rest{it->t * keptTokens, it->s * keptSpend};
        if (rest.t <= 0 && rest.s <= 0)
            continue;
        // A live row labelled with the bare alias takes the rest; otherwise a new row appears
        // under the alias.
        SourceTotals &entry = merged[it.key()];
        entry.t = figureSum(entry.t, rest.t);
        entry.s = figureSum(entry.s, rest.s);
    }
    return merged;
}

bool Breakdown::covers(const DayRec &day, Kind kind)
{
    if (kind == Kind::models ? day.reportModels.has_value() : day.reportKeys.has_value())
        return true;
    // Live figures of a day the report has not counted yet cover no more than what was seen.
    const bool seenLive =
        kind == Kind::models ? !day.models.isEmpty() : day.bySource && !day.bySource->isEmpty();
    // Without a split a day counts as covered only when it is empty: no tokens, no spend and no
    // live rows, so there is nothing to explain.
    return day.tokens <= 0 && day.spend <= 0 && !seenLive;
}

QString Breakdown::scope(const DayMap &days, const QString &first, const QString &last, Kind kind,
                         Instant now)
{
    bool uncovered = false;
    std::optional<Instant> since;
    // Both ends are included, and the walk relies on the keys sorting as text in date order.
    for (auto it = days.lowerBound(first); it != days.cend() && it.key() <= last; ++it) {
        if (!DayKey::dayStart(it.key()) || covers(*it, kind))
            continue;
        uncovered = true;
        // A day without a readable start still counts as uncovered; it just cannot supply the
        // time. If none can, the text below names no start.
        const auto start = it->creditedSince ? DayKey::watermarkInstant(*it->creditedSince) : std::nullopt;
        if (start && (!since || *start < *since))
            since = start;
    }
    if (!uncovered)
        return {};
    if (!since)
        return QStringLiteral("seen live only");
    return QStringLiteral("since ") + sinceText(*since, now) + QStringLiteral(", seen live");
}
