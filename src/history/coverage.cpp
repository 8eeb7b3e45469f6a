// SPDX-License-Identifier: MIT
#include "history/coverage.h"

#include "history/daykey.h"

#include <cmath>

namespace {

// Decides whether today's live credits run so far ahead of the reported figures that the user
// should be told the two cover different traffic. creditsOf sums a day's sources, and note
// compares such sums, taken for the last read, with the day's record in the map. Figures that are
// not finite count as zero on both sides.
double finiteOrZero(double x)
{
    return std::isfinite(x) ? x : 0;
}

bool clearlyAbove(double credited, double reported, double minimum)
{
    credited = finiteOrZero(credited);
    reported = std::max(finiteOrZero(reported), 0.0);
    const double excess = credited - reported;
    // Both bounds must be passed: with 10,000 tokens reported the excess has to top 1,000, with
    // 100,000 reported it has to top 5,000.
    return excess > minimum && excess > reported * Coverage::margin;
}

} // namespace

Coverage::ReadCredits Coverage::creditsOf(const DayRec &day)
{
    // Only the two sums are filled here; note gives nothing until the caller has set day to
    // today's key.
    ReadCredits credits;
    for (const SourceTotals &source : day.bySource.value_or(SourceMap())) {
        credits.tokens = figureSum(credits.tokens, std::max(finiteOrZero(source.t), 0.0));
        credits.spend = figureSum(credits.spend, std::max(finiteOrZero(source.s), 0.0));
    }
    return credits;
}

std::optional<QString> Coverage::note(const DayMap &days, const std::optional<ReadCredits> &credits,
                                      std::optional<Instant> lastFetched, bool fetchFailed, Instant now)
{
    // The negated comparison also turns away an age that is NaN.
    if (!credits || !lastFetched || fetchFailed || !(now - *lastFetched < freshFor))
        return std::nullopt;
    const QString today = DayKey::dayKey(now);
    // A read of an earlier day says nothing of today's report.
    if (credits->day != today)
        return std::nullopt;
    // No record: the proxy reported nothing for today, which is the user's own traffic.
    const DayRec reported = days.value(today);
    if (clearlyAbove(credits->tokens, reported.tokens, minTokens) ||
        clearlyAbove(credits->spend, reported.spend, minSpend))
        return noteText();
    return std::nullopt;
}

QString Coverage::noteText()
{
    return QStringLiteral("Live figures include the teams this key can read; the history holds only its own "
                          "user's requests.");
}
