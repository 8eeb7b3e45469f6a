// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// What was last notified for one budget: the period it belongs to ("2026-03-09"
// or "2026-03"), the highest threshold (85 or 95) and the budget it was
// measured against. Kept in the settings as "2026-03-09 85 60".
struct BudgetNotified
{
    QString period;
    int threshold = 0;
    double budget = 0;
    friend bool operator==(const BudgetNotified &, const BudgetNotified &) = default;
};

std::optional<BudgetNotified> parseBudgetNotified(const QString &text);
QString budgetNotifiedText(const BudgetNotified &notified);

// The threshold spending has reached and that was not yet notified in this
// period for this budget: 95, 85, or 0 for nothing to post. Only the highest
// is posted when spending passes both at once. A record of another period
// or of another budget amount counts as nothing notified.
int budgetThresholdToPost(double spent, double budget, const QString &period,
                          const std::optional<BudgetNotified> &notified);
