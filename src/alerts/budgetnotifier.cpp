// SPDX-License-Identifier: MIT
#include "alerts/budgetnotifier.h"

#include "alerts/budgetrule.h"
#include "core/config.h"
#include "core/format.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"

#include <QPointer>

#include <cmath>

namespace {

// Turns the standing of each budget into desktop alerts. A tick asks the budget rule which
// threshold is newly reached, writes it to the settings under the key of that period, and then
// hands the alert to the notification center; on later ticks that record keeps the same threshold
// from being posted again. Clicks lead to openMenuRequested only after setup has run outside once
// mode, and delivery errors come back through a callback to the system log.
const char *notifiedKey(BudgetPeriod period)
{
    return period == BudgetPeriod::day ? Config::Keys::dailyBudgetNotified
                                       : Config::Keys::monthlyBudgetNotified;
}

// The click handler in setup compares against the same two constants, so an alert posted under
// another identifier would not open the menu.
const char *identifierOf(BudgetPeriod period)
{
    return period == BudgetPeriod::day ? BudgetNotifier::dayIdentifier : BudgetNotifier::monthIdentifier;
}

} // namespace

BudgetNotifier::BudgetNotifier(NotificationCenter &center, Config &config, const Clock &clock, bool onceMode,
                               std::function<bool()> authorized,
                               std::function<void(const QString &)> systemLog, QObject *parent)
    : QObject(parent), m_center(center), m_config(config), m_clock(clock),
      m_authorized(std::move(authorized)), m_systemLog(std::move(systemLog)), m_onceMode(onceMode)
{}

void BudgetNotifier::setup()
{
    // A second connection would emit openMenuRequested twice for one click.
    if (m_onceMode || m_delegateSet)
        return;
    m_delegateSet = true;
    connect(&m_center, &NotificationCenter::clicked, this, [this](const QString &clickedIdentifier) {
        if (clickedIdentifier == QLatin1StringView(dayIdentifier) ||
            clickedIdentifier == QLatin1StringView(monthIdentifier))
            emit openMenuRequested();
    });
}

void BudgetNotifier::budgetTick(const QList<BudgetStatus> &statuses, bool offline)
{
    // A threshold not posted now is not recorded either, so it is posted once
    // the alerts may be shown again, if spending is still past it.
    if (statuses.isEmpty() || m_onceMode || offline || !m_config.spikeAlerts() ||
        !(m_authorized && m_authorized()))
        return;
    // Read once, so the day and the month keys of one tick come from the same instant even around
    // midnight.
    const Instant now = m_clock.now();
    for (const BudgetStatus &status : statuses) {
        const char *key = notifiedKey(status.period);
        const QString period = budgetPeriodKey(status.period, now);
        // A missing setting becomes empty text, which does not parse and so counts as nothing
        // notified.
        const std::optional<BudgetNotified> notified =
            parseBudgetNotified(m_config.budgetNotified(key).value_or(QString()));
        const int threshold = budgetThresholdToPost(status.spent, status.budget, period, notified);
        if (threshold == 0)
            continue;
        // Recorded before delivery: a failed delivery is logged, but this threshold is not tried
        // again for the same period and budget.
        m_config.setBudgetNotified(key, budgetNotifiedText({period, threshold, status.budget}));
        post(status, threshold);
    }
}

QString BudgetNotifier::alertBody(const BudgetStatus &status, int threshold)
{
    const QString spentWhen = status.period == BudgetPeriod::day ? QStringLiteral(" spent today")
                                                                 : QStringLiteral(" spent this month");
    const QString spent =
        money(status.spent) + QStringLiteral(" of ") + budgetAmount(status.budget) + spentWhen;
    // The alert comes once a period, often well after the budget was passed
    // (a first run, a day of unattended traffic): it says how far.
    if (status.spent > status.budget) {
        // 75 spent of 60 is 1.25 and reads "125%"; 150 of 60 reads "2.5×"; from ten times on the
        // decimal is dropped. Percentages are cut, not rounded, so 1.999 reads "199%". The budget
        // is above zero when the call comes from budgetTick, as the rule posts nothing otherwise.
        const double times = status.spent / status.budget;
        const QString share = times >= 2 ? QString::number(times, 'f', times < 10 ? 1 : 0) + u'\u00d7'
                                         : QString::number(std::floor(times * 100)) + u'%';
        return spent + QStringLiteral(" — ") + money(status.spent - status.budget) +
               QStringLiteral(" over the budget (") + share + u')';
    }
    // Spending exactly equal to the budget ends here too, as it is not over it.
    return spent + QStringLiteral(" — past ") + QString::number(threshold) +
           QStringLiteral("% of the budget");
}

void BudgetNotifier::post(const BudgetStatus &status, int threshold)
{
    // The callback may run after this object is gone; the guarded pointer is null then and nothing
    // is logged.
    QPointer<BudgetNotifier> self(this);
    m_center.deliver(QString::fromLatin1(identifierOf(status.period)), QStringLiteral("Velvora budget"),
                     alertBody(status, threshold), [self](std::optional<QString> error) {
                         if (self && error && self->m_systemLog)
                             self->m_systemLog(QStringLiteral("Velvora budget notification failed: ") +
                                               *error);
                     });
}
