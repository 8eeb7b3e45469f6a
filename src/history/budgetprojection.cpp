// SPDX-License-Identifier: MIT
#include "history/budgetprojection.h"

#include "core/format.h"
#include "history/daykey.h"

#include <QDate>

#include <algorithm>
#include <cmath>

namespace {

// Turns the history's days and a burn rate into spent and projected dollars for the UTC day and
// month, grades them against the budgets the user set and words the result. budgetInputs gathers
// the figures from the day map, projectBudget extrapolates them, budgetStatuses pairs the
// projection with each budget, and budgetLine or budgetFigures turns one status into text. No
// state is kept: the instant is passed in, and the day and month are derived from it.
constexpr double warningShare = 0.85;
constexpr double criticalShare = 0.95;

QDate utcDate(Instant now)
{
    return QDate(1970, 1, 1).addDays(DayKey::dayNumber(now));
}

// One NaN or infinity would otherwise spread through the sums and projections built on it, so such
// a figure counts as nothing.
double finiteOrZero(double x)
{
    return std::isfinite(x) ? x : 0;
}

} // namespace

BudgetProjection projectBudget(const BudgetInputs &in)
{
    const double spentToday = std::max(0.0, finiteOrZero(in.spentToday));
    // A rate cannot give money back.
    const double perHour = std::max(0.0, finiteOrZero(in.perHour));
    const double dayEnd = DayKey::startOfDay(in.now) + DayKey::secondsPerDay;
    // At 18:00 UTC six hours remain, so $30 spent at $2 an hour projects to $42 for the day.
    const double hoursLeft = std::clamp((dayEnd - in.now) / 3600, 0.0, 24.0);
    const double projectedDay = spentToday + perHour * hoursLeft;

    const QDate date = utcDate(in.now);
    // Today is left out because projectedDay already covers it: on March 9 this is 31 - 9 = 22
    // days.
    const int daysAfterToday = date.daysInMonth() - date.day();
    const double monthPast = std::max(0.0, finiteOrZero(in.monthPastSpend));
    // Divides by the days that have a record, not by the days gone by, so gaps in the history do
    // not pull the average down: $200 over 5 records is $40 a day.
    const double dailyAverage = in.monthPastRecords > 0 ? monthPast / in.monthPastRecords : projectedDay;

    BudgetProjection result;
    result.spentToday = spentToday;
    result.projectedDay = projectedDay;
    result.spentMonth = monthPast + spentToday;
    result.projectedMonth = monthPast + projectedDay + dailyAverage * daysAfterToday;
    return result;
}

BudgetInputs budgetInputs(const DayMap &days, Instant now, double perHour)
{
    BudgetInputs in;
    in.now = now;
    in.perHour = perHour;
    const qint64 today = DayKey::dayNumber(now);
    // The day's spend comes from the proxy's daily report, fetched every few
    // minutes; the live requests credited to the day since Velvora has run
    // are there at once. The larger of the two is what is known to be spent,
    // and neither is counted twice.
    const DayRec record = days.value(DayKey::fromDayNumber(today));
    double credited = 0;
    for (const SourceTotals &source : record.bySource.value_or(SourceMap()))
        credited += finiteOrZero(source.s);
    in.spentToday = std::max(finiteOrZero(record.spend), credited);
    const int dayOfMonth = utcDate(now).day();
    // Starts at the 1st: on the 9th, that is eight days back. Stops before today, whose spend
    // projectBudget adds separately; on the 1st the loop does not run.
    for (qint64 day = today - dayOfMonth + 1; day < today; ++day) {
        const auto found = days.constFind(DayKey::fromDayNumber(day));
        // A day without a record is left out of both the sum and the count: it is unknown, not
        // free.
        if (found == days.cend())
            continue;
        in.monthPastSpend += finiteOrZero(found->spend);
        ++in.monthPastRecords;
    }
    return in;
}

BudgetLevel budgetLevel(double spent, double projected, double budget)
{
    // Negated so that a NaN budget, which fails every comparison, ends here as well as zero and
    // negative ones.
    if (!(budget > 0))
        return BudgetLevel::normal;
    // $50 spent and $58 projected of $60 gives 58 / 60, about 0.97, which is critical.
    const double share = std::max(spent, projected) / budget;
    if (share >= criticalShare)
        return BudgetLevel::critical;
    if (share >= warningShare)
        return BudgetLevel::warning;
    return BudgetLevel::normal;
}

QList<BudgetStatus> budgetStatuses(const BudgetProjection &projection, std::optional<double> dailyBudget,
                                   std::optional<double> monthlyBudget)
{
    QList<BudgetStatus> result;
    if (dailyBudget && *dailyBudget > 0)
        result.append({BudgetPeriod::day, *dailyBudget, projection.spentToday, projection.projectedDay,
                       budgetLevel(projection.spentToday, projection.projectedDay, *dailyBudget)});
    if (monthlyBudget && *monthlyBudget > 0)
        result.append({BudgetPeriod::month, *monthlyBudget, projection.spentMonth, projection.projectedMonth,
                       budgetLevel(projection.spentMonth, projection.projectedMonth, *monthlyBudget)});
    return result;
}

QString budgetAmount(double dollars)
{
    // Rounded to cents before the test for whole dollars, so that 59.999 prints as $60 and not
    // $60.00, while 12.5 leaves a remainder of 50 and keeps its decimals.
    const double cents = std::round(dollars * 100);
    if (std::fmod(cents, 100) == 0)
        return u'$' + Format::fixed(cents / 100, 0);
    return u'$' + Format::fixed(dollars, 2);
}

QString budgetLine(const BudgetStatus &status)
{
    return QStringLiteral("Budget ") + budgetFigures(status);
}

QString budgetFigures(const BudgetStatus &status)
{
    // The projection is an estimate: whole dollars say so, except for sums too small for them.
    const QString projected =
        status.projected >= 10 ? u'$' + Format::fixed(status.projected, 0) : money(status.projected);
    return budgetPeriodName(status.period) + u' ' + money(status.spent) + QStringLiteral(" of ") +
           budgetAmount(status.budget) + QStringLiteral(" · projected ") + projected;
}

QString budgetPeriodKey(BudgetPeriod period, Instant now)
{
    const QString day = DayKey::dayKey(now);
    return period == BudgetPeriod::day ? day : day.first(7);
}

QString budgetPeriodName(BudgetPeriod period)
{
    return period == BudgetPeriod::day ? QStringLiteral("today") : QStringLiteral("this month");
}
