/*
 * Serves HTTP on a loopback port from the event loop of the thread that uses it, so a test gets
 * its replies only while events are processed. Bytes gather per socket until the blank line that
 * ends the headers; the request is then recorded and answered at once, or kept until release().
 * Status and rows are worked out at the moment of answering, so failures and row counts must be
 * set before then.
 */
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A loopback stand-in for the proxy's spend-log endpoint: it checks the
// bearer key, answers with as many rows as the test sets, and answers any
// other path with 404.
class ScriptedProxy : public QObject
{
public:
    struct Request
    {
        QUrl target; // path and query as sent
        QByteArray authorization;
    };

    ScriptedProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QString key() const { return QStringLiteral("sk-prefs-test-9f3c"); }
    // A status other than 0 wins over the path and key checks in answer(); 0 is the same as
    // setting none.
    void failWith(const QString &path, int status) { m_failures.insert(path, status); }
    void setRows(int rows) { m_rows = rows; }
    // The next answer waits until release(): a test can watch a running probe.
    void hold() { m_holding = true; }
    void release()
    {
        m_holding = false;
        // Held requests are answered in the order they came, with the rows and failures set by
        // now, not those at their arrival.
        for (const auto &[socket, request] : std::as_const(m_held))
            answer(socket, request);
        m_held.clear();
    }
    QList<Request> requests;

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> lines = buffer.split('\n');
        Request request{QUrl(QString::fromUtf8(lines.value(0).split(' ').value(1))), {}};
        for (const QByteArray &line : lines) {
            // Header names ignore case, so a lower-case copy is compared. The value is cut from
            // the line itself, after the 14 characters of "authorization:", because a key's case
            // matters.
            if (line.toLower().startsWith("authorization:"))
                request.authorization = line.mid(14).trimmed();
        }
        buffer.clear();
        requests << request;
        if (m_holding)
            m_held << std::pair{socket, request};
        else
            answer(socket, request);
    }
    void answer(QTcpSocket *socket, const Request &request)
    {
        const QString path = request.target.path();
        // 0 means undecided, and each check below acts only while it still is: a set failure comes
        // first, then the path, then the key, then success.
        int status = m_failures.value(path, 0);
        if (!status && path != u"/spend/logs/ui")
            status = 404;
        if (!status && request.authorization != "Bearer " + key().toUtf8())
            status = 401;
        QByteArray body = R"({"error":{"message":"refused"}})";
        if (!status) {
            status = 200;
            QJsonArray data;
            for (int i = 0; i < m_rows; ++i)
                data.append(QJsonObject{{QStringLiteral("request_id"), QStringLiteral("r%1").arg(i)}});
            body =
                QJsonDocument(QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("total_pages"), 1}})
                    .toJson(QJsonDocument::Compact);
        }
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      body);
        // Closes only after the pending bytes are written, so the body is not cut short.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QString, int> m_failures;
    QList<std::pair<QTcpSocket *, Request>> m_held;
    int m_rows = 0;
    bool m_holding = false;
};
