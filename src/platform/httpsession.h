// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

struct HttpReply
{
    enum class Outcome
    {
        completed, // a response arrived; status and body are set, whatever the status
        cancelled, // cancel() or cancelAll() ended the request
        failed,    // no usable response: transport error, time-out or an over-size body
    };
    Outcome outcome = Outcome::failed;
    int status = 0; // 0 when no HTTP response arrived
    QByteArray body;
    QString errorText;    // why it failed, in the network layer's words
    qint64 overLimit = 0; // failed for a body over this many bytes; 0 otherwise
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// An HTTP client session: no cache, no cookies, a time-out per request and at
// most a fixed number of requests in flight per host (the rest wait in order).
// Redirects are followed only within the same origin, so the Authorization
// header never travels to another host.
//
// Every request's callback runs exactly once, later, on the session's thread,
// never from inside get() or cancel(). Destroying the session aborts what is
// in flight without calling back.
class HttpSession : public QObject
{
    Q_OBJECT

public:
    using RequestId = quint64;
    // A proxy answer larger than this is an error, not something to hold in memory.
    static constexpr qint64 defaultMaxBodyBytes = 64 * 1024 * 1024;

    explicit HttpSession(int maxConnectionsPerHost, QObject *parent = nullptr,
                         qint64 maxBodyBytes = defaultMaxBodyBytes);
    ~HttpSession() override;

    // timeoutSeconds: the request fails when no data moves for that long.
    RequestId get(const QUrl &url, const HttpHeaders &headers, double timeoutSeconds,
                  std::function<void(const HttpReply &)> done);
    void cancel(RequestId id);
    void cancelAll();

    int inFlightCount() const { return int(m_inFlight.size()); }
    int waitingCount() const { return int(m_waiting.size()); }

private:
    struct Pending
    {
        RequestId id = 0;
        QUrl url;
        HttpHeaders headers;
        double timeoutSeconds = 0;
        std::function<void(const HttpReply &)> done;
    };
    struct Active
    {
        Pending request;
        QNetworkReply *reply = nullptr;
        QByteArray body{}; // what arrived so far
        bool cancelled = false;
        bool tooLarge = false;
    };

    static QString hostKey(const QUrl &url);
    void startWaiting();
    void start(Pending request);
    void finish(QNetworkReply *reply);
    QString tooLargeText() const;
    void deliver(std::function<void(const HttpReply &)> done, HttpReply reply);

    QNetworkAccessManager *m_manager;
    int m_maxPerHost;
    qint64 m_maxBodyBytes;
    RequestId m_nextId = 1;
    std::deque<Pending> m_waiting;
    QHash<QNetworkReply *, Active> m_inFlight;
    QHash<QString, int> m_perHost;
};
