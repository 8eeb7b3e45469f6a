// SPDX-License-Identifier: MIT
#include "app/oncereport.h"

#include "core/config.h"
#include "core/displaytext.h"

#include "core/format.h"
#include "dashboard/dashboardstats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace {

// Model names are as long as the proxy makes them; sources are cut to this when credited.
constexpr int maxLabelChars = Config::maxSourceLabelChars;

// One hash entry taken out of its QHash, which has no order, so that the groups can be sorted for
// the text and the JSON.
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
    // The member pointer picks the sort key, so one function serves completion and tokens. The
    // field must not be NaN, which this comparison cannot order.
    std::sort(list.begin(), list.end(),
              [field](const Group &a, const Group &b) { return a.totals.*field > b.totals.*field; });
    return list;
}

// Takes the list by value and sorts that copy, so the caller's list keeps its own order. Sources
// are sorted by tokens and models by spend.
QList<ReportEntry> sortedEntries(QList<ReportEntry> entries, double ReportEntry::*field)
{
    std::sort(entries.begin(), entries.end(),
              [field](const ReportEntry &a, const ReportEntry &b) { return a.*field > b.*field; });
    return entries;
}

// " · since 14:02, seen live" after a span's name, where its lines cover less than it.
QString scopeSuffix(const QString &scope)
{
    return scope.isEmpty() ? QString() : QStringLiteral(" · ") + scope;
}

// Shared by the span, last-minute and day lines. Only the name's length is limited here;
// OnceMode::report cleans the finished line for the terminal.
QString entryLine(const QString &prefix, const QString &name, double tokens, double spend)
{
    return prefix + DisplayText::cut(name, maxLabelChars) + QStringLiteral(": ") + bigFmt(tokens) +
           QStringLiteral(" tok · ") + money(spend);
}

