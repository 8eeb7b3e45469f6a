// SPDX-License-Identifier: MIT
#pragma once

#include "platform/clock.h"
#include "simtypes.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>

#include <memory>

class QTcpServer;
class QTcpSocket;
class SimSpendLog;
class DailyActivity;
class ProxyRoutes;
struct SimResponse;

// A LiteLLM proxy on the loopback interface that answers /spend/logs/ui,
// /spend/logs/v2 (current releases), /user/daily/activity,
// /health/liveliness and /v1/models as the real proxy does, from a traffic
// stream generated from the seed and the clock. Faults can be switched at
// run time. It lives on the thread that created it and serves through that
// thread's event loop; nothing in it blocks.
//
// Two routes of its own, with the proxy's key and no faults, tell a
// scenario what was served: GET /sim/truth?from=EPOCH&to=EPOCH (see
// simtruth.h) and GET /sim/stats (spend-log requests, pages, rows sent and
// page sizes asked for since start). Every other unknown path is the proxy's 404.
class Simulator : public QObject
{
    Q_OBJECT

public:
    // clock: nullptr = the system clock.
    explicit Simulator(SimOptions options = {}, const Clock *clock = nullptr, QObject *parent = nullptr);
    ~Simulator() override;

    bool listen(quint16 port = 0); // 127.0.0.1 only
    quint16 port() const;
    QString baseURL() const; // "http://127.0.0.1:PORT"
    QString key() const { return m_options.key; }
    const SimOptions &options() const { return m_options; }

    void addRequest(const SimRequest &request);
    // Generates the traffic of the last `seconds` (and five minutes ahead) a
    // bucket at a time between answers, so the first deep query is quick.
    void prepareRecent(double seconds);

    // Faults, per path ("/spend/logs/ui", ...), until clearFaults(). Those
    // of /spend/logs/ui hold for /spend/logs/v2 as well, unless it has its own.
    //
    // failWith answers with the proxy's error envelope for that status; 403 on
    // a spend-log route stands for a key whose role may not read them, which
    // the proxy answers with 401.
    void failWith(const QString &path, int status);
    void failPagesFrom(int page, int status); // spend-log pages >= page fail
    void setDelay(const QString &path, double seconds);
    void setBodyFault(const QString &path, BodyFault fault);
    void setDropConnection(const QString &path, bool drop); // closes mid-body
    void setClockSkew(double seconds);                      // the proxy's time stamps run this far ahead
    // "total_pages" of /spend/logs/ui: a value to send instead, or
    // QJsonValue::Undefined to leave the member out.
    void setTotalPagesOverride(const QJsonValue &value);
    // The same for another path ("/user/daily/activity": metadata.total_pages).
    void setTotalPagesOverride(const QString &path, const QJsonValue &value);
    void setHasMoreOverride(const QJsonValue &value); // metadata.has_more of /user/daily/activity
    void setMetadataAsText(bool asText);
    // A new row for today stored after each daily-activity page (SimOptions::activityDrift); kept by
    // clearFaults().
    void setActivityDrift(bool drift);
    void clearFaults(); // every fault above, skew included

    int hitCount(const QString &path) const;

    // Spend-log traffic since start, for /sim/stats.
    struct Accounting
    {
        qint64 requests = 0;         // every /spend/logs/ui and /spend/logs/v2 request
        qint64 pages = 0;            // those answered with a page (status 200)
        qint64 rows = 0;             // rows on those pages
        QMap<int, qint64> pageSizes; // page_size of the pages -> how many
    };
    const Accounting &accounting() const { return m_accounting; }
signals:
    // Every request, as it arrives.
    void requestReceived(const LoggedHttpRequest &request);

public:
    QList<LoggedHttpRequest> requestLog() const { return m_requestLog; }

private:
    struct Connection;
    struct Faults
    {
        QHash<QByteArray, int> failStatus;
        int failPage = 0; // 0: no page fails
        int failPageStatus = 500;
        QHash<QByteArray, double> delay;
        QHash<QByteArray, BodyFault> bodyFault;
        QHash<QByteArray, bool> drop;
        double skew = 0;
        QHash<QByteArray, QJsonValue> totalPages; // present: override
        std::optional<QJsonValue> hasMore;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void serveNext(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const LoggedHttpRequest &request, bool keepAlive);
    SimResponse route(const LoggedHttpRequest &request);
    std::optional<SimResponse> ownRoute(const LoggedHttpRequest &request);
    QByteArray bodyOf(const QByteArray &path, const SimResponse &response, QByteArray &contentType) const;
    Instant now() const;

    SimOptions m_options;
    std::unique_ptr<Clock> m_ownClock;
    const Clock *m_clock;
    std::unique_ptr<SimSpendLog> m_log;
    std::unique_ptr<DailyActivity> m_activity;
    std::unique_ptr<ProxyRoutes> m_routes;
    QTcpServer *m_server;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> m_connections;
    Faults m_faults;
    QHash<QByteArray, int> m_hits;
    QList<LoggedHttpRequest> m_requestLog;
    Accounting m_accounting;
    Instant m_started = 0;
};
