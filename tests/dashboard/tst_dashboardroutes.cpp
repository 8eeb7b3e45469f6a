// SPDX-License-Identifier: MIT
#include "dashboard/dashboardroutes.h"
#include "dashboard/httpmessage.h"

#include <QTest>

Q_DECLARE_METATYPE(DashboardRoute)
Q_DECLARE_METATYPE(HttpResponse)

namespace {

// A token as the server makes them, and one that differs in its last digit only.
const QByteArray token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const QByteArray nearMiss = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee";

// The lines every answer carries after its own.
const QByteArray safetyLines =
    "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
const QByteArray plainPolicyLine = "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n";

} // namespace

class DashboardRoutesTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesRequestHeads_data();
    void parsesRequestHeads();
    void routes_data();
    void routes();
    void checksToken_data();
    void checksToken();
    void responsesOnTheWire_data();
    void responsesOnTheWire();
    void pagePolicyNamesItsInlineBlocks_data();
    void pagePolicyNamesItsInlineBlocks();
};

void DashboardRoutesTest::parsesRequestHeads_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("browser GET") << QByteArray("GET /api/stats?t=5 HTTP/1.1\r\nHost: 127.0.0.1:48321\r\n"
                                               "Accept: */*\r\nAuthorization: Bearer abc")
                                 << true << QByteArray("GET") << QByteArray("/api/stats?t=5")
                                 << QByteArray("127.0.0.1:48321") << QByteArray("Bearer abc");
    QTest::newRow("header names in any case, values trimmed")
        << QByteArray(
               "GET / HTTP/1.1\r\nUser-Agent: x\r\nhOsT:   localhost:9  \r\nAUTHORIZATION:  Bearer  t ")
        << true << QByteArray("GET") << QByteArray("/") << QByteArray("localhost:9")
        << QByteArray("Bearer  t");
    QTest::newRow("first of each header wins")
        << QByteArray("GET / HTTP/1.1\r\nAuthorization: Bearer 1\r\nHost: a:1\r\nHost: b:2\r\n"
                      "Authorization: Bearer 2")
        << true << QByteArray("GET") << QByteArray("/") << QByteArray("a:1") << QByteArray("Bearer 1");
    QTest::newRow("an empty first Host still wins")
        << QByteArray("GET / HTTP/1.1\r\nHost:\r\nHost: a:1") << true << QByteArray("GET") << QByteArray("/")
        << QByteArray() << QByteArray();
    QTest::newRow("headers merely containing the names")
        << QByteArray("GET / HTTP/1.1\r\nX-Host: a:1\r\nProxy-Authorization: Bearer x") << true
        << QByteArray("GET") << QByteArray("/") << QByteArray() << QByteArray();
    QTest::newRow("repeated spaces are one separator")
        << QByteArray("GET   /x  HTTP/1.0") << true << QByteArray("GET") << QByteArray("/x") << QByteArray()
        << QByteArray();
    QTest::newRow("no version") << QByteArray("GET /") << true << QByteArray("GET") << QByteArray("/")
                                << QByteArray() << QByteArray();
    QTest::newRow("method alone") << QByteArray("GET\r\nHost: a:1") << false << QByteArray() << QByteArray()
                                  << QByteArray() << QByteArray();
    QTest::newRow("empty head") << QByteArray() << false << QByteArray() << QByteArray() << QByteArray()
                                << QByteArray();
    QTest::newRow("tab is not a separator")
        << QByteArray("GET\t/") << false << QByteArray() << QByteArray() << QByteArray() << QByteArray();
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
    QTEST(request->authorization, "authorization");
}

