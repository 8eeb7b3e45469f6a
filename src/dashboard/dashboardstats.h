// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/budgetprojection.h"
#include "history/dayrec.h"
#include "live/ratewindow.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The live half of the statistics document the dashboard page polls: the
// token rates over the current rate window ("tokPerSec" all tokens,
// "outPerSec" output tokens, "uncachedPerSec" uncached input plus output),
// and whether the proxy is current. `lastSuccess` is the live source's last
// good poll, written in seconds since 1970 (null before the first);
// `statusText` the proxy status line for the same window.
QJsonObject dashboardLive(const LiveRates &live, std::optional<Instant> lastSuccess,
                          const QString &statusText);

// One entry per source in the rate window, most tokens first.
QJsonArray dashboardLiveApps(const LiveRates &live);

// One line of a range's breakdown by source or by model, in the order the
// history's range views give them.
struct RangeLine
{
    QString name;
    double tokens = 0;
    double spend = 0;
};

// The range object of the dayCount UTC days ending with the day holding now:
// sums and one "daily" entry per day (zeros for a day the history lacks),
// the sources, and the models with what they would have cost at list price
// beside what they cost ("modelSpend"). A scope says what the sources or
// the models cover where it is less than the range ("since 14:02, seen
// live"); the member is null where they cover it.
QJsonObject dashboardRangeStats(const DayMap &days, int dayCount, Instant now,
                                const QList<RangeLine> &sources, const QList<RangeLine> &models,
                                const QString &sourceScope = {}, const QString &modelScope = {});

// A range object under its key ("1 Day", "1 Week", ...).
struct DashboardRange
{
    QString key;
    QJsonObject stats;
};

// One entry per budget the user set, the day first: amounts in dollars,
// shares in percent of the budget and the level as the menu colours it.
QJsonArray dashboardBudgets(const QList<BudgetStatus> &budgets);

// The whole document served at /api/stats; "budgets" only when a budget is
// set; "coverage" the note that the live figures cover more traffic than the
// history, null when they agree.
QByteArray dashboardStatsJSON(const LiveRates &live, std::optional<Instant> lastSuccess,
                              const QString &statusText, const QList<DashboardRange> &ranges,
                              const QList<BudgetStatus> &budgets = {},
                              const std::optional<QString> &coverage = std::nullopt);

// Compact JSON with sorted keys, or "{}" when any number in the document is
// not finite: the page then keeps what it showed last.
QByteArray statsDocumentBytes(const QJsonObject &document);