// Every line but the budgets'.
QStringList proxyAndHistoryLines(const OnceReportInputs &in)
{
    QStringList lines;
    // These are sums over sixty seconds, so each rate below divides by 60: 1,200 completion tokens
    // give 20 tok/s.
    const Totals &w = in.minute;
    lines << QStringLiteral("requests tracked: ") + QString::number(in.requestsTracked) +
                 QStringLiteral("  error: ") + in.lastError.value_or(QStringLiteral("none"));
    lines << QStringLiteral("output (last 60s): ") + realText(w.completion / 60) +
                 QStringLiteral(" tok/s out  uncached: ") + realText(w.fresh / 60) +
                 QStringLiteral("  all: ") + realText(w.tokens / 60);

    // Every source gets a line, while the models below stop at five.
    for (const Group &source : sortedGroups(in.minuteSources, &Totals::completion))
        lines << QStringLiteral("  ") + source.name + QStringLiteral(": ") +
                     realText(source.totals.completion / 60) + QStringLiteral(" tok/s out (all ") +
                     realText(source.totals.tokens / 60) + u')';
    // Kept whole because three things come from it: the first five lines, the distinct count and
    // the top rate. Eight models give five lines and "8 distinct".
    const QList<Group> models = sortedGroups(in.minuteModels, &Totals::completion);
    for (const Group &model : models.mid(0, 5))
        lines << QStringLiteral("  model ") + DisplayText::cut(model.name, maxLabelChars) +
                     QStringLiteral(": ") + realText(model.totals.completion / 60) +
                     QStringLiteral(" tok/s out (all ") + realText(model.totals.tokens / 60) + u')';
    // first() may not be called on an empty list, so no models means a top rate of 0.
    const double topModel = models.isEmpty() ? 0 : models.first().totals.completion;
    lines << QStringLiteral("models (last 60s): ") + QString::number(models.size()) +
                 QStringLiteral(" distinct · top ") + realText(topModel / 60) + QStringLiteral(" tok/s out");

    // The five-minute totals are divided by their 300 seconds: 3,000 completion tokens average 10
    // tok/s.
    lines << QStringLiteral("5 min: ") + realText(in.five.completion / 300) +
                 QStringLiteral(" tok/s out avg");
    // The same figure as "uncached" in the output line above, so the two must change together.
    lines << QStringLiteral("burn headline (uncached in + out): ") + realText(w.fresh / 60) +
                 QStringLiteral(" tok/s uncached");
    lines << QStringLiteral("spend (last 60s): ") + realText(w.spend / 60) + QStringLiteral(" $/s  5-min: ") +
                 realText(in.five.spend / 300) + QStringLiteral(" $/s");
    // The cast drops the fraction, so a lag of 12.9 prints as 12s. Without a log age the line is
    // left out.
    if (in.logAge)
        lines << QStringLiteral("log lag: ") + QString::number(qint64(*in.logAge)) + u's';
    if (in.hasRecentLogs) {
        lines << QStringLiteral("live window: end ") + realText(in.windowEnd) + QStringLiteral(" span ") +
                     realText(in.span) + u's';
        // Divided by the window's own span, not by 60: 600 tokens over 20 s are 30 tok/s. The span
        // must not be zero here.
        lines << QStringLiteral("live output: ") + realText(in.windowAll.completion / in.span) +
                     QStringLiteral(" tok/s out");
        lines << QStringLiteral("live rows: ") + QString::number(in.windowAll.rowCount);
    } else {
        lines << QStringLiteral("live window: no recent logs");
    }
    // "(unavailable)" stands for an absent title; an empty one leaves nothing after the label.
    lines << QStringLiteral("menu bar: ") + in.menuTitle.value_or(QStringLiteral("(unavailable)"));
    lines << QStringLiteral("history: ") + QString::number(in.historyDays) +
                 QStringLiteral(" days tracked · all time ") + bigFmt(in.historyTokens) +
                 QStringLiteral(" tok · $") + Format::fixed(in.historySpend, 2);

    if (!in.bars.isEmpty())
        lines << QStringLiteral("  [") + in.spanName + QStringLiteral("] ") + in.bars;
    if (!in.caption.isEmpty())
        lines << QStringLiteral("  ") + in.caption;
    // The peak is printed only beside a summary; with an empty summary it is dropped.
    if (!in.summary.isEmpty())
        lines << QStringLiteral("  ") + in.summary + QStringLiteral(" | ") + in.peak;

    // History lines for the span are preferred and keep the order they came in. Without them the
    // live minute's sources stand in, and with neither there is no heading.
    if (!in.sourceLines.isEmpty()) {
        lines << QStringLiteral("by source (") + in.spanName + scopeSuffix(in.sourceScope) +
                     QStringLiteral("):");
        for (const ReportEntry &line : in.sourceLines)
            lines << entryLine(QStringLiteral("  "), line.name, line.tokens, line.spend);
    } else if (!in.minuteSources.isEmpty()) {
        lines << QStringLiteral("by source (last 60s):");
        // Ordered by all tokens, not by completion as in the rate lines. A source with 100 output
        // of 5,000 tokens comes before one with 200 of 1,000 here, but after it there.
        for (const Group &source : sortedGroups(in.minuteSources, &Totals::tokens).mid(0, 3))
            lines << entryLine(QStringLiteral("  "), source.name, source.totals.tokens, source.totals.spend);
    }

    // Only the day's lines follow, so returning early loses nothing else. A line that must print
    // without a record for today belongs above this.
    if (in.historyDays == 0 || !in.today)
        return lines;
    const ReportDay &day = *in.today;
    // A record with three zeros is treated like no record; a day with requests but no tokens or
    // spend still prints.
    if (day.tokens == 0 && day.spend == 0 && day.requests == 0)
        return lines;
    lines << QStringLiteral("day: ") + bigFmt(day.tokens) + QStringLiteral(" tok · $") +
                 Format::fixed(day.spend, 2) + QStringLiteral(" · ") + QString::number(qint64(day.requests)) +
                 QStringLiteral(" reqs");
    // The five largest by tokens, while the models below are the five largest by spend.
    for (const ReportEntry &source : sortedEntries(day.sources, &ReportEntry::tokens).mid(0, 5))
        lines << entryLine(QStringLiteral("  day source "), source.name, source.tokens, source.spend);
    // The scope qualifies the lines above it, so it is left out when there are none. The JSON
    // report adds its scope even beside an empty list.
    if (!day.sources.isEmpty() && !day.sourceScope.isEmpty())
        lines << QStringLiteral("  day sources: ") + day.sourceScope;
    for (const ReportEntry &model : sortedEntries(day.models, &ReportEntry::spend).mid(0, 5))
        lines << entryLine(QStringLiteral("  day model "), model.name, model.tokens, model.spend);
    if (!day.models.isEmpty() && !day.modelScope.isEmpty())
        lines << QStringLiteral("  day models: ") + day.modelScope;
    return lines;
}

} // namespace

