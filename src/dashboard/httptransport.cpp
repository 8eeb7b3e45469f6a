// SPDX-License-Identifier: MIT
#include "dashboard/httptransport.h"

#include "core/handoff.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// Runs a loopback server whose accepted sockets become entries in m_connections, each moving from
// reading a head, through waiting for an answer, to closing. Bytes go from read to headComplete,
// which parses the head and calls the handler with a responder that knows the connection's id. The
// answer returns through the shared link as a queued call. Signals and answers carry ids rather
// than pointers, so one that comes late finds no entry and does nothing.
void HttpResponder::respond(HttpResponse response) const
{
    // Held until the call is queued, so the destructor cannot clear the pointer between the check
    // and its use.
    QMutexLocker lock(&m_link->mutex);
    if (HttpTransport *transport = m_link->transport) {
        QMetaObject::invokeMethod(
            transport, Handoff::handedOver([transport, id = m_connection, response = std::move(response)] {
                transport->respond(id, response);
            }),
            Qt::QueuedConnection);
    }
}

HttpTransport::HttpTransport(Limits limits, Handler handler, QObject *parent)
    : QObject(parent), m_limits(limits), m_handler(std::move(handler)),
      m_link(std::make_shared<HttpResponder::Link>())
{
    m_link->transport = this;
}

HttpTransport::~HttpTransport()
{
    {
        // The link outlives the transport while responders share it; from here on they find null
        // and drop their answers.
        QMutexLocker lock(&m_link->mutex);
        m_link->transport = nullptr;
    }
    close();
}

std::optional<quint16> HttpTransport::listen(quint16 port)
{
    // A failed listen therefore leaves the transport stopped, with earlier connections closed too.
    close();
    auto *listener = new QTcpServer(this);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        delete listener;
        return std::nullopt;
    }
    m_listener = listener;
    connect(m_listener, &QTcpServer::newConnection, this, &HttpTransport::acceptPending);
    return m_listener->serverPort();
}

bool HttpTransport::isListening() const
{
    return m_listener != nullptr;
}

void HttpTransport::close()
{
    // closeConnection erases the entry, so each round starts again from begin() instead of
    // advancing an iterator.
    while (!m_connections.empty())
        closeConnection(m_connections.begin()->first);
    delete std::exchange(m_listener, nullptr);
}

void HttpTransport::acceptPending()
{
    // The listener is checked again each round because read() below can run the handler, which may
    // call close().
    while (QTcpSocket *socket = m_listener ? m_listener->nextPendingConnection() : nullptr) {
        if (!makeRoom()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The listener parents what it accepts; connections are ours to close, before or after it.
        socket->setParent(this);
        const quint64 id = m_nextId++;
        Connection &connection = m_connections[id];
        connection.socket = socket;
        connection.headDeadline = new QTimer(socket);
        connection.headDeadline->setSingleShot(true);
        connect(connection.headDeadline, &QTimer::timeout, this, [this, id] { closeConnection(id); });
        connection.headDeadline->start(m_limits.headTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { read(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { closeConnection(id); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { closeConnection(id); });
        // Bytes that arrived before readyRead was connected would otherwise wait for a signal that
        // has already passed.
        read(id);
    }
}

// A new connection at the limit displaces the oldest one still sending its
// head; when every slot is waiting for an answer, the new one is refused.
bool HttpTransport::makeRoom()
{
    if (int(m_connections.size()) < m_limits.maxConnections)
        return true;
    for (const auto &[id, connection] : m_connections) {
        if (connection.phase == Phase::readingHead) {
            // Erases the entry the loop stands on, so the loop must be left at once.
            closeConnection(id);
            return true;
        }
    }
    return false;
}

void HttpTransport::read(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.phase != Phase::readingHead)
        return;
    Connection &connection = found->second;
    while (connection.socket->bytesAvailable() > 0) {
        // A blank line can straddle two reads: after "\r\n\r" only "\n" is still to come. Going
        // back three bytes finds it without searching the whole buffer again.
        const qsizetype searchFrom = qMax<qsizetype>(0, connection.buffer.size() - 3);
        connection.buffer += connection.socket->read(m_limits.maxHeadBytes);
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n", searchFrom);
        // Judged on the head's length, so the outcome does not depend on how
        // the bytes were split into segments; without a blank line yet, the
        // last three bytes may be the start of one.
        const qsizetype headAtLeast = headEnd >= 0 ? headEnd : connection.buffer.size() - 3;
        // With a limit of 65536, 65539 bytes without a blank line are still kept, while 65540
        // close the connection.
        if (headAtLeast > m_limits.maxHeadBytes) {
            closeConnection(id);
            return;
        }
        if (headEnd >= 0) {
            // A copy, because headComplete clears the buffer while it still needs the head.
            const QByteArray head = connection.buffer.first(headEnd);
            headComplete(id, head);
            return;
        }
    }
}

void HttpTransport::headComplete(quint64 id, QByteArrayView head)
{
    Connection &connection = m_connections.at(id);
    // Set before the handler runs; read() ignores whatever the client sends after its head.
    connection.phase = Phase::answering;
    connection.headDeadline->stop();
    connection.buffer.clear();
    const std::optional<HttpRequest> request = parseRequestHead(head);
    connection.headOnly = request && request->method == "HEAD";
    m_handler(request, connection.socket->localPort(), HttpResponder(m_link, id));
}

void HttpTransport::respond(quint64 id, const HttpResponse &response)
{
    const auto found = m_connections.find(id);
    // The first answer moves the phase to closing, so a second one for the same request is dropped
    // here.
    if (found == m_connections.end() || found->second.phase != Phase::answering)
        return;
    found->second.phase = Phase::closing;
    QTcpSocket *socket = found->second.socket;
    socket->write(responseBytes(response, !found->second.headOnly));
    // Flushes what is written, then closes; "disconnected" removes the connection.
    socket->disconnectFromHost();
}

void HttpTransport::closeConnection(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    QTcpSocket *socket = found->second.socket;
    found->second.headDeadline->stop();
    // The entry and the signal connections go before abort(), whose disconnected signal would
    // otherwise lead back here. Deletion is deferred because this may be running inside one of the
    // socket's own signals.
    m_connections.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