void DashboardRoutesTest::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<DashboardRoute>("route");
    const QByteArray local = "127.0.0.1:48321";
    const QByteArray withToken = "token=" + token;
    const QByteArray get = "GET";
    QTest::newRow("root") << get << "/?" + withToken << local << DashboardRoute::page;
    QTest::newRow("index with query")
        << get << "/index.html?x=1&" + withToken << local << DashboardRoute::page;
    QTest::newRow("stats") << get << "/api/stats?" + withToken << local << DashboardRoute::stats;
    QTest::newRow("stats, trailing slash")
        << get << "/api/stats/?" + withToken << local << DashboardRoute::notFound;
    QTest::newRow("path case matters")
        << get << "/API/stats?" + withToken << local << DashboardRoute::notFound;
    QTest::newRow("metrics") << get << "/metrics?" + withToken << local << DashboardRoute::metrics;
    QTest::newRow("metrics, HEAD") << QByteArray("HEAD") << "/metrics?" + withToken << local
                                   << DashboardRoute::metrics;
    QTest::newRow("metrics, trailing slash")
        << get << "/metrics/?" + withToken << local << DashboardRoute::notFound;
    QTest::newRow("metrics, POST") << QByteArray("POST") << "/metrics?" + withToken << local
                                   << DashboardRoute::methodNotAllowed;
    QTest::newRow("metrics, rebound name")
        << get << "/metrics?" + withToken << QByteArray("evil.example:48321") << DashboardRoute::forbidden;
    QTest::newRow("metrics without token")
        << get << QByteArray("/metrics") << local << DashboardRoute::forbidden;
    QTest::newRow("other path") << get << "/favicon.ico?" + withToken << local << DashboardRoute::notFound;
    QTest::newRow("HEAD") << QByteArray("HEAD") << "/?" + withToken << local << DashboardRoute::page;
    QTest::newRow("POST") << QByteArray("POST") << "/api/stats?" + withToken << local
                          << DashboardRoute::methodNotAllowed;
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << "/?" + withToken << local
                             << DashboardRoute::methodNotAllowed;
    QTest::newRow("lower-case get") << QByteArray("get") << "/?" + withToken << local
                                    << DashboardRoute::methodNotAllowed;
    QTest::newRow("target without slash")
        << get << "index.html?" + withToken << local << DashboardRoute::badRequest;
    QTest::newRow("absolute target") << get << "http://127.0.0.1:48321/?" + withToken << local
                                     << DashboardRoute::badRequest;
    QTest::newRow("asterisk target") << QByteArray("OPTIONS") << QByteArray("*") << local
                                     << DashboardRoute::badRequest;
    QTest::newRow("localhost") << get << "/api/stats?" + withToken << QByteArray("localhost:48321")
                               << DashboardRoute::stats;
    QTest::newRow("localhost in capitals")
        << get << "/?" + withToken << QByteArray("LOCALHOST:48321") << DashboardRoute::page;
    QTest::newRow("rebound name") << get << "/api/stats?" + withToken << QByteArray("evil.example:48321")
                                  << DashboardRoute::forbidden;
    QTest::newRow("other port") << get << "/api/stats?" + withToken << QByteArray("127.0.0.1:48322")
                                << DashboardRoute::forbidden;
    QTest::newRow("no port") << get << "/?" + withToken << QByteArray("localhost")
                             << DashboardRoute::forbidden;
    QTest::newRow("no Host") << get << "/?" + withToken << QByteArray() << DashboardRoute::forbidden;
    QTest::newRow("name ending in localhost")
        << get << "/?" + withToken << QByteArray("evil.localhost:48321") << DashboardRoute::forbidden;
    QTest::newRow("port with a suffix")
        << get << "/?" + withToken << QByteArray("127.0.0.1:483210") << DashboardRoute::forbidden;
    // Without the token nothing is told apart: not the method, not the path.
    QTest::newRow("page without token") << get << QByteArray("/") << local << DashboardRoute::forbidden;
    QTest::newRow("stats without token")
        << get << QByteArray("/api/stats") << local << DashboardRoute::forbidden;
    QTest::newRow("unknown path without token")
        << get << QByteArray("/nothing") << local << DashboardRoute::forbidden;
    QTest::newRow("POST without token")
        << QByteArray("POST") << QByteArray("/api/stats") << local << DashboardRoute::forbidden;
}

