#include "dashboard/dashboardserver.h"

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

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

QByteArray get(const QByteArray &target, quint16 port, const QByteArray &host = {})
{
    const QByteArray hostValue = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
    return "GET " + target + " HTTP/1.1\r\nHost: " + hostValue + "\r\nAccept: */*\r\n\r\n";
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

quint16 startAndWait(DashboardServer &server)
{
    server.start();
    if (!QTest::qWaitFor([&] { return server.url().has_value(); }, waitMs))
        return 0;
    return quint16(server.url()->port());
}

} // namespace

class DashboardServerTest : public QObject
{
    Q_OBJECT

private slots:
    void servesRoutes_data();
    void servesRoutes();
    void closesWithoutResponse_data();
    void closesWithoutResponse();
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
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("cacheControl");
    QTest::addColumn<QByteArray>("body");
    const QByteArray page = DashboardServer::dashboardHTML();
    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray json = "application/json; charset=utf-8";
    const QByteArray stats = R"({"live":{"perHour":2}})";
    QTest::newRow("root") << QByteArray("/") << QByteArray("HTTP/1.1 200 OK") << html << QByteArray() << page;
    QTest::newRow("index with query")
        << QByteArray("/index.html?x=1") << QByteArray("HTTP/1.1 200 OK") << html << QByteArray() << page;
    QTest::newRow("stats with query") << QByteArray("/api/stats?t=5") << QByteArray("HTTP/1.1 200 OK") << json
                                      << QByteArray("no-store") << stats;
    QTest::newRow("unknown path") << QByteArray("/api/other") << QByteArray("HTTP/1.1 404 Not Found")
                                  << QByteArray("text/plain; charset=utf-8") << QByteArray()
                                  << QByteArray("Not Found\n");
}

void DashboardServerTest::servesRoutes()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, cacheControl);
    QFETCH(QByteArray, body);
    DashboardServer server([] { return QByteArray(R"({"live":{"perHour":2}})"); }, anyPort());
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);

    const Exchange result = exchange(port, {get(target, port)});
    QVERIFY(result.closedByServer);
    const Response response = parseResponse(result.received);
    QCOMPARE(response.statusLine, status);
    QCOMPARE(response.header("Content-Type"), contentType);
    QCOMPARE(response.header("Connection"), QByteArray("close"));
    QCOMPARE(response.header("Cache-Control"), cacheControl);
    QCOMPARE(response.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(response.body, body);
}

void DashboardServerTest::closesWithoutResponse_data()
{
    QTest::addColumn<QByteArray>("head"); // PORT stands for the server's port
    QTest::newRow("POST") << QByteArray("POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                        "Content-Length: 2\r\n\r\n{}");
    QTest::newRow("target without slash")
        << QByteArray("GET api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n");
    QTest::newRow("request line of one piece") << QByteArray("GET\r\nHost: 127.0.0.1:PORT\r\n\r\n");
    QTest::newRow("blank head") << QByteArray("\r\n\r\n");
    QTest::newRow("rebound host name")
        << QByteArray("GET /api/stats HTTP/1.1\r\nHost: attacker.example:PORT\r\n\r\n");
    QTest::newRow("no Host") << QByteArray("GET /api/stats HTTP/1.0\r\n\r\n");
    QTest::newRow("peer closes before the blank line") << QByteArray("GET / HTTP/1.1\r\n");
}

void DashboardServerTest::closesWithoutResponse()
{
    QFETCH(QByteArray, head);
    std::atomic<int> statsCalls = 0;
    DashboardServer server(
        [&] {
            ++statsCalls;
            return QByteArray("{}");
        },
        anyPort());
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);
    head.replace("PORT", QByteArray::number(port));

    if (!head.contains("\r\n\r\n")) {
        // The client gives up half-way: the server must not wait on it.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write(head);
        QVERIFY(socket.waitForBytesWritten(waitMs));
        socket.disconnectFromHost();
        // The server still answers the next client.
        QVERIFY(
            parseResponse(exchange(port, {get("/", port)}).received).statusLine.startsWith("HTTP/1.1 200"));
        return;
    }
    const Exchange result = exchange(port, {head});
    QVERIFY(result.connected);
    QVERIFY(result.closedByServer);
    QCOMPARE(result.received, QByteArray());
    QCOMPARE(statsCalls.load(), 0);
}

void DashboardServerTest::assemblesHeadFromSegments()
{
    DashboardServer server([] { return QByteArray("{\"ok\":true}"); }, anyPort());
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port);
    // The blank line itself is split between segments.
    const Exchange result =
        exchange(port, {"GE", "T /api/st", "ats HTTP/1.1\r\n" + host + "\r", "\n\r", "\n"});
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
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);
    QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nX-Padding: ";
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
    QCOMPARE(startAndWait(server), freePort);
    QCOMPARE(*server.url(), QUrl(u"http://127.0.0.1:"_qs + QString::number(freePort) + u'/'));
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
    QCOMPARE(parseResponse(exchange(port, {get("/api/stats", port)}).received).body, QByteArray("{}"));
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

    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!server.url(), waitMs);
    QVERIFY(!exchange(port, {get("/", port)}).connected);

    server.start(ready.callback());
    QTRY_COMPARE_WITH_TIMEOUT(ready.snapshot().size(), 3, waitMs);
    const quint16 again = quint16(server.url()->port());
    QCOMPARE(parseResponse(exchange(again, {get("/", again)}).received).statusLine,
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
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);

    const Exchange result = exchange(port, {get("/api/stats", port)});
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
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);
    exchange(port, {get("/api/stats", port)});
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
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);

    // Blocking socket calls do not run this thread's event loop, so the
    // requests pile up on the server's thread before any document is built.
    constexpr int burst = 8;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < burst; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(socket->waitForConnected(waitMs));
        socket->write(get("/api/stats", port));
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
    const Response later = parseResponse(exchange(port, {get("/api/stats", port)}).received);
    QCOMPARE(later.body, document(before + 1));
}

void DashboardServerTest::contentLengthCountsBytes()
{
    const QByteArray stats = u"{\"apps\":[{\"name\":\"Café ⚡ — 東京 🚀\"}]}"_qs.toUtf8();
    DashboardServer server([&] { return stats; }, anyPort());
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);

    const Response statsResponse = parseResponse(exchange(port, {get("/api/stats", port)}).received);
    QCOMPARE(statsResponse.header("Content-Length"), QByteArray::number(stats.size()));
    QCOMPARE(statsResponse.body, stats);

    const QByteArray page = DashboardServer::dashboardHTML();
    QVERIFY2(QString::fromUtf8(page).size() < page.size(), "the page has multi-byte characters");
    const Response pageResponse = parseResponse(exchange(port, {get("/", port)}).received);
    QCOMPARE(pageResponse.header("Content-Length"), QByteArray::number(page.size()));
    QCOMPARE(pageResponse.body, page);
}

void DashboardServerTest::closesSlowClient()
{
    DashboardServer::Options options = anyPort();
    options.headTimeoutMs = 300;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const quint16 port = startAndWait(server);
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
    const quint16 port = startAndWait(server);
    QVERIFY(port != 0);

    const auto openIdle = [port](QTcpSocket &socket) {
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write("GET / HTTP/1.1\r\n");
        QVERIFY(socket.waitForBytesWritten(waitMs));
    };
    QTcpSocket oldest;
    QTcpSocket younger;
    openIdle(oldest);
    QTest::qWait(100);
    openIdle(younger);
    QTest::qWait(100);

    const Exchange result = exchange(port, {get("/", port)});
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
