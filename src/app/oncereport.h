// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/budgetprojection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A named token and spend figure: a history source line, a day's source or model.
struct ReportEntry
{
    QString name;
    double tokens = 0;
    double spend = 0;
};

// Today's history record as the report shows it.
struct ReportDay
{
    QString date; // the day key, "yyyy-MM-dd"
    double tokens = 0;
    double spend = 0;
    double requests = 0;
    QList<ReportEntry> sources; // the day's per-source totals
    QList<ReportEntry> models;
    // What sources and models cover where less than the day ("since 14:02, seen live"); empty otherwise.
    QString sourceScope;
    QString modelScope;
};

// Everything the once report prints, gathered from the live source, the
// controller and the history store after the fifteen seconds of polling.
struct OnceReportInputs
{
    int requestsTracked = 0;
    std::optional<QString> lastError;

    // The last sixty seconds, ending where the rate window ends.
    Totals minute;
    QHash<QString, Totals> minuteSources;
    QHash<QString, Totals> minuteModels;
    Totals five; // the five-minute totals of the display tick

    // The rate window of the display tick and its totals.
    Instant windowEnd = 0;
    double span = 60;
    std::optional<double> logAge;
    bool hasRecentLogs = false;
    Totals windowAll;

    std::optional<QString> menuTitle; // absent when the status item has no button

    int historyDays = 0;
    double historyTokens = 0;
    double historySpend = 0;
    QString spanName; // the summary span's raw value, "1 Week"
    QString bars, caption, summary, peak;
    QList<ReportEntry> sourceLines;
    QString sourceScope;            // what sourceLines cover where less than the span; empty otherwise
    std::optional<ReportDay> today; // absent when the history has no record for today
    QList<BudgetStatus> budgets;    // the budgets set, day first; empty when none
    // The note that the live figures cover more traffic than the history; absent when they agree.
    std::optional<QString> coverage;
};

// The report's lines, in order, without line ends.
QStringList onceReportLines(const OnceReportInputs &inputs);

// The same report as one compact JSON document with sorted keys (see the
// README for its members): the same figures, as numbers, and every list in
// full where the text shows only the first few. Names are cut and cleaned
// as the text report prints them.
QByteArray onceReportJson(const OnceReportInputs &inputs);
