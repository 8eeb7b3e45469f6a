// SPDX-License-Identifier: MIT
#include "dashboard/dashboardroutes.h"
#include "dashboard/dashboardserver.h"

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int waitMs = 5000;

// What a client saw on one connection, read until the server closed it.
struct Exchange
{
    bool connected = false;
    bool closedByServer = false;
    QByteArray received;
};

// Sends each piece as its own TCP segment (no coalescing, a pause between
// them) and reads until the server closes the connection.
Exchange exchange(quint16 port, const QList<QByteArray> &pieces)
{
    Exchange result;
    QTcpSocket socket;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.waitForConnected(waitMs);
    result.connected = socket.state() == QAbstractSocket::ConnectedState;
    if (!result.connected)
        return result;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        socket.write(pieces.at(i));
        if (!QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, waitMs))
            return result;
        if (i + 1 < pieces.size())
            QTest::qWait(40);
    }
    result.closedByServer = QTest::qWaitFor(
        [&] {
            result.received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        waitMs);
    result.received += socket.readAll();
    return result;
}

// A browser's request for target, the server's token added to its query.
QByteArray get(const QByteArray &target, quint16 port, const QByteArray &token)
{
    const QByteArray withToken = target + (target.contains('?') ? "&token=" : "?token=") + token;
    return "GET " + withToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nAccept: */*\r\n\r\n";
}

// The token in the address the server reports.
QByteArray tokenOf(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(u"token"_qs).toLatin1();
}

struct Response
{
    QByteArray statusLine;
    QList<QByteArray> headerLines;
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        const QByteArray prefix = name + ": ";
        for (const QByteArray &line : headerLines) {
            if (line.startsWith(prefix))
                return line.sliced(name.size() + 2);
        }
        return {};
    }
};

Response parseResponse(const QByteArray &bytes)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return {};
    QList<QByteArray> lines = bytes.first(headEnd).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    Response response;
    response.statusLine = lines.takeFirst();
    response.headerLines = lines;
    response.body = bytes.sliced(headEnd + 4);
    return response;
}

// The URLs that onReady reported, from the server's thread.
struct ReadyLog
{
    QMutex mutex;
    QList<QUrl> urls;
    DashboardServer::ReadyCallback callback()
    {
        return [this](const QUrl &url) {
            QMutexLocker lock(&mutex);
            urls << url;
        };
    }
    QList<QUrl> snapshot()
    {
        QMutexLocker lock(&mutex);
        return urls;
    }
};

DashboardServer::Options anyPort()
{
    DashboardServer::Options options;
    options.port = 0;
    return options;
}

struct Served
{
    quint16 port = 0; // 0: the server did not start
    QByteArray token;
};

Served startAndWait(DashboardServer &server)
{
    server.start();
    if (!QTest::qWaitFor([&] { return server.url().has_value(); }, waitMs))
        return {};
    return {quint16(server.url()->port()), tokenOf(*server.url())};
}

// What every answer of this server carries, whatever it answers.
bool hasSafetyHeaders(const Response &response)
{
    return response.header("X-Content-Type-Options") == "nosniff" &&
           response.header("X-Frame-Options") == "DENY" &&
           response.header("Referrer-Policy") == "no-referrer" &&
           response.header("Content-Security-Policy").startsWith("default-src 'none'; ");
}

} // namespace

class DashboardServerTest : public QObject
{
    Q_OBJECT

private slots:
    void servesRoutes_data();
    void servesRoutes();
    void refusesWithAStatus_data();
    void refusesWithAStatus();
    void answersHeadWithoutBody();
    void metricsWithoutAProviderAreNotFound();
    void outlivesAClientThatGivesUp();
    void urlCarriesTheTokenOfItsFile();
    void serversWithoutAFileHaveTokensOfTheirOwn();
    void assemblesHeadFromSegments();
    void headSizeLimit_data();
    void headSizeLimit();
    void bindsPreferredPortWhenFree();
    void fallsBackWhenPreferredPortTaken();
    void startReportsUrlAndStopForgetsIt();
    void stopDropsPendingStatistics();
    void statisticsComeFromTheServersThread();
    void burstOfStatisticsRequestsIsAllAnswered();
    void contentLengthCountsBytes();
    void closesSlowClient();
    void oldestIdleConnectionMakesRoom();
    void listensOnItsOwnThread();
};

void DashboardServerTest::servesRoutes_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("asBearer"); // the token in the Authorization header instead of the query
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("cacheControl");
    QTest::addColumn<QByteArray>("body");
    const QByteArray page = DashboardServer::dashboardHTML();
    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray json = "application/json; charset=utf-8";
    const QByteArray stats = R"({"live":{"perHour":2}})";
    const QByteArray ok = "HTTP/1.1 200 OK";
    QTest::newRow("root") << QByteArray("/") << false << ok << html << QByteArray() << page;
    QTest::newRow("index with query")
        << QByteArray("/index.html?x=1") << false << ok << html << QByteArray() << page;
    QTest::newRow("stats with query")
        << QByteArray("/api/stats?t=5") << false << ok << json << QByteArray("no-store") << stats;
    QTest::newRow("stats, token as Bearer")
        << QByteArray("/api/stats") << true << ok << json << QByteArray("no-store") << stats;
    const QByteArray metrics =
        "# HELP velvora_proxy_up x\n# TYPE velvora_proxy_up gauge\nvelvora_proxy_up 1\n";
    const QByteArray exposition = "text/plain; version=0.0.4; charset=utf-8";
    QTest::newRow("metrics, token as Bearer")
        << QByteArray("/metrics") << true << ok << exposition << QByteArray("no-store") << metrics;
    QTest::newRow("metrics, token in the query")
        << QByteArray("/metrics?x=1") << false << ok << exposition << QByteArray("no-store") << metrics;
    QTest::newRow("unknown path") << QByteArray("/api/other") << false << QByteArray("HTTP/1.1 404 Not Found")
                                  << QByteArray("text/plain; charset=utf-8") << QByteArray()
                                  << QByteArray("Not Found\n");
}

void DashboardServerTest::servesRoutes()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, asBearer);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, cacheControl);
    QFETCH(QByteArray, body);
    DashboardServer::Options options = anyPort();
    options.metricsProvider = [] {
        return QByteArray("# HELP velvora_proxy_up x\n# TYPE velvora_proxy_up gauge\nvelvora_proxy_up 1\n");
    };
    DashboardServer server([] { return QByteArray(R"({"live":{"perHour":2}})"); }, options);
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);

    const QByteArray request =
        asBearer ? "GET " + target + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(served.port) +
                       "\r\nAuthorization: Bearer " + served.token + "\r\n\r\n"
                 : get(target, served.port, served.token);
    const Exchange result = exchange(served.port, {request});
    QVERIFY(result.closedByServer);
    const Response response = parseResponse(result.received);
    QCOMPARE(response.statusLine, status);
    QCOMPARE(response.header("Content-Type"), contentType);
    QCOMPARE(response.header("Connection"), QByteArray("close"));
    QCOMPARE(response.header("Cache-Control"), cacheControl);
    QCOMPARE(response.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(response.body, body);
    QVERIFY2(hasSafetyHeaders(response),
             result.received.first(result.received.indexOf("\r\n\r\n")).constData());
    const QByteArray policy = response.header("Content-Security-Policy");
    if (contentType == "text/html; charset=utf-8") {
        // The page runs its own inline script and style, named by hash, and nothing else.
        QCOMPARE(policy, pageContentSecurityPolicy(body));
        QVERIFY(policy.contains("script-src 'sha256-") && policy.contains("style-src 'sha256-"));
        QVERIFY(policy.contains("frame-ancestors 'none'") && policy.contains("connect-src 'self'"));
        QVERIFY(!policy.contains("unsafe"));
    } else {
        QCOMPARE(policy, QByteArray("default-src 'none'; frame-ancestors 'none'"));
    }
}

void DashboardServerTest::refusesWithAStatus_data()
{
    // PORT stands for the server's port, TOKEN for its token.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("status");
    const QByteArray badRequest = "HTTP/1.1 400 Bad Request";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
    QTest::newRow("POST") << QByteArray("POST /api/stats?token=TOKEN HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                        "Content-Length: 2\r\n\r\n{}")
                          << QByteArray("HTTP/1.1 405 Method Not Allowed");
    QTest::newRow("DELETE") << QByteArray("DELETE / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                          "Authorization: Bearer TOKEN\r\n\r\n")
                            << QByteArray("HTTP/1.1 405 Method Not Allowed");
    QTest::newRow("target without slash")
        << QByteArray("GET api/stats?token=TOKEN HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << badRequest;
    QTest::newRow("request line of one piece")
        << QByteArray("GET\r\nHost: 127.0.0.1:PORT\r\n\r\n") << badRequest;
    QTest::newRow("blank head") << QByteArray("\r\n\r\n") << badRequest;
    QTest::newRow("rebound host name")
        << QByteArray("GET /api/stats?token=TOKEN HTTP/1.1\r\nHost: attacker.example:PORT\r\n\r\n")
        << forbidden;
    QTest::newRow("no Host") << QByteArray("GET /api/stats?token=TOKEN HTTP/1.0\r\n\r\n") << forbidden;
    QTest::newRow("no token") << QByteArray("GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n")
                              << forbidden;
    QTest::newRow("page without token")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << forbidden;
    QTest::newRow("wrong token in the query")
        << QByteArray("GET /api/stats?token=0TOKEN HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << forbidden;
    QTest::newRow("wrong Bearer token")
        << QByteArray(
               "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer TOKEN0\r\n\r\n")
        << forbidden;
}

void DashboardServerTest::refusesWithAStatus()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, status);
    std::atomic<int> statsCalls = 0;
    DashboardServer server(
        [&] {
            ++statsCalls;
            return QByteArray("{}");
        },
        anyPort());
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    head.replace("PORT", QByteArray::number(served.port)).replace("TOKEN", served.token);

    const Exchange result = exchange(served.port, {head});
    QVERIFY(result.connected);
    QVERIFY(result.closedByServer);
    const Response response = parseResponse(result.received);
    QCOMPARE(response.statusLine, status);
    QCOMPARE(response.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(response.header("Content-Length"), QByteArray::number(response.body.size()));
    QVERIFY(!response.body.isEmpty());
    QVERIFY(!response.body.contains(served.token));
    QVERIFY(hasSafetyHeaders(response));
    QCOMPARE(response.header("Allow"), status.contains("405") ? QByteArray("GET, HEAD") : QByteArray());
    QCOMPARE(statsCalls.load(), 0);
}

void DashboardServerTest::answersHeadWithoutBody()
{
    DashboardServer server([] { return QByteArray("{\"a\":1}"); }, anyPort());
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const QByteArray port = QByteArray::number(served.port);
    const Exchange page = exchange(
        served.port, {"HEAD /?token=" + served.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"});
    const Response pageHead = parseResponse(page.received);
    QCOMPARE(pageHead.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(pageHead.header("Content-Length"), QByteArray::number(DashboardServer::dashboardHTML().size()));
    QVERIFY(hasSafetyHeaders(pageHead));
    QCOMPARE(pageHead.body, QByteArray());

    const Response refused = parseResponse(
        exchange(served.port, {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"}).received);
    QCOMPARE(refused.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
    QVERIFY(refused.header("Content-Length").toInt() > 0);
    QCOMPARE(refused.body, QByteArray());
}

void DashboardServerTest::metricsWithoutAProviderAreNotFound()
{
    DashboardServer server([] { return QByteArray("{}"); }, anyPort());
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const Exchange result = exchange(served.port, {get("/metrics", served.port, served.token)});
    QCOMPARE(parseResponse(result.received).statusLine, QByteArray("HTTP/1.1 404 Not Found"));
}

void DashboardServerTest::outlivesAClientThatGivesUp()
{
    DashboardServer server([] { return QByteArray("{}"); }, anyPort());
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), served.port);
    QVERIFY(socket.waitForConnected(waitMs));
    socket.write("GET / HTTP/1.1\r\n");
    QVERIFY(socket.waitForBytesWritten(waitMs));
    socket.disconnectFromHost();
    // The server does not wait on it and still answers the next client.
    QCOMPARE(parseResponse(exchange(served.port, {get("/", served.port, served.token)}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
}

void DashboardServerTest::urlCarriesTheTokenOfItsFile()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    DashboardServer::Options options = anyPort();
    options.tokenFile = home.filePath(u"Velvora/dashboard-token"_qs);
    QByteArray token;
    {
        DashboardServer first([] { return QByteArray("{}"); }, options);
        const Served served = startAndWait(first);
        QVERIFY(served.port != 0);
        QCOMPARE(
            *first.url(),
            QUrl(
                u"http://127.0.0.1:%1/?token=%2"_qs.arg(served.port).arg(QString::fromLatin1(served.token))));
        QFile file(options.tokenFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), served.token + '\n');
        QCOMPARE(file.permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        token = served.token;
    }
    // The next run keeps the token, so an address the user kept still opens.
    DashboardServer second([] { return QByteArray("{\"again\":1}"); }, options);
    const Served served = startAndWait(second);
    QCOMPARE(served.token, token);
    QCOMPARE(parseResponse(exchange(served.port, {get("/api/stats", served.port, token)}).received).body,
             QByteArray("{\"again\":1}"));
}

void DashboardServerTest::serversWithoutAFileHaveTokensOfTheirOwn()
{
    DashboardServer one([] { return QByteArray("{}"); }, anyPort());
    DashboardServer other([] { return QByteArray("{}"); }, anyPort());
    const Served first = startAndWait(one);
    const Served second = startAndWait(other);
    QVERIFY(first.port != 0 && second.port != 0);
    QCOMPARE(first.token.size(), 64);
    QVERIFY(first.token != second.token);
    QCOMPARE(parseResponse(exchange(second.port, {get("/", second.port, first.token)}).received).statusLine,
             QByteArray("HTTP/1.1 403 Forbidden"));
}

void DashboardServerTest::assemblesHeadFromSegments()
{
    DashboardServer server([] { return QByteArray("{\"ok\":true}"); }, anyPort());
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(served.port);
    // The blank line itself is split between segments, and so is the token.
    const Exchange result =
        exchange(served.port, {"GE", "T /api/st", "ats?token=" + served.token.first(20),
                               served.token.sliced(20), " HTTP/1.1\r\n" + host + "\r", "\n\r", "\n"});
    QVERIFY(result.closedByServer);
    const Response response = parseResponse(result.received);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(response.body, QByteArray("{\"ok\":true}"));
}
void DashboardServerTest::headSizeLimit_data()
{
    QTest::addColumn<qsizetype>("headBytes"); // before the blank line
    QTest::addColumn<bool>("blankLine");
    QTest::addColumn<bool>("answered");
    QTest::newRow("64 KiB with its blank line") << qsizetype(65536) << true << true;
    QTest::newRow("one byte more") << qsizetype(65537) << true << false;
    QTest::newRow("no blank line within 64 KiB") << qsizetype(70000) << false << false;
}

void DashboardServerTest::headSizeLimit()
{
    QFETCH(qsizetype, headBytes);
    QFETCH(bool, blankLine);
    QFETCH(bool, answered);
    DashboardServer server([] { return QByteArray("{}"); }, anyPort());
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);
    QByteArray head = "GET /?token=" + served.token +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nX-Padding: ";
    head += QByteArray(headBytes - head.size(), 'a');
    if (blankLine)
        head += "\r\n\r\n";
    const Exchange result = exchange(port, {head});
    QVERIFY(result.closedByServer);
    QCOMPARE(parseResponse(result.received).statusLine == "HTTP/1.1 200 OK", answered);
    if (!answered)
        QCOMPARE(result.received, QByteArray());
}

void DashboardServerTest::bindsPreferredPortWhenFree()
{
    quint16 freePort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost)));
        freePort = probe.serverPort();
    }
    DashboardServer::Options options;
    options.port = freePort;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    QCOMPARE(served.port, freePort);
    QCOMPARE(*server.url(),
             QUrl(u"http://127.0.0.1:%1/?token=%2"_qs.arg(freePort).arg(QString::fromLatin1(served.token))));
}

void DashboardServerTest::fallsBackWhenPreferredPortTaken()
{
    // Whether this test or another program holds it, the preferred port is taken.
    QTcpServer holder;
    holder.listen(QHostAddress(QHostAddress::LocalHost), DashboardServer::preferredPort);

    DashboardServer server([] { return QByteArray("{}"); });
    ReadyLog ready;
    server.start(ready.callback());
    QTRY_COMPARE_WITH_TIMEOUT(ready.snapshot().size(), 1, waitMs);
    const QUrl url = ready.snapshot().first();
    QCOMPARE(server.url(), url);
    QCOMPARE(url.host(), u"127.0.0.1"_qs);
    QVERIFY(url.port() > 0);
    QVERIFY(url.port() != DashboardServer::preferredPort);
    const quint16 port = quint16(url.port());
    QCOMPARE(parseResponse(exchange(port, {get("/api/stats", port, tokenOf(url))}).received).body,
             QByteArray("{}"));
}

void DashboardServerTest::startReportsUrlAndStopForgetsIt()
{
    DashboardServer server([] { return QByteArray("{}"); }, anyPort());
    QVERIFY(!server.url());
    ReadyLog ready;
    server.start(ready.callback());
    server.start(ready.callback());
    // The second start finds the URL known and reports it at once; both see the same.
    QTRY_COMPARE_WITH_TIMEOUT(ready.snapshot().size(), 2, waitMs);
    QCOMPARE(ready.snapshot().at(0), ready.snapshot().at(1));
    const quint16 port = quint16(server.url()->port());
    const QByteArray token = tokenOf(*server.url());

    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!server.url(), waitMs);
    QVERIFY(!exchange(port, {get("/", port, token)}).connected);

    // Started again, it keeps its token.
    server.start(ready.callback());
    QTRY_COMPARE_WITH_TIMEOUT(ready.snapshot().size(), 3, waitMs);
    const quint16 again = quint16(server.url()->port());
    QCOMPARE(tokenOf(*server.url()), token);
    QCOMPARE(parseResponse(exchange(again, {get("/", again, token)}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
}

void DashboardServerTest::stopDropsPendingStatistics()
{
    // The provider runs while the request waits for its answer; stopping the
    // server there leaves a reply with no connection to go to.
    DashboardServer *serverPointer = nullptr;
    int calls = 0;
    DashboardServer server(
        [&] {
            ++calls;
            serverPointer->stop();
            return QByteArray("{\"late\":true}");
        },
        anyPort());
    serverPointer = &server;
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    const Exchange result = exchange(port, {get("/api/stats", port, served.token)});
    QCOMPARE(calls, 1);
    QVERIFY(result.closedByServer);
    QCOMPARE(result.received, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(!server.url(), waitMs);
}

void DashboardServerTest::statisticsComeFromTheServersThread()
{
    QThread *providerThread = nullptr;
    DashboardServer server(
        [&] {
            providerThread = QThread::currentThread();
            return QByteArray("{}");
        },
        anyPort());
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);
    exchange(port, {get("/api/stats", port, served.token)});
    QCOMPARE(providerThread, QThread::currentThread());
}

void DashboardServerTest::burstOfStatisticsRequestsIsAllAnswered()
{
    // Requests that wait together for the main thread may share a document;
    // none of them may go unanswered, and a later one gets a fresh one.
    int calls = 0;
    const auto document = [](int build) {
        QByteArray text("{\"build\":");
        text += QByteArray::number(build);
        text += '}';
        return text;
    };
    DashboardServer server([&] { return document(++calls); }, anyPort());
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    // Blocking socket calls do not run this thread's event loop, so the
    // requests pile up on the server's thread before any document is built.
    constexpr int burst = 8;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < burst; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(socket->waitForConnected(waitMs));
        socket->write(get("/api/stats", port, served.token));
        QVERIFY(socket->waitForBytesWritten(waitMs));
        sockets.push_back(std::move(socket));
    }
    for (const auto &socket : sockets) {
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT(
            (received += socket->readAll(), socket->state() == QAbstractSocket::UnconnectedState), waitMs);
        received += socket->readAll();
        const Response response = parseResponse(received);
        QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(response.body.startsWith("{\"build\":"));
    }
    QVERIFY(calls >= 1 && calls <= burst);

    const int before = calls;
    const Response later = parseResponse(exchange(port, {get("/api/stats", port, served.token)}).received);
    QCOMPARE(later.body, document(before + 1));
}

void DashboardServerTest::contentLengthCountsBytes()
{
    const QByteArray stats = u"{\"apps\":[{\"name\":\"Café ⚡ — 東京 🚀\"}]}"_qs.toUtf8();
    DashboardServer server([&] { return stats; }, anyPort());
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    const Response statsResponse =
        parseResponse(exchange(port, {get("/api/stats", port, served.token)}).received);
    QCOMPARE(statsResponse.header("Content-Length"), QByteArray::number(stats.size()));
    QCOMPARE(statsResponse.body, stats);

    const QByteArray page = DashboardServer::dashboardHTML();
    QVERIFY2(QString::fromUtf8(page).size() < page.size(), "the page has multi-byte characters");
    const Response pageResponse = parseResponse(exchange(port, {get("/", port, served.token)}).received);
    QCOMPARE(pageResponse.header("Content-Length"), QByteArray::number(page.size()));
    QCOMPARE(pageResponse.body, page);
}

void DashboardServerTest::closesSlowClient()
{
    DashboardServer::Options options = anyPort();
    options.headTimeoutMs = 300;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    QTcpSocket slow;
    slow.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(slow.waitForConnected(waitMs));
    slow.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, waitMs);
    QCOMPARE(slow.readAll(), QByteArray());
}

void DashboardServerTest::oldestIdleConnectionMakesRoom()
{
    DashboardServer::Options options = anyPort();
    options.maxConnections = 2;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    const auto openIdle = [&served](QTcpSocket &socket) {
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), served.port);
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write("GET /?token=" + served.token + " HTTP/1.1\r\n");
        QVERIFY(socket.waitForBytesWritten(waitMs));
    };
    QTcpSocket oldest;
    QTcpSocket younger;
    openIdle(oldest);
    QTest::qWait(100);
    openIdle(younger);
    QTest::qWait(100);

    const Exchange result = exchange(port, {get("/", port, served.token)});
    QCOMPARE(parseResponse(result.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE_WITH_TIMEOUT(oldest.state(), QAbstractSocket::UnconnectedState, waitMs);
    QCOMPARE(younger.state(), QAbstractSocket::ConnectedState);
    // The younger one can still finish its request.
    younger.write("Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(
        younger.bytesAvailable() > 0 || younger.state() != QAbstractSocket::ConnectedState, waitMs);
    QVERIFY(younger.readAll().startsWith("HTTP/1.1 200 OK"));
}

void DashboardServerTest::listensOnItsOwnThread()
{
    std::shared_ptr<QString> threadName = std::make_shared<QString>();
    QMutex mutex;
    DashboardServer server([] { return QByteArray("{}"); }, anyPort());
    server.start([&](const QUrl &) {
        QMutexLocker lock(&mutex);
        *threadName = QThread::currentThread()->objectName();
    });
    QTRY_VERIFY_WITH_TIMEOUT(server.url().has_value(), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&mutex);
            return *threadName;
        }(),
        u"velvora.dashboard"_qs, waitMs);
}

QTEST_GUILESS_MAIN(DashboardServerTest)
#include "tst_dashboardserver.moc"
