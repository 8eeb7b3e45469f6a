// SPDX-License-Identifier: MIT
#pragma once

#include "dashboard/httpmessage.h"

#include <QMutex>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class HttpTransport;
class QTcpServer;
class QTcpSocket;
class QTimer;

// Answers one accepted request, from any thread. A connection that has gone
// away in the meantime (peer closed, server stopped) drops the answer.
class HttpResponder
{
public:
    struct Link
    {
        QMutex mutex;
        HttpTransport *transport = nullptr; // cleared when the transport is destroyed
    };

    HttpResponder(std::shared_ptr<Link> link, quint64 connection)
        : m_link(std::move(link)), m_connection(connection)
    {}
    void respond(HttpResponse response) const;

private:
    std::shared_ptr<Link> m_link;
    quint64 m_connection;
};

// A loopback HTTP/1.1 listener that reads one request head per connection,
// hands it to a handler and closes the connection after one response. It
// knows nothing of what it serves. A head it cannot read reaches the handler
// as an absent request, so that the handler answers it too; the answer to a
// HEAD request is sent without its body. Every member is used on the thread the
// transport lives in; only HttpResponder crosses threads.
//
// A head (the bytes before its blank line) must be at most maxHeadBytes long
// and complete within headTimeoutMs of the connection opening, or the
// connection is closed unanswered: a client that never finishes its head
// must not hold a slot.
class HttpTransport : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qsizetype maxHeadBytes = 65536;
        int headTimeoutMs = 5000;
        int maxConnections = 64;
    };
    using Handler = std::function<void(const std::optional<HttpRequest> &request, quint16 localPort,
                                       const HttpResponder &)>;

    HttpTransport(Limits limits, Handler handler, QObject *parent = nullptr);
    ~HttpTransport() override;

    // Listens on 127.0.0.1; port 0 lets the system choose. Returns the port
    // obtained, or nothing when the address cannot be bound.
    std::optional<quint16> listen(quint16 port);
    bool isListening() const;
    // Stops listening and closes every open connection.
    void close();
    int connectionCount() const { return int(m_connections.size()); }

private:
    friend class HttpResponder;

    enum class Phase
    {
        readingHead, // waiting for the blank line that ends the head
        answering,   // the handler has the request; no response sent yet
        closing,     // the response is written; waiting for the socket to finish
    };
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QTimer *headDeadline = nullptr;
        QByteArray buffer;
        Phase phase = Phase::readingHead;
        bool headOnly = false; // a HEAD request: the answer goes without its body
    };

    void acceptPending();
    bool makeRoom();
    void read(quint64 id);
    void headComplete(quint64 id, QByteArrayView head);
    void respond(quint64 id, const HttpResponse &response);
    void closeConnection(quint64 id);

    Limits m_limits;
    Handler m_handler;
    std::shared_ptr<HttpResponder::Link> m_link;
    QTcpServer *m_listener = nullptr;
    // Ordered by id, so the oldest connection comes first.
    std::map<quint64, Connection> m_connections;
    quint64 m_nextId = 1;
};
