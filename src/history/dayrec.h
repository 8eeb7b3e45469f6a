// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Two figures of a day added up. A sum beyond the largest finite number
// stays at that number: the file cannot hold an infinite figure, and one
// absurd report must not stop every later save of the history.
double figureSum(double a, double b);

// Tokens and spend of one source on one day.
struct SourceTotals
{
    double t = 0; // tokens
    double s = 0; // spend, US dollars

    // The limit entries with the most tokens when the map holds more; the rest are dropped.
    static QMap<QString, SourceTotals> capped(const QMap<QString, SourceTotals> &map, int limit = 64);

    friend bool operator==(const SourceTotals &, const SourceTotals &) = default;
};

using SourceMap = QMap<QString, SourceTotals>;

// One UTC day of the history. The four figures belong to the proxy's daily
// report; models and sources are built here from the live requests, and the
// report's own split of the day by model and by key is kept beside them, so
// that a breakdown can cover the same traffic as the day's figures.
struct DayRec
{
    struct ModelRec
    {
        QString name;
        double spend = 0;
        double tokens = 0;
        friend bool operator==(const ModelRec &, const ModelRec &) = default;
    };

    double tokens = 0;
    double completion = 0;
    double spend = 0;
    double requests = 0;
    // Kept from older files and written back; nothing here computes it.
    double grokTokens = 0;
    QList<ModelRec> models; // in order of first appearance
    std::optional<SourceMap> bySource;
    std::optional<QString> creditedWatermark;
    // The earliest request start credited into this day, in the watermark
    // format: what the live figures cover begins there.
    std::optional<QString> creditedSince;
    // The daily report's figures per model (by model group where the proxy
    // gives groups) and per key (by its alias, "unknown key" for a key without
    // one); absent while the proxy has given none for the day.
    std::optional<SourceMap> reportModels;
    std::optional<SourceMap> reportKeys;

    DayRec() = default;
    DayRec(double tokens, double completion, double spend, double requests)
        : tokens(tokens), completion(completion), spend(spend), requests(requests)
    {}

    // Nothing worth keeping: the pruning test (completion and the watermark do not count).
    bool isEmpty() const;
    // The entries of highest spend, at most limit of them, equal spend in list order.
    static QList<ModelRec> topSpendModels(const QList<ModelRec> &models, int limit);
    // A day filled in memory before the file was loaded, combined with the file's day.
    static DayRec mergeLoaded(const DayRec &memory, const DayRec &loaded);

    friend bool operator==(const DayRec &, const DayRec &) = default;
};

// Day key -> day. Iterates in key order, which for well-formed keys is oldest first.
using DayMap = QMap<QString, DayRec>;