QStringList onceReportLines(const OnceReportInputs &in)
{
    QStringList lines = proxyAndHistoryLines(in);
    // Last, so that every other line keeps its place for the scripts that read the report.
    if (!in.budgets.isEmpty()) {
        // Joined into a single line, so the number of budgets does not change the number of lines:
        // two budgets print as one line with " | " between them.
        QStringList budgets;
        for (const BudgetStatus &budget : in.budgets)
            budgets << budgetFigures(budget);
        lines << QStringLiteral("budgets: ") + budgets.join(QStringLiteral(" | "));
    }
    // After every other line, and only when there is a note, for the same scripts.
    if (in.coverage)
        lines << QStringLiteral("coverage: ") + *in.coverage;
    return lines;
}

namespace {

// An absent text becomes null instead of an empty string, so a reader can tell "no error" or "no
// title" from a text that is there but empty.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(DisplayText::forTerminal(*text)) : QJsonValue(QJsonValue::Null);
}

QString reportName(const QString &name)
{
    // Cut first and cleaned second, the same order as in the text report, so that both show a name
    // alike.
    return DisplayText::forTerminal(DisplayText::cut(name, maxLabelChars));
}

// Rates per second over the sixty seconds, as lines 3 and 4 give them.
QJsonArray minuteGroups(const QHash<QString, Totals> &groups)
{
    // Holds every group, not just the first five models, and gives tokens both as a rate and as a
    // sum: 600 tokens appear as 10 per second and as 600.
    QJsonArray result;
    for (const Group &group : sortedGroups(groups, &Totals::completion))
        result.append(QJsonObject{
            {u"name"_qs, reportName(group.name)},
            {u"outputTokPerSec"_qs, group.totals.completion / 60},
            {u"totalTokPerSec"_qs, group.totals.tokens / 60},
            {u"tokens"_qs, group.totals.tokens},
            {u"spend"_qs, group.totals.spend},
        });
    return result;
}

// Keeps the order it is given, so a caller that wants a ranking sorts first. The history sources
// are passed as they came, the day's lists sorted.
QJsonArray entries(const QList<ReportEntry> &list)
{
    QJsonArray result;
    for (const ReportEntry &entry : list)
        result.append(QJsonObject{
            {u"name"_qs, reportName(entry.name)},
            {u"tokens"_qs, entry.tokens},
            {u"spend"_qs, entry.spend},
        });
    return result;
}

} // namespace

