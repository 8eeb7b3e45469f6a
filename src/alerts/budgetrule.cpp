// SPDX-License-Identifier: MIT
#include "alerts/budgetrule.h"

#include <QStringList>

#include <cmath>

// Decides which budget threshold is due and turns the record of the last one into text and back.
// The text is three fields parted by blanks, so a period must hold none itself. Text that does not
// parse gives no record, and the rule then treats every threshold as not yet notified.
std::optional<BudgetNotified> parseBudgetNotified(const QString &text)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    bool thresholdRead = false;
    bool budgetRead = false;
    BudgetNotified result{parts[0], parts[1].toInt(&thresholdRead), parts[2].toDouble(&budgetRead)};
    if (!thresholdRead || !budgetRead)
        return std::nullopt;
    return result;
}

QString budgetNotifiedText(const BudgetNotified &notified)
{
    return notified.period + u' ' + QString::number(notified.threshold) + u' ' +
           QString::number(notified.budget, 'g', 12);
}

int budgetThresholdToPost(double spent, double budget, const QString &period,
                          const std::optional<BudgetNotified> &notified)
{
    // Written as a negation so that a NaN budget is turned away along with zero and negative ones.
    if (!(budget > 0) || !std::isfinite(spent))
        return 0;
    const int reached = spent >= budget * 0.95 ? 95 : spent >= budget * 0.85 ? 85 : 0;
    // Budgets are stored with two decimals at most, so they compare exactly to the cent.
    const bool samePeriod = notified && notified->period == period &&
                            std::round(notified->budget * 100) == std::round(budget * 100);
    const int already = samePeriod ? notified->threshold : 0;
    // For a budget of 60, 52 spent gives 85 and 58 gives 95. With 95 recorded, falling back to 52
    // posts nothing.
    return reached > already ? reached : 0;
}
