// SPDX-License-Identifier: MIT
#pragma once

#include "dailyactivity.h"
#include "simspendlog.h"
#include "simtypes.h"

#include <QJsonValue>

// One answer before it is put on the wire.
struct SimResponse
{
    SimResponse(int status = 200, QJsonValue body = {}) : status(status), body(std::move(body)) {}
    SimResponse(int status, QJsonValue body, QByteArray rows, qsizetype rowCount)
        : status(status), body(std::move(body)), rows(std::move(rows)), rowCount(rowCount)
    {}

    int status = 200;
    QJsonValue body; // an object, an array or a text (written as a JSON string)
    // A spend-log page's rows, already written (a JSON array): written as the
    // body's "data" member, which is left empty. Big pages write much faster so.
    std::optional<QByteArray> rows;
    qsizetype rowCount = 0;
};

// "/spend/logs/ui" or "/spend/logs/v2": the proxy serves both from one handler.
bool isSpendLogPath(const QByteArray &path);

// What the proxy answers on each route, given its tables and the time. No
// sockets here: the simulator's transport and its faults sit around this.
class ProxyRoutes
{
public:
    // Keeps a reference to `options`.
    ProxyRoutes(const SimOptions &options, SimSpendLog &log, DailyActivity &activity);

    // `now` is our clock; `skew` how far the proxy's own clock runs ahead.
    SimResponse answer(const LoggedHttpRequest &request, Instant now, double skew) const;

    int maxPageSize() const;
    // The proxy's error envelopes.
    static QJsonValue errorEnvelope(int status, const QString &message, const QString &type);
    static QJsonValue detailError(const QString &message);
    // On a spend-log route 403 stands for a key whose role may not read them,
    // which the proxy answers with 401.
    static SimResponse failure(const QByteArray &path, int status);
    static SimResponse notFound();
    // A fault switched on for a path, as this release answers it.
    SimResponse fault(const QByteArray &path, int status) const;
    static bool isDailyActivity(const QByteArray &path);

    // The proxy's answer to a missing or wrong key, or none for the right one.
    std::optional<SimResponse> checkKey(const LoggedHttpRequest &request) const;

private:
    SimResponse spendLogs(const LoggedHttpRequest &request, Instant now, double skew) const;
    SimResponse dailyActivity(const LoggedHttpRequest &request, Instant now, double skew,
                              bool aggregated) const;
    // An error of the daily-activity handler itself.
    SimResponse activityError(int status, const QString &message) const;
    SimResponse models() const;
    // page and page_size as FastAPI validates them; a 422 answer when they are bad.
    std::optional<SimResponse> readPaging(const QUrlQuery &query, int &page, int &pageSize) const;

    const SimOptions &m_options; // the simulator's: some switches change at run time
    SimSpendLog &m_log;
    DailyActivity &m_activity;
};
