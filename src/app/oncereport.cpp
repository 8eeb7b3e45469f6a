// SPDX-License-Identifier: MIT
#include "app/oncereport.h"

#include "core/config.h"
#include "core/displaytext.h"

#include "core/format.h"

#include <algorithm>

namespace {

// Model names are as long as the proxy makes them; sources are cut to this when credited.
constexpr int maxLabelChars = Config::maxSourceLabelChars;

struct Group
{
    QString name;
    Totals totals;
};

// Groups in descending order of one field; ties keep no particular order.
QList<Group> sortedGroups(const QHash<QString, Totals> &groups, double Totals::*field)
{
    QList<Group> list;
    list.reserve(groups.size());
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        list.append({it.key(), it.value()});
    std::sort(list.begin(), list.end(),
              [field](const Group &a, const Group &b) { return a.totals.*field > b.totals.*field; });
    return list;
}

QList<ReportEntry> sortedEntries(QList<ReportEntry> entries, double ReportEntry::*field)
{
    std::sort(entries.begin(), entries.end(),
              [field](const ReportEntry &a, const ReportEntry &b) { return a.*field > b.*field; });
    return entries;
}

QString entryLine(const QString &prefix, const QString &name, double tokens, double spend)
{
    return prefix + DisplayText::cut(name, maxLabelChars) + QStringLiteral(": ") + bigFmt(tokens) +
           QStringLiteral(" tok · ") + money(spend);
}

// Every line but the budgets'.
QStringList proxyAndHistoryLines(const OnceReportInputs &in)
{
    QStringList lines;
    const Totals &w = in.minute;
    lines << QStringLiteral("requests tracked: ") + QString::number(in.requestsTracked) +
                 QStringLiteral("  error: ") + in.lastError.value_or(QStringLiteral("none"));
    lines << QStringLiteral("output (last 60s): ") + realText(w.completion / 60) +
                 QStringLiteral(" tok/s  new: ") + realText(w.fresh / 60) + QStringLiteral("  total: ") +
                 realText(w.tokens / 60);

    for (const Group &source : sortedGroups(in.minuteSources, &Totals::completion))
        lines << QStringLiteral("  ") + source.name + QStringLiteral(": ") +
                     realText(source.totals.completion / 60) + QStringLiteral(" tok/s out (total ") +
                     realText(source.totals.tokens / 60) + u')';
    const QList<Group> models = sortedGroups(in.minuteModels, &Totals::completion);
    for (const Group &model : models.mid(0, 5))
        lines << QStringLiteral("  model ") + DisplayText::cut(model.name, maxLabelChars) +
                     QStringLiteral(": ") + realText(model.totals.completion / 60) +
                     QStringLiteral(" tok/s out (total ") + realText(model.totals.tokens / 60) + u')';
    const double topModel = models.isEmpty() ? 0 : models.first().totals.completion;
    lines << QStringLiteral("models (last 60s): ") + QString::number(models.size()) +
                 QStringLiteral(" distinct · top ") + realText(topModel / 60) + QStringLiteral(" tok/s");

    lines << QStringLiteral("5 min: ") + realText(in.five.completion / 300) +
                 QStringLiteral(" tok/s out avg");
    lines << QStringLiteral("burn headline (uncached in + out): ") + realText(w.fresh / 60) +
                 QStringLiteral(" tok/s");
    lines << QStringLiteral("spend (last 60s): ") + realText(w.spend / 60) + QStringLiteral(" $/s  5-min: ") +
                 realText(in.five.spend / 300) + QStringLiteral(" $/s");
    if (in.logAge)
        lines << QStringLiteral("log lag: ") + QString::number(qint64(*in.logAge)) + u's';
    if (in.hasRecentLogs) {
        lines << QStringLiteral("live window: end ") + realText(in.windowEnd) + QStringLiteral(" span ") +
                     realText(in.span) + u's';
        lines << QStringLiteral("live output: ") + realText(in.windowAll.completion / in.span) +
                     QStringLiteral(" tok/s");
        lines << QStringLiteral("live rows: ") + QString::number(in.windowAll.rowCount);
    } else {
        lines << QStringLiteral("live window: no recent logs");
    }
    lines << QStringLiteral("menu bar: ") + in.menuTitle.value_or(QStringLiteral("(unavailable)"));
    lines << QStringLiteral("history: ") + QString::number(in.historyDays) +
                 QStringLiteral(" days tracked · all time ") + bigFmt(in.historyTokens) +
                 QStringLiteral(" tok · $") + Format::fixed(in.historySpend, 2);

    if (!in.bars.isEmpty())
        lines << QStringLiteral("  [") + in.spanName + QStringLiteral("] ") + in.bars;
    if (!in.caption.isEmpty())
        lines << QStringLiteral("  ") + in.caption;
    if (!in.summary.isEmpty())
        lines << QStringLiteral("  ") + in.summary + QStringLiteral(" | ") + in.peak;

    if (!in.sourceLines.isEmpty()) {
        lines << QStringLiteral("by source (") + in.spanName + QStringLiteral("):");
        for (const ReportEntry &line : in.sourceLines)
            lines << entryLine(QStringLiteral("  "), line.name, line.tokens, line.spend);
    } else if (!in.minuteSources.isEmpty()) {
        lines << QStringLiteral("by source (last 60s):");
        for (const Group &source : sortedGroups(in.minuteSources, &Totals::tokens).mid(0, 3))
            lines << entryLine(QStringLiteral("  "), source.name, source.totals.tokens, source.totals.spend);
    }

    if (in.historyDays == 0 || !in.today)
        return lines;
    const ReportDay &day = *in.today;
    if (day.tokens == 0 && day.spend == 0 && day.requests == 0)
        return lines;
    lines << QStringLiteral("day: ") + bigFmt(day.tokens) + QStringLiteral(" tok · $") +
                 Format::fixed(day.spend, 2) + QStringLiteral(" · ") + QString::number(qint64(day.requests)) +
                 QStringLiteral(" reqs");
    for (const ReportEntry &source : sortedEntries(day.sources, &ReportEntry::tokens).mid(0, 5))
        lines << entryLine(QStringLiteral("  day source "), source.name, source.tokens, source.spend);
    for (const ReportEntry &model : sortedEntries(day.models, &ReportEntry::spend).mid(0, 5))
        lines << entryLine(QStringLiteral("  day model "), model.name, model.tokens, model.spend);
    return lines;
}

} // namespace

QStringList onceReportLines(const OnceReportInputs &in)
{
    QStringList lines = proxyAndHistoryLines(in);
    // Last, so that every other line keeps its place for the scripts that read the report.
    if (!in.budgets.isEmpty()) {
        QStringList budgets;
        for (const BudgetStatus &budget : in.budgets)
            budgets << budgetFigures(budget);
        lines << QStringLiteral("budgets: ") + budgets.join(QStringLiteral(" | "));
    }
    return lines;
}
