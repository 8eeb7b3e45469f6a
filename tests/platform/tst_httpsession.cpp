// SPDX-License-Identifier: MIT
#include "platform/httpsession.h"
#include "platform/qtnotes.h"

#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <optional>

namespace {

// A loopback server whose answer to each request the test decides. It keeps
// the sockets of requests it has not answered yet, so a test can hold them.
class ScriptedServer : public QObject
{
public:
    struct Request
    {
        // Everything the socket delivered up to the moment the blank line was seen: the request
        // line and the headers, as raw bytes.
        QByteArray head;
        // Turns null by itself when the socket is deleted, so a request held for long does not
        // keep a dangling pointer.
        QPointer<QTcpSocket> socket;
    };
    std::function<void(Request &)> onRequest; // unset: hold the request

    ScriptedServer()
    {
        // Without a port given the system picks a free one, so tests can run side by side; url()
        // asks the server which it was.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }
    QUrl url(const QString &path) const
    {
        return QUrl(u"http://127.0.0.1:"_qs + QString::number(m_server.serverPort()) + path);
    }
    // In order of arrival, so takeFirst() answers the oldest request.
    QList<Request> held;
    // Counts requests whose headers came in whole, whether they were answered or held.
    int received = 0;

    // Each extra header must bring its own line end, because the blank line that closes the
    // headers follows directly. The length is taken from the body: "ok" is announced as 2 bytes.
    static void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body,
                       const QByteArray &extraHeaders = {})
    {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
        // Closes only after the bytes still waiting have been written, unlike abort(), which would
        // throw them away.
        socket->disconnectFromHost();
    }

private:
    // Runs for each piece that arrives. A request may come in several pieces, so they are gathered
    // per socket until the blank line that ends the headers; a body is not looked for, as the
    // tests only send GET requests.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        Request request{buffer, socket};
        // The request has its own copy by now. Emptying the buffer before the callback lets a
        // further request on the same connection start from nothing.
        buffer.clear();
        ++received;
        if (onRequest)
            onRequest(request);
        else
            held << request;
    }
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

struct Collected
{
    QList<HttpReply> replies;
    // The callback keeps a pointer to this object, which must therefore stay in place for as long
    // as replies may still arrive.
    auto sink()
    {
        return [this](const HttpReply &reply) { replies << reply; };
    }
};

} // namespace

// Server and session share the test's thread, so nothing travels between them until an event loop
// runs. The QTRY macros and qWait run one; code between them sees a state that stands still.
class HttpSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void answersWithAnyStatusAreCompleted_data();
    void answersWithAnyStatusAreCompleted();
    void transportFailures_data();
    void transportFailures();
    void limitsRequestsPerHost();
    void cancellationReportsCancelled();
    void cancellingAFailedReplyIsQuiet_data();
    void cancellingAFailedReplyIsQuiet();
    void sendsHeadersButNoCookies();
    void callsBackLaterNeverInline();
    void qtsRepeatedErrorNoteIsKeptOff();
};

void HttpSessionTest::answersWithAnyStatusAreCompleted_data()
{
    // The status is what the server puts on its first line, the code is the number the session
    // must read from it.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("200") << QByteArray("200 OK") << 200 << QByteArray("{\"data\":[]}");
    QTest::newRow("204 without content") << QByteArray("204 No Content") << 204 << QByteArray();
    // Every status a proxy (or a reverse proxy in front of it) may send is an
    // answer, also those Qt names as protocol, proxy or server errors.
    for (const auto &[code, reason] :
         std::initializer_list<std::pair<int, const char *>>{{400, "Bad Request"},
                                                             {403, "Forbidden"},
                                                             {405, "Method Not Allowed"},
                                                             {407, "Proxy Authentication Required"},
                                                             {408, "Request Timeout"},
                                                             {409, "Conflict"},
                                                             {410, "Gone"},
                                                             {413, "Payload Too Large"},
                                                             {418, "I'm a teapot"},
                                                             {422, "Unprocessable Entity"},
                                                             {429, "Too Many Requests"},
                                                             {501, "Not Implemented"},
                                                             {502, "Bad Gateway"},
                                                             {503, "Service Unavailable"},
                                                             {504, "Gateway Timeout"},
                                                             {599, "Network Connect Timeout"}}) {
        // Gives both the row's name and the status line, for example "400 Bad Request" for 400.
        const QByteArray status = QByteArray::number(code) + ' ' + reason;
        QTest::newRow(status.constData()) << status << code << QByteArray("{\"error\":{\"message\":\"no\"}}");
    }
    QTest::newRow("401") << QByteArray("401 Unauthorized") << 401 << QByteArray("{\"error\":{}}");
    // This body and the next are no JSON: they must come through unchanged all the same.
    QTest::newRow("404") << QByteArray("404 Not Found") << 404 << QByteArray("nope");
    QTest::newRow("500") << QByteArray("500 Internal Server Error") << 500 << QByteArray("boom");
    QTest::newRow("empty 200") << QByteArray("200 OK") << 200 << QByteArray();
}

