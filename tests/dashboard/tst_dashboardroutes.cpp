#include "dashboard/dashboardroutes.h"
#include "dashboard/httpmessage.h"

#include <QTest>

Q_DECLARE_METATYPE(DashboardRoute)
Q_DECLARE_METATYPE(HttpResponse)

class DashboardRoutesTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesRequestHeads_data();
    void parsesRequestHeads();
    void routes_data();
    void routes();
    void responsesOnTheWire_data();
    void responsesOnTheWire();
};

void DashboardRoutesTest::parsesRequestHeads_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("browser GET") << QByteArray("GET /api/stats?t=5 HTTP/1.1\r\nHost: 127.0.0.1:48321\r\n"
                                               "Accept: */*")
                                 << true << QByteArray("GET") << QByteArray("/api/stats?t=5")
                                 << QByteArray("127.0.0.1:48321");
    QTest::newRow("header name in any case, value trimmed")
        << QByteArray("GET / HTTP/1.1\r\nUser-Agent: x\r\nhOsT:   localhost:9  ") << true << QByteArray("GET")
        << QByteArray("/") << QByteArray("localhost:9");
    QTest::newRow("first Host wins") << QByteArray("GET / HTTP/1.1\r\nHost: a:1\r\nHost: b:2") << true
                                     << QByteArray("GET") << QByteArray("/") << QByteArray("a:1");
    QTest::newRow("a header merely containing host") << QByteArray("GET / HTTP/1.1\r\nX-Host: a:1") << true
                                                     << QByteArray("GET") << QByteArray("/") << QByteArray();
    QTest::newRow("repeated spaces are one separator")
        << QByteArray("GET   /x  HTTP/1.0") << true << QByteArray("GET") << QByteArray("/x") << QByteArray();
    QTest::newRow("no version") << QByteArray("GET /") << true << QByteArray("GET") << QByteArray("/")
                                << QByteArray();
    QTest::newRow("method alone") << QByteArray("GET\r\nHost: a:1") << false << QByteArray() << QByteArray()
                                  << QByteArray();
    QTest::newRow("empty head") << QByteArray() << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("tab is not a separator")
        << QByteArray("GET\t/") << false << QByteArray() << QByteArray() << QByteArray();
}

void DashboardRoutesTest::parsesRequestHeads()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, valid);
    const std::optional<HttpRequest> request = parseRequestHead(head);
    QCOMPARE(request.has_value(), valid);
    if (!valid)
        return;
    QTEST(request->method, "method");
    QTEST(request->target, "target");
    QTEST(request->host, "host");
}

void DashboardRoutesTest::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<DashboardRoute>("route");
    const QByteArray local = "127.0.0.1:48321";
    QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << local << DashboardRoute::page;
    QTest::newRow("index") << QByteArray("GET") << QByteArray("/index.html") << local << DashboardRoute::page;
    QTest::newRow("index with query")
        << QByteArray("GET") << QByteArray("/index.html?x=1") << local << DashboardRoute::page;
    QTest::newRow("root with query") << QByteArray("GET") << QByteArray("/?a=b?c") << local
                                     << DashboardRoute::page;
    QTest::newRow("stats") << QByteArray("GET") << QByteArray("/api/stats") << local << DashboardRoute::stats;
    QTest::newRow("stats with query")
        << QByteArray("GET") << QByteArray("/api/stats?t=5") << local << DashboardRoute::stats;
    QTest::newRow("stats, trailing slash")
        << QByteArray("GET") << QByteArray("/api/stats/") << local << DashboardRoute::notFound;
    QTest::newRow("path case matters")
        << QByteArray("GET") << QByteArray("/API/stats") << local << DashboardRoute::notFound;
    QTest::newRow("other path") << QByteArray("GET") << QByteArray("/favicon.ico") << local
                                << DashboardRoute::notFound;
    QTest::newRow("query only") << QByteArray("GET") << QByteArray("/?") << local << DashboardRoute::page;
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/api/stats") << local
                          << DashboardRoute::refused;
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray("/") << local << DashboardRoute::refused;
    QTest::newRow("lower-case get") << QByteArray("get") << QByteArray("/") << local
                                    << DashboardRoute::refused;
    QTest::newRow("target without slash")
        << QByteArray("GET") << QByteArray("index.html") << local << DashboardRoute::refused;
    QTest::newRow("absolute target") << QByteArray("GET") << QByteArray("http://127.0.0.1:48321/") << local
                                     << DashboardRoute::refused;
    QTest::newRow("localhost") << QByteArray("GET") << QByteArray("/api/stats")
                               << QByteArray("localhost:48321") << DashboardRoute::stats;
    QTest::newRow("localhost in capitals")
        << QByteArray("GET") << QByteArray("/") << QByteArray("LOCALHOST:48321") << DashboardRoute::page;
    QTest::newRow("rebound name") << QByteArray("GET") << QByteArray("/api/stats")
                                  << QByteArray("evil.example:48321") << DashboardRoute::refused;
    QTest::newRow("other port") << QByteArray("GET") << QByteArray("/api/stats")
                                << QByteArray("127.0.0.1:48322") << DashboardRoute::refused;
    QTest::newRow("no port") << QByteArray("GET") << QByteArray("/") << QByteArray("localhost")
                             << DashboardRoute::refused;
    QTest::newRow("no Host") << QByteArray("GET") << QByteArray("/") << QByteArray()
                             << DashboardRoute::refused;
    QTest::newRow("name ending in localhost")
        << QByteArray("GET") << QByteArray("/") << QByteArray("evil.localhost:48321")
        << DashboardRoute::refused;
    QTest::newRow("port with a suffix")
        << QByteArray("GET") << QByteArray("/") << QByteArray("127.0.0.1:483210") << DashboardRoute::refused;
}

void DashboardRoutesTest::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QTEST(dashboardRoute(HttpRequest{method, target, host}, 48321), "route");
}

void DashboardRoutesTest::responsesOnTheWire_data()
{
    QTest::addColumn<HttpResponse>("response");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("page") << pageResponse("<p>€</p>")
                          << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                        "Content-Length: 10\r\nConnection: close\r\n\r\n<p>€</p>");
    QTest::newRow("stats") << statsResponse("{}")
                           << QByteArray(
                                  "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                                  "Content-Length: 2\r\nConnection: close\r\nCache-Control: no-store\r\n"
                                  "\r\n{}");
    QTest::newRow("not found") << notFoundResponse()
                               << QByteArray(
                                      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                      "Content-Length: 10\r\nConnection: close\r\n\r\nNot Found\n");
    QTest::newRow("empty body") << statsResponse({})
                                << QByteArray(
                                       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n"
                                       "Cache-Control: no-store\r\n\r\n");
}

void DashboardRoutesTest::responsesOnTheWire()
{
    QFETCH(HttpResponse, response);
    QTEST(responseBytes(response), "bytes");
}

QTEST_APPLESS_MAIN(DashboardRoutesTest)
#include "tst_dashboardroutes.moc"
