// SPDX-License-Identifier: MIT
#pragma once

#include "app/styledtext.h"
#include "history/budgetprojection.h"
#include "history/rangeviews.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class HistoryStore;

// The bar chart the menu draws under the summary: one bar per part of the
// range, oldest first (the bar strip is the same chart as text).
struct SummaryChart
{
    QList<double> values; // tokens per bar
    QStringList labels;   // one per bar, empty under a bar that has none
    int peakIndex = -1;   // the busiest bar; -1 when every bar is empty
    QString peakValue;    // its tokens, "5.2k"
    friend bool operator==(const SummaryChart &, const SummaryChart &) = default;
};

// What the summary block shows: the tokens of the range, the bar strip and
// the detail line (empty when there is nothing to say).
struct SummaryContent
{
    StyledText summary;
    StyledText bars;
    StyledText detail;
    SummaryChart chart;
    friend bool operator==(const SummaryContent &, const SummaryContent &) = default;
};

// What the top-models view shows; no header and no rows hide it.
struct TopModelsContent
{
    StyledText header;
    QList<StyledText> rows;
    friend bool operator==(const TopModelsContent &, const TopModelsContent &) = default;
};

// The contents of the menu's two history views, from the history store's
// range views. The detail line and the model list scan every day of the
// range, so they are kept until the history or the range changes; the chart
// is the only range query made on every tick while the menu is open.
// Main thread only.
class MenuViewFeeds
{
public:
    struct DetailCache
    {
        qint64 rev = 0; // the store's daysRevision when computed
        Span span = Span::week;
        QString text;
    };
    struct TopModelsCache
    {
        qint64 rev = 0;
        Span span = Span::week;
        QList<ModelTotal> list;
        QString scope; // what the list covers where less than the range
    };

    // proxyBillsNothing: true while the proxy reports no spend for a busy week.
    MenuViewFeeds(HistoryStore &history, std::function<bool()> proxyBillsNothing);

    SummaryContent summaryContent(Span span);
    TopModelsContent topModelsContent(Span span);

    const std::optional<DetailCache> &summaryDetailCache() const { return m_summaryDetailCache; }
    const std::optional<TopModelsCache> &topModelsCache() const { return m_topModelsCache; }

private:
    QString summaryDetail(Span span, const Chart &chart);

    HistoryStore &m_history;
    std::function<bool()> m_proxyBillsNothing;
    std::optional<DetailCache> m_summaryDetailCache;
    std::optional<TopModelsCache> m_topModelsCache;
};

// The chart's bars and their labels: a day's initial under each bar of a
// week, "today" under a single day, the first and last day's date under
// longer ranges.
SummaryChart summaryChart(Span span, const Chart &chart);
// "Tokens burned · 1 Week: " and the token figure in orange.
StyledText summaryAttributed(Span span, const QString &tokens);
// The menu's row for one budget, "  Budget today $41.20 of $60 · projected $58":
// orange from 85% of the budget spent or projected, red from 95%.
StyledText budgetRowText(const BudgetStatus &status);
// Drops a known provider prefix ("anthropic/", "openai/", ...) and cuts a
// name longer than max characters to max - 1 of them and "…".
QString shortModelName(const QString &name, int max = 24);
// The range after span when the summary is clicked: day, week, month, year,
// and round again; any other range goes to the month.
Span nextSummarySpan(Span span);