void HttpSessionTest::answersWithAnyStatusAreCompleted()
{
    QFETCH(QByteArray, status);
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    ScriptedServer server;
    server.onRequest = [&](ScriptedServer::Request &r) { ScriptedServer::answer(r.socket, status, body); };
    HttpSession session(2);
    Collected collected;
    session.get(server.url(u"/x"_qs), {}, 5, collected.sink());
    QTRY_COMPARE(collected.replies.size(), 1);
    const HttpReply &reply = collected.replies.first();
    // An error status still counts as completed; failed is kept for requests that got no whole
    // answer, as transportFailures() checks.
    QCOMPARE(reply.outcome, HttpReply::Outcome::completed);
    QCOMPARE(reply.status, code);
    QCOMPARE(reply.body, body);
}

void HttpSessionTest::transportFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("errorText"); // empty: any non-empty description
    QTest::newRow("no answer within the time-out") << u"silent"_qs << u"The request timed out."_qs;
    QTest::newRow("connection dropped mid-body") << u"drop"_qs << QString();
    QTest::newRow("body over the cap") << u"huge"_qs << u"response body too large (over 1000 bytes)"_qs;
    QTest::newRow("body over the cap, no length given")
        << u"huge, unannounced"_qs << u"response body too large (over 1000 bytes)"_qs;
    QTest::newRow("nobody listening") << u"refused"_qs << QString();
}

void HttpSessionTest::transportFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, errorText);
    ScriptedServer server;
    // The "silent" row ends in the last branch, where holding the request keeps its connection
    // open until the time-out. The "refused" row never gets here.
    server.onRequest = [&](ScriptedServer::Request &r) {
        if (kind == u"drop") {
            // Announces 100 bytes and sends 8, so the close comes in the middle of the body. The
            // flush has to come before the abort, which discards what is not yet written.
            r.socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":");
            r.socket->flush();
            r.socket->abort();
        } else if (kind == u"huge") {
            ScriptedServer::answer(r.socket, "200 OK", QByteArray(5000, 'x'));
        } else if (kind == u"huge, unannounced") {
            // With no length announced, the end of the body is marked by the close alone. The
            // session can't refuse it by its headers and has to notice the excess as the bytes
            // arrive.
            r.socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(5000, 'x'));
            r.socket->flush();
            r.socket->disconnectFromHost();
        } else {
            server.held << r;
        }
    };
    // The last argument is the cap on a body, 1000 bytes, which the bodies of 5000 exceed.
    HttpSession session(2, nullptr, 1000);
    Collected collected;
    QUrl url = server.url(u"/x"_qs);
    if (kind == u"refused")
        url.setPort(1); // nothing listens on port 1 of the loopback
    session.get(url, {}, 0.3, collected.sink());
    QTRY_COMPARE_WITH_TIMEOUT(collected.replies.size(), 1, 10000);
    const HttpReply &reply = collected.replies.first();
    QCOMPARE(reply.outcome, HttpReply::Outcome::failed);
    // In the dropped and oversized rows the server did send a 200 and part of a body. Neither may
    // reach the caller, who could take them for an answer.
    QCOMPARE(reply.status, 0);
    QVERIFY(reply.body.isEmpty());
    if (errorText.isEmpty())
        QVERIFY(!reply.errorText.isEmpty());
    else
        QCOMPARE(reply.errorText, errorText);
    // Carries the cap that was exceeded, 1000 in both "huge" rows, and 0 for other failures, so
    // that a caller can tell them apart without reading the text.
    QCOMPARE(reply.overLimit, kind.startsWith(u"huge") ? qint64(1000) : qint64(0));
}

