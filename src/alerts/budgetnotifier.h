// SPDX-License-Identifier: MIT
#pragma once

#include "history/budgetprojection.h"

#include <QList>
#include <QObject>

#include <functional>

class Clock;
class Config;
class NotificationCenter;

// Posts a desktop notification when spending (not the projection) reaches
// 85% and again at 95% of a budget, once per budget and period. What was
// posted is kept in the settings, so a restart in the same period stays
// quiet. It follows the spike alerts' setting and permission; inert in once
// mode. Main thread only.
class BudgetNotifier : public QObject
{
    Q_OBJECT

public:
    // authorized: whether the desktop lets the program post, as the spike alerts learned it.
    BudgetNotifier(NotificationCenter &center, Config &config, const Clock &clock, bool onceMode,
                   std::function<bool()> authorized, std::function<void(const QString &)> systemLog,
                   QObject *parent = nullptr);

    void setup();
    // The budgets as they stand now; offline: the live figures are not current.
    void budgetTick(const QList<BudgetStatus> &statuses, bool offline);

    static constexpr char dayIdentifier[] = "budget-day";
    static constexpr char monthIdentifier[] = "budget-month";
    static QString alertBody(const BudgetStatus &status, int threshold);

signals:
    // The user clicked an alert: the menu should open.
    void openMenuRequested();

private:
    void post(const BudgetStatus &status, int threshold);

    NotificationCenter &m_center;
    Config &m_config;
    const Clock &m_clock;
    std::function<bool()> m_authorized;
    std::function<void(const QString &)> m_systemLog;
    bool m_onceMode;
    bool m_delegateSet = false;
};
