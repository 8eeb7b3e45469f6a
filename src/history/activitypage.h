// SPDX-License-Identifier: MIT
#pragma once

#include "history/dayrec.h"
#include <QByteArray>

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// The four figures the daily activity report gives for one day, and its
// split of them by model and by key (the key's alias) when it gives one.
struct DayFigures
{
    double tokens = 0;
    double completion = 0;
    double spend = 0;
    double requests = 0;
    std::optional<SourceMap> models;
    std::optional<SourceMap> keys;

    DayFigures() = default;
    DayFigures(double tokens, double completion, double spend, double requests,
               std::optional<SourceMap> models = std::nullopt, std::optional<SourceMap> keys = std::nullopt)
        : tokens(tokens), completion(completion), spend(spend), requests(requests), models(std::move(models)),
          keys(std::move(keys))
    {}

    // Breakdowns are summed entry by entry; one absent on both sides stays absent.
    void add(const DayFigures &other);
    // Non-negative and within what a day can hold.
    bool plausible() const;
    friend bool operator==(const DayFigures &, const DayFigures &) = default;
};

using DatedFigures = QList<std::pair<QString, DayFigures>>;

// One page of the proxy's /user/daily/activity answer. The proxy pages over
// its stored rows (one per day, user, key, model, provider and endpoint),
// newest day first, and sums each page's rows by date: a busy day spans
// several pages, each with part of its figures.
struct ActivityPage
{
    static constexpr int pageSize = 100; // accepted by every release

    // In page order; entries without a real day or with figures no day can have are left out.
    DatedFigures results;
    std::optional<bool> hasMore;   // "metadata"."has_more" when it is a boolean
    std::optional<int> totalPages; // "metadata"."total_pages" when it is a usable count

    // Absent when the body is not an object with a "results" array of objects.
    static std::optional<ActivityPage> parse(const QByteArray &body);
    // A page count from a number or a text that spells one; 0 when unusable. At most 10,000.
    static int pageCount(const QJsonValue &totalPages);
    // Absent when the base URL cannot make a request URL.
    static std::optional<QUrl> url(const QString &baseURL, const QString &startDay, const QString &endDay,
                                   int page);
    // The same days summed by the proxy in one answer, without pages (releases from late 2025 on).
    static std::optional<QUrl> aggregatedUrl(const QString &baseURL, const QString &startDay,
                                             const QString &endDay);
};