void HttpSessionTest::limitsRequestsPerHost()
{
    ScriptedServer server;
    HttpSession session(2);
    Collected collected;
    for (int i = 0; i < 5; ++i)
        session.get(server.url(u"/page/"_qs + QString::number(i)), {}, 30, collected.sink());
    // Nothing answers yet, so of the five requests two reach the server and three stay in the
    // session.
    QTRY_COMPARE(server.held.size(), 2);
    QTest::qWait(100); // give a third request every chance to arrive
    QCOMPARE(server.received, 2);
    QCOMPARE(session.inFlightCount(), 2);
    QCOMPARE(session.waitingCount(), 3);

    // As answers come back the waiting requests go out, never more than two at once.
    server.onRequest = [&](ScriptedServer::Request &r) { server.held << r; };
    // Each round answers the oldest held request and waits for its reply, which frees a place for
    // the next one.
    while (collected.replies.size() < 5) {
        QTRY_VERIFY(!server.held.isEmpty());
        QVERIFY(session.inFlightCount() <= 2);
        ScriptedServer::answer(server.held.takeFirst().socket, "200 OK", "ok");
        // Taken after the answer was written but before any event loop has run, so the reply can't
        // have been counted already.
        const int before = collected.replies.size();
        QTRY_VERIFY(collected.replies.size() > before);
    }
    // Five requests for five calls: none was lost in the queue or sent twice.
    QCOMPARE(server.received, 5);
}

void HttpSessionTest::cancellationReportsCancelled()
{
    ScriptedServer server;
    HttpSession session(1);
    Collected collected;
    const auto first = session.get(server.url(u"/a"_qs), {}, 30, collected.sink());
    session.get(server.url(u"/b"_qs), {}, 30, collected.sink()); // waits behind the first
    QTRY_COMPARE(server.held.size(), 1);
    // The first request is with the server and holds the only place; cancelling must free that
    // place, or the second would wait for good.
    session.cancel(first);
    QTRY_COMPARE(server.received, 2); // the second went out once the first ended
    session.cancelAll();
    QTRY_COMPARE(collected.replies.size(), 2);
    // The server answered neither request, so a cancelled outcome can only come from the session
    // itself.
    for (const HttpReply &reply : std::as_const(collected.replies))
        QCOMPARE(reply.outcome, HttpReply::Outcome::cancelled);
}

void HttpSessionTest::cancellingAFailedReplyIsQuiet_data()
{
    QTest::addColumn<bool>("drop"); // else an error status
    QTest::newRow("connection dropped mid-body") << true;
    QTest::newRow("503") << false;
}

// A request cancelled after its reply failed, before the reply finished (as
// when the first failure of a poll cancels the rest): nothing is aborted a
// second time, so Qt writes no warning to standard error.
void HttpSessionTest::cancellingAFailedReplyIsQuiet()
{
    QFETCH(bool, drop);
    // Turns any warning from here on into a test failure; without it the test could not see what
    // Qt writes.
    QTest::failOnWarning(QRegularExpression(u".*"_qs));
    ScriptedServer server;
    HttpSession session(2);
    Collected collected;
    const auto id = session.get(server.url(u"/a"_qs), {}, 30, collected.sink());
    QTRY_COMPARE(server.held.size(), 1);
    // The session offers no access to its replies, so the test looks for them among its child
    // objects. The check for exactly one guards the first() below.
    const QList<QNetworkReply *> replies = session.findChildren<QNetworkReply *>();
    QCOMPARE(replies.size(), 1);
    bool failed = false;
    // Qt emits errorOccurred before finished, so cancelling inside this slot hits the moment
    // between failure and end.
    connect(replies.first(), &QNetworkReply::errorOccurred, this, [&] {
        failed = true;
        session.cancel(id);
    });
    QTcpSocket *socket = server.held.first().socket;
    if (drop) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":");
        socket->flush();
        socket->abort();
    } else
        ScriptedServer::answer(socket, "503 Service Unavailable", "{}");
    QTRY_COMPARE(collected.replies.size(), 1);
    // Proves that the cancel did run inside the failure; without this the test could pass on a
    // path it is not meant for.
    QVERIFY(failed);
    QCOMPARE(collected.replies.first().outcome, HttpReply::Outcome::cancelled);
    // The failure and the cancel concern one request, which must give up its place and be reported
    // once.
    QCOMPARE(session.inFlightCount(), 0);
}

