// SPDX-License-Identifier: MIT
#include "history/activityrules.h"

#include "core/config.h"
#include "history/daykey.h"

#include <algorithm>

namespace {

// A report without a split (an older release) leaves the split a newer one gave.
DayRec withFigures(const DayRec &kept, const DayFigures &figures)
{
    // Starting from the kept record preserves what the report does not carry, such as the live
    // models and bySource.
    DayRec day = kept;
    day.tokens = figures.tokens;
    day.completion = figures.completion;
    day.spend = figures.spend;
    day.requests = figures.requests;
    if (figures.models)
        day.reportModels = figures.models;
    if (figures.keys)
        day.reportKeys = figures.keys;
    return day;
}

// Entry by entry the larger figure, as a past day's own figures only grow.
std::optional<SourceMap> largerSplit(const std::optional<SourceMap> &stored,
                                     const std::optional<SourceMap> &fresh)
{
    // With one side absent the other is taken as it is; absent on both sides stays absent.
    if (!stored || !fresh)
        return fresh ? fresh : stored;
    // Starting from the stored split keeps names the fresh one lacks. Tokens and spend are chosen
    // separately: 100 tokens and 1.0 spend against 80 and 1.2 give 100 and 1.2.
    SourceMap larger = *stored;
    for (auto it = fresh->cbegin(); it != fresh->cend(); ++it) {
        SourceTotals &entry = larger[it.key()];
        entry.t = std::max(entry.t, it->t);
        entry.s = std::max(entry.s, it->s);
    }
    // Two splits within the cap can exceed it once their names are joined, so it is applied again.
    return SourceTotals::capped(larger, Config::maxSourcesDecodedPerDay);
}

} // namespace

int ActivityRules::applyResults(DayMap &days, const DatedFigures &results, const QString &todayKey)
{
    for (const auto &[key, fresh] : results) {
        // Looked up inside the loop, so a key that occurs twice in the results builds on its first
        // entry. A day not held yet starts from a default record.
        const DayRec stored = days.value(key);
        DayFigures figures = fresh;
        // For a past day the larger of each figure wins: 1000 tokens and 2.0 spend stored, with
        // 900 and 2.5 reported, become 1000 and 2.5. Today skips this, so its figures may also go
        // down.
        if (key != todayKey) {
            figures.tokens = std::max(stored.tokens, fresh.tokens);
            figures.completion = std::max(stored.completion, fresh.completion);
            figures.spend = std::max(stored.spend, fresh.spend);
            figures.requests = std::max(stored.requests, fresh.requests);
            figures.models = largerSplit(stored.reportModels, fresh.models);
            figures.keys = largerSplit(stored.reportKeys, fresh.keys);
        }
        days.insert(key, withFigures(stored, figures));
    }
    return int(results.size());
}

int ActivityRules::applyDayReport(DayMap &days, QHash<QString, DayFigures> &lowerReports, const QString &day,
                                  const std::optional<DayFigures> &reported, bool verification,
                                  const QString &todayKey)
{
    if (!reported) {
        if (days.contains(day))
            return 0;
        // The empty record marks the day as asked for; without it planBackfill would list the day
        // as a gap again.
        days.insert(day, DayRec());
        return 1;
    }
    const DayFigures &fresh = *reported;
    const DayRec stored = days.value(day);
    const auto write = [&](bool dropSources) {
        DayRec updated = withFigures(stored, fresh);
        // withFigures keeps an old split when the report has none. Here the splits are overwritten
        // even by an absent one, so nothing of the old breakdown outlives the lowered figures.
        if (dropSources) {
            updated.bySource.reset();
            updated.reportModels = fresh.models;
            updated.reportKeys = fresh.keys;
        }
        days.insert(day, updated);
        return 1;
    };
    // Requests are left out, so a difference in them alone neither raises nor lowers a day; it is
    // handled in the equal case below.
    const auto sameFigures = [](double tokens, double completion, double spend, const DayFigures &other) {
        return tokens == other.tokens && completion == other.completion && spend == other.spend;
    };
    if (sameFigures(stored.tokens, stored.completion, stored.spend, fresh)) {
        // A report that agrees with the stored day cancels a waiting lower one, which then needs
        // two matching reads again.
        lowerReports.remove(day);
        // A verification read also brings the split of a day read before the proxy gave one.
        const bool newSplit = (fresh.models && fresh.models != stored.reportModels) ||
                              (fresh.keys && fresh.keys != stored.reportKeys);
        return stored.requests != fresh.requests || newSplit ? write(false) : 0;
    }
    // All three must hold. Tokens going from 100 to 120 while spend falls from 1.0 to 0.9 is not
    // growth and needs the confirmation below.
    const bool grows =
        fresh.tokens >= stored.tokens && fresh.completion >= stored.completion && fresh.spend >= stored.spend;
    // The last case accepts a day's first tokens even when another figure, such as spend, is lower
    // than the stored one.
    if (day == todayKey || grows || (stored.tokens <= 0 && fresh.tokens > 0)) {
        lowerReports.remove(day);
        return write(false);
    }
    if (!verification)
        return 0;
    const auto previous = lowerReports.constFind(day);
    if (previous == lowerReports.cend() ||
        !sameFigures(previous->tokens, previous->completion, previous->spend, fresh)) {
        // A first low read, or one unlike the last, is only noted. With 1000 tokens stored, reads
        // of 800, 700 and 700 note 800, replace it by 700 and write on the third.
        lowerReports.insert(day, fresh);
        return 0;
    }
    lowerReports.remove(day);
    // The live credits of a day the proxy says had no tokens were not what they seemed.
    return write(fresh.tokens <= 0);
}

ActivityRules::BackfillPlan ActivityRules::planBackfill(const DayMap &days, Instant today,
                                                        std::optional<Instant> firstDay,
                                                        QList<Instant> &verifyCursor)
{
    BackfillPlan plan;
    if (!firstDay || *firstDay >= today)
        return plan;
    // The window reaches back backfillDays but not past the first day: with a first day 10 days
    // ago it covers 10 days, not 72.
    const Instant start = std::max(today - backfillDays * DayKey::secondsPerDay, *firstDay);
    // Today is excluded because it is still moving. With 50 days missing, the oldest 30 are
    // planned now and the other 20 by a later call, once those are stored.
    for (Instant day = start; day < today && plan.gaps.size() < maxGapFetches; day += DayKey::secondsPerDay) {
        const QString key = DayKey::dayKey(day);
        if (!days.contains(key))
            plan.gaps.append(key);
    }
    // Verification waits until the window has no gap, and verifyCursor stays as it was.
    if (!plan.gaps.isEmpty())
        return plan;
    QList<Instant> present;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        const auto day = DayKey::dayStart(it.key());
        if (day && *day >= start && *day < today)
            present.append(*day);
    }
    if (present.isEmpty())
        return plan;
    std::sort(present.begin(), present.end());
    // Refilled only when used up, so the days take turns, oldest first. Five present days are
    // planned as 2, 2 and 1 before a new round starts; a day stored meanwhile waits for that
    // round.
    if (verifyCursor.isEmpty())
        verifyCursor = present;
    // Days leave the caller's cursor when they are planned, whatever becomes of their fetch.
    while (!verifyCursor.isEmpty() && plan.verify.size() < verifyPerRun)
        plan.verify.append(DayKey::dayKey(verifyCursor.takeFirst()));
    return plan;
}

std::optional<Instant> ActivityRules::firstDay(const DayMap &days)
{
    // Keys sort as text; the first one that is a date is the earliest of the dates.
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        if (const auto day = DayKey::dayStart(it.key()))
            return day;
    }
    return std::nullopt;
}