QByteArray onceReportJson(const OnceReportInputs &in)
{
    const Totals &w = in.minute;
    // Only the largest figure is needed, so the hash is scanned without sorting. It stays 0
    // without models, as in the text.
    double topModel = 0;
    for (const Totals &model : in.minuteModels)
        topModel = std::max(topModel, model.completion);

    // A top-level member with nothing to show is written as null or an empty value, not left out,
    // so the set of top-level keys does not depend on the input. The order they are written in
    // does not matter, since QJsonObject keeps its keys sorted.
    QJsonObject document{
        {u"requestsTracked"_qs, in.requestsTracked},
        {u"error"_qs, optionalText(in.lastError)},
        {u"lastMinute"_qs,
         QJsonObject{
             {u"seconds"_qs, 60},
             {u"outputTokPerSec"_qs, w.completion / 60},
             // "new" is what the texts call uncached: both names, for the scripts that read either.
             {u"newTokPerSec"_qs, w.fresh / 60},
             {u"uncachedTokPerSec"_qs, w.fresh / 60},
             {u"totalTokPerSec"_qs, w.tokens / 60},
             {u"spendPerSec"_qs, w.spend / 60},
             {u"sources"_qs, minuteGroups(in.minuteSources)},
             {u"models"_qs, minuteGroups(in.minuteModels)},
             {u"distinctModels"_qs, int(in.minuteModels.size())},
             {u"topModelOutputTokPerSec"_qs, topModel / 60},
         }},
        {u"fiveMinutes"_qs,
         QJsonObject{
             {u"outputTokPerSec"_qs, in.five.completion / 300},
             {u"spendPerSec"_qs, in.five.spend / 300},
         }},
        {u"burnHeadlineTokPerSec"_qs, w.fresh / 60},
        {u"logLagSeconds"_qs, in.logAge ? QJsonValue(qint64(*in.logAge)) : QJsonValue(QJsonValue::Null)},
        {u"liveWindow"_qs, in.hasRecentLogs ? QJsonValue(QJsonObject{
                                                  {u"end"_qs, in.windowEnd},
                                                  {u"spanSeconds"_qs, in.span},
                                                  {u"outputTokPerSec"_qs, in.windowAll.completion / in.span},
                                                  {u"rows"_qs, in.windowAll.rowCount},
                                              })
                                            : QJsonValue(QJsonValue::Null)},
        {u"menuBar"_qs, optionalText(in.menuTitle)},
        {u"history"_qs,
         QJsonObject{
             {u"days"_qs, in.historyDays},
             {u"tokens"_qs, in.historyTokens},
             {u"spend"_qs, in.historySpend},
             {u"span"_qs, in.spanName},
             {u"bars"_qs, in.bars},
             {u"caption"_qs, in.caption},
             {u"summary"_qs, in.summary},
             {u"peak"_qs, in.peak},
             {u"sources"_qs, entries(in.sourceLines)},
         }},
        {u"budgets"_qs, dashboardBudgets(in.budgets)},
        {u"coverage"_qs, optionalText(in.coverage)},
    };
    // The key is there only when the sources cover less than the span, so a reader has to take its
    // absence as full cover.
    if (!in.sourceScope.isEmpty()) {
        // toObject returns a copy, so the changed object has to be inserted again under the same
        // key or the scope would be lost.
        QJsonObject history = document.value(u"history"_qs).toObject();
        history.insert(u"sourceScope"_qs, in.sourceScope);
        document.insert(u"history"_qs, history);
    }
    // As in the text: today only when the history has days and today has figures.
    const bool todayShown = in.historyDays > 0 && in.today &&
                            (in.today->tokens != 0 || in.today->spend != 0 || in.today->requests != 0);
    if (todayShown) {
        const ReportDay &day = *in.today;
        // Both lists are ranked as in the text but not cut to five: a day with eight models lists
        // eight here.
        QJsonObject today{
            {u"date"_qs, day.date},
            {u"tokens"_qs, day.tokens},
            {u"spend"_qs, day.spend},
            {u"requests"_qs, day.requests},
            {u"sources"_qs, entries(sortedEntries(day.sources, &ReportEntry::tokens))},
            {u"models"_qs, entries(sortedEntries(day.models, &ReportEntry::spend))},
        };
        // Present only where the lists cover less than the day.
        if (!day.sourceScope.isEmpty())
            today.insert(u"sourceScope"_qs, day.sourceScope);
        if (!day.modelScope.isEmpty())
            today.insert(u"modelScope"_qs, day.modelScope);
        document.insert(u"today"_qs, today);
    } else {
        // An explicit null keeps the key; inserting an undefined value would remove it.
        document.insert(u"today"_qs, QJsonValue(QJsonValue::Null));
    }
    return statsDocumentBytes(document);
}