void HttpSessionTest::sendsHeadersButNoCookies()
{
    ScriptedServer server;
    QList<QByteArray> heads;
    server.onRequest = [&](ScriptedServer::Request &r) {
        heads << r.head;
        // Path=/ covers "/two" as well, so a client that stores cookies would return this one with
        // the second request.
        ScriptedServer::answer(r.socket, "200 OK", "{}", "Set-Cookie: session=abc; Path=/\r\n");
    };
    HttpSession session(2);
    Collected collected;
    const HttpHeaders headers{{"Authorization", "Bearer sk-test"}};
    session.get(server.url(u"/one"_qs), headers, 5, collected.sink());
    // The first reply, and its cookie, must be in before the second request goes out, or that
    // request could not show whether cookies are kept.
    QTRY_COMPARE(collected.replies.size(), 1);
    session.get(server.url(u"/two"_qs), headers, 5, collected.sink());
    QTRY_COMPARE(collected.replies.size(), 2);
    QCOMPARE(heads.size(), 2);
    for (const QByteArray &head : std::as_const(heads)) {
        // The line end in front ties the match to the start of a header line.
        QVERIFY(head.contains("\r\nAuthorization: Bearer sk-test\r\n"));
        // Header names may be written in any case, so the head is lowered before the search.
        QVERIFY(!head.toLower().contains("\r\ncookie:"));
    }
}

void HttpSessionTest::callsBackLaterNeverInline()
{
    ScriptedServer server;
    HttpSession session(1);
    bool returned = false;
    // Stays empty until the callback runs, which tells "not called yet" from "called too early". A
    // callback from inside get() or cancel() would find returned still false and store that.
    std::optional<bool> returnedBeforeCallback;
    const auto id = session.get(server.url(u"/a"_qs), {}, 30,
                                [&](const HttpReply &) { returnedBeforeCallback = returned; });
    session.cancel(id); // still waiting: cancelled without reaching the server
    returned = true;
    QTRY_VERIFY(returnedBeforeCallback.has_value());
    QVERIFY(*returnedBeforeCallback);
}

namespace {
// A message handler is a plain function pointer and can't capture anything, so what it receives
// has to go into a variable outside the test.
QStringList passedOn;
void keep(QtMsgType, const QMessageLogContext &, const QString &message)
{
    passedOn << message;
}
} // namespace

// Under load Qt may be told twice that a reply failed and says so on standard
// error; the program keeps that note off, and only that one.
void HttpSessionTest::qtsRepeatedErrorNoteIsKeptOff()
{
    const QtMessageHandler qtest = qInstallMessageHandler(keep);
    // Must come after keep is installed, so that the messages it lets through end up in passedOn.
    keepQtBookkeepingNotesOff();
    // The first message is the note itself and is dropped. The second differs in its last word and
    // the third in its severity, so both must pass: the filter goes by the exact text and by the
    // level.
    qWarning("QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once.");
    qWarning("QNetworkReplyImplPrivate::error: Internal problem, this method must only be called twice.");
    qCritical("QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once.");
    // QTest's own handler goes back in before the comparison, so that later messages reach the
    // test log again.
    qInstallMessageHandler(qtest);
    QCOMPARE(
        passedOn,
        QStringList(
            {u"QNetworkReplyImplPrivate::error: Internal problem, this method must only be called twice."_qs,
             u"QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once."_qs}));
}

QTEST_GUILESS_MAIN(HttpSessionTest)
#include "tst_httpsession.moc"