void DashboardRoutesTest::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QTEST(dashboardRoute(HttpRequest{method, target, host, {}}, 48321, token), "route");
}

void DashboardRoutesTest::checksToken_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("serverToken");
    QTest::addColumn<bool>("presents");
    QTest::newRow("no token") << QByteArray("/api/stats") << QByteArray() << token << false;
    QTest::newRow("right token in the query") << "/api/stats?token=" + token << QByteArray() << token << true;
    QTest::newRow("right token as Bearer") << QByteArray("/api/stats") << "Bearer " + token << token << true;
    QTest::newRow("wrong token in the query")
        << "/api/stats?token=" + nearMiss << QByteArray() << token << false;
    QTest::newRow("wrong token as Bearer")
        << QByteArray("/api/stats") << "Bearer " + nearMiss << token << false;
    QTest::newRow("one digit short") << "/?token=" + token.chopped(1) << QByteArray() << token << false;
    QTest::newRow("one digit more") << QByteArray("/") << "Bearer " + token + '0' << token << false;
    QTest::newRow("the token twice over") << "/?token=" + token + token << QByteArray() << token << false;
    QTest::newRow("in capitals") << "/?token=" + token.toUpper() << QByteArray() << token << false;
    QTest::newRow("empty value") << QByteArray("/?token=") << QByteArray("Bearer ") << token << false;
    QTest::newRow("among other parameters")
        << "/?a=1&token=" + token + "&b=2" << QByteArray() << token << true;
    QTest::newRow("percent-encoded") << "/?token=%30" + token.sliced(1) << QByteArray() << token << true;
    QTest::newRow("the first token parameter counts")
        << "/?token=" + nearMiss + "&token=" + token << QByteArray() << token << false;
    QTest::newRow("another parameter's name ending in token")
        << "/?xtoken=" + token << QByteArray() << token << false;
    QTest::newRow("in the path, not the query") << "/token=" + token << QByteArray() << token << false;
    QTest::newRow("scheme in lower case") << QByteArray("/") << "bearer " + token << token << true;
    QTest::newRow("another scheme") << QByteArray("/") << "Basic " + token << token << false;
    QTest::newRow("no scheme") << QByteArray("/") << token << token << false;
    QTest::newRow("right header, wrong query") << "/?token=" + nearMiss << "Bearer " + token << token << true;
    QTest::newRow("a server without a token admits no one")
        << QByteArray("/?token=") << QByteArray("Bearer ") << QByteArray() << false;
}

void DashboardRoutesTest::checksToken()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, serverToken);
    QFETCH(bool, presents);
    const HttpRequest request{"GET", target, "127.0.0.1:48321", authorization};
    QCOMPARE(presentsToken(request, serverToken), presents);
    // The check is the same on every path.
    QCOMPARE(dashboardRoute(request, 48321, serverToken) == DashboardRoute::forbidden, !presents);
}

