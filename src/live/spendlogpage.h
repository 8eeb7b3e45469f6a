// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "live/proxyapi.h"
#include "live/spendrow.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

struct HttpReply;

// Why one spend-log page was not read.
struct FetchFailure
{
    QString message;
    bool keyRejected = false; // the proxy refused the key: read it afresh next time
    int status = 0;           // the HTTP status of an answer that was not a page; 0 when none came
    friend bool operator==(const FetchFailure &, const FetchFailure &) = default;
};

// A page that was read: its rows, and the page count it announced.
struct SpendLogPage
{
    QList<SpendRow> rows;
    int totalPages = 1; // from "total_pages", cut to 0 ... 10,000
    // "total_is_capped": the proxy stopped counting (at 10,000 rows), so
    // totalPages says less than there is.
    bool totalCapped = false;
    // "total": the rows of the whole window; absent when the proxy sent no
    // usable count. Capped like totalPages when totalCapped is set.
    std::optional<qint64> total;
    // Rows counted in `total` that stand for no request.
    QList<UncreditedRow> uncredited;
};

using PageResult = std::variant<SpendLogPage, FetchFailure>;

namespace SpendPage {

// The page size every proxy accepts; current ones take up to largePageSize.
inline constexpr int pageSize = 100;
inline constexpr int largePageSize = 1000;

// The URL of one page, or absent when the base URL gives none.
std::optional<QUrl> pageURL(const QString &baseURL, Instant from, Instant to, int page, int size = pageSize,
                            ProxyApi::SpendLogsRoute route = ProxyApi::SpendLogsRoute::v2);
// Turns one answer to a request for pages of `size` rows into rows or a
// failure message. A cancelled request is an empty page, so a cancelled poll
// ends quietly. A failure names the key file or the proxy's address where the
// fault may lie there. Pure; runs on a worker.
PageResult classify(const HttpReply &reply, const QString &envFile, int size = pageSize,
                    const QString &baseURL = {});
// The body of an answered page: rows, or the failure of a body that is not a
// page. Reads any JSON Qt reads; classify() takes a faster way where it can.
PageResult parsePage(const QByteArray &body);
// "total_pages" as a number or a text holding one; absent or unreadable is 1.
int totalPages(const QJsonValue &value);
// "total" as a whole number of rows, 0 or more; absent otherwise.
std::optional<qint64> totalRows(const QJsonValue &value);

} // namespace SpendPage
