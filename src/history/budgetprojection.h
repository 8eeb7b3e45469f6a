// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/dayrec.h"

#include <QList>
#include <QString>

#include <optional>

// What the projection starts from.
struct BudgetInputs
{
    double spentToday = 0; // dollars in today's UTC day so far
    double perHour = 0;    // the current burn in dollars per hour
    Instant now = 0;
    double monthPastSpend = 0; // dollars on the month's days before today
    int monthPastRecords = 0;  // how many of those days the history holds a record for
};

// Where today and this UTC month are heading at the current burn.
struct BudgetProjection
{
    double spentToday = 0;
    double projectedDay = 0;
    double spentMonth = 0;
    double projectedMonth = 0;
    friend bool operator==(const BudgetProjection &, const BudgetProjection &) = default;
};

// The day: what is spent plus the burn over the hours left in the UTC day.
// The month: its past days, the projected day, and the average of the past
// days the history holds over the days after today. With no past day held
// (the 1st, or a history that starts today) the projected day stands for the
// average: a month of days like this one.
BudgetProjection projectBudget(const BudgetInputs &inputs);

// The inputs from the history's days. Spent today is the larger of today's
// reported spend and the live requests credited to today: the report lags by
// up to its fetch interval, the credits miss what ran before Velvora did.
BudgetInputs budgetInputs(const DayMap &days, Instant now, double perHour);

enum class BudgetPeriod
{
    day,   // the UTC day
    month, // the UTC calendar month
};

enum class BudgetLevel
{
    normal,   // spent and projected below 85% of the budget
    warning,  // spent or projected at 85% or more
    critical, // spent or projected at 95% or more
};

// One budget the user set, with where it stands.
struct BudgetStatus
{
    BudgetPeriod period = BudgetPeriod::day;
    double budget = 0;
    double spent = 0;
    double projected = 0;
    BudgetLevel level = BudgetLevel::normal;
    friend bool operator==(const BudgetStatus &, const BudgetStatus &) = default;
};

BudgetLevel budgetLevel(double spent, double projected, double budget);
// The day first, then the month; a budget that is not set has no entry.
QList<BudgetStatus> budgetStatuses(const BudgetProjection &projection, std::optional<double> dailyBudget,
                                   std::optional<double> monthlyBudget);
// "Budget today $41.20 of $60 · projected $58".
QString budgetLine(const BudgetStatus &status);
// The same without "Budget ": "today $41.20 of $60 · projected $58".
QString budgetFigures(const BudgetStatus &status);
// "$60", "$12.50": whole dollars without decimals.
QString budgetAmount(double dollars);
// The key of the period holding now: "2026-03-09" for the day, "2026-03" for the month.
QString budgetPeriodKey(BudgetPeriod period, Instant now);
QString budgetPeriodName(BudgetPeriod period);