void DashboardRoutesTest::responsesOnTheWire_data()
{
    QTest::addColumn<HttpResponse>("response");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("page") << pageResponse("<p>€</p>", "default-src 'none'") << true
                          << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                             "Content-Length: 10\r\nConnection: close\r\n"
                             "Content-Security-Policy: default-src 'none'\r\n" +
                                 safetyLines + "\r\n<p>€</p>";
    QTest::newRow("page to HEAD") << pageResponse("<p>€</p>", "default-src 'none'") << false
                                  << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                     "Content-Length: 10\r\nConnection: close\r\n"
                                     "Content-Security-Policy: default-src 'none'\r\n" +
                                         safetyLines + "\r\n";
    QTest::newRow("stats") << statsResponse("{}") << true
                           << "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                              "Content-Length: 2\r\nConnection: close\r\nCache-Control: no-store\r\n" +
                                  plainPolicyLine + safetyLines + "\r\n{}";
    QTest::newRow("bad request") << refusalResponse(DashboardRoute::badRequest) << true
                                 << "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Length: 12\r\nConnection: close\r\n" +
                                        plainPolicyLine + safetyLines + "\r\nBad Request\n";
    QTest::newRow("forbidden") << refusalResponse(DashboardRoute::forbidden) << true
                               << "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: 50\r\nConnection: close\r\n" +
                                      plainPolicyLine + safetyLines +
                                      "\r\nForbidden: open the dashboard from Velvora's menu\n";
    QTest::newRow("method not allowed")
        << refusalResponse(DashboardRoute::methodNotAllowed) << true
        << "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 19\r\nConnection: close\r\nAllow: GET, HEAD\r\n" +
               plainPolicyLine + safetyLines + "\r\nMethod Not Allowed\n";
    QTest::newRow("not found") << refusalResponse(DashboardRoute::notFound) << true
                               << "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: 10\r\nConnection: close\r\n" +
                                      plainPolicyLine + safetyLines + "\r\nNot Found\n";
    QTest::newRow("empty body") << statsResponse({}) << true
                                << "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n" +
                                       plainPolicyLine + safetyLines + "\r\n";
}

void DashboardRoutesTest::responsesOnTheWire()
{
    QFETCH(HttpResponse, response);
    QFETCH(bool, withBody);
    QTEST(responseBytes(response, withBody), "bytes");
}

void DashboardRoutesTest::pagePolicyNamesItsInlineBlocks_data()
{
    // The hashes were computed apart from this code: printf '%s' 'a{}' | openssl dgst -sha256 -binary |
    // base64
    const QByteArray styleA = "'sha256-X1RutGBrXCt9KkSaXMK7tHftWiRscFHOhxsS8tv8hBk='";       // a{}
    const QByteArray styleB = "'sha256-7yqHVAesot11p6HczDsgKRipvI5UPgs97z80zNXlans='";       // b{}
    const QByteArray scriptCall = "'sha256-D6IGS8VMvCoyaR/l0h9tERrBTATY01CoPS7l6xDv0kI='";   // x()
    const QByteArray scriptLines = "'sha256-bbqdgNXDrCk/GUfBRX6ol4aeu1VgRQlf+z8GsU2i9/A='";  // \na\n
    const QByteArray scriptQuoted = "'sha256-o+AE4EvVUQ6WRdr2Pv0TykNy+KuKxuvFYJzit128sAc='"; // '<style>'
    const auto policy = [](const QByteArray &scripts, const QByteArray &styles) -> QByteArray {
        return "default-src 'none'; script-src " + scripts + "; style-src " + styles +
               "; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
    };
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("policy");
    QTest::newRow("one of each") << QByteArray("<html><style>a{}</style><body><script>x()</script></html>")
                                 << policy(scriptCall, styleA);
    QTest::newRow("two styles, one repeated, attributes on the tags")
        << QByteArray(
               "<style media=\"all\">a{}</style><style>b{}</style><style>a{}</style><script>x()</script>")
        << policy(scriptCall, styleA + ' ' + styleB);
    QTest::newRow("CR LF read as the browser reads it")
        << QByteArray("<script>\r\na\r\n</script>") << policy(scriptLines, "'none'");
    QTest::newRow("markup inside a script is the script's")
        << QByteArray("<script>'<style>'</script>") << policy(scriptQuoted, "'none'");
    QTest::newRow("nothing inline") << QByteArray("<p>hello</p>") << policy("'none'", "'none'");
}

void DashboardRoutesTest::pagePolicyNamesItsInlineBlocks()
{
    QFETCH(QByteArray, html);
    QTEST(pageContentSecurityPolicy(html), "policy");
}

QTEST_APPLESS_MAIN(DashboardRoutesTest)
#include "tst_dashboardroutes.moc"
