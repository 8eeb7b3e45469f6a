// SPDX-License-Identifier: MIT
#include "dashboard/dashboardroutes.h"
#include "dashboard/httpmessage.h"

#include <QTest>

// Checks the request side and the answer side of a local HTTP dashboard as plain functions: bytes,
// a port and a credential go in, and a route, a parsed value or the exact reply bytes come out,
// with no socket involved. Table functions fill rows of input and expected output, and the test of
// the same name runs once for every row. The parts are tested apart in the order a request would
// meet them: head parsing, reading of credentials, routing, then the response text and the page's
// content policy. Routing takes a credential that is already judged, so its rows pair targets and
// credentials freely. The types declared to the meta-type system here serve as columns in those
// tables.
Q_DECLARE_METATYPE(DashboardRoute)
Q_DECLARE_METATYPE(DashboardCredential)
Q_DECLARE_METATYPE(HttpResponse)

namespace {

// A token as the server makes them, and one that differs in its last digit only.
const QByteArray token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Put beside the real token in one row, this value shows which of two candidates was picked, and
// that the text was compared to its last digit.
const QByteArray nearMiss = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee";

// The lines every answer carries after its own.
const QByteArray safetyLines =
    "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
// Stands in the answers that are not the page. The page brings a policy of its own, which takes
// this line's place just before the safety lines.
const QByteArray plainPolicyLine = "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n";

} // namespace

// Qt Test finds the tests through the private slots: a slot ending in _data runs first and fills
// the table for the slot with the same name without that ending. Rename both together, or the test
// loses its rows. A slot without such a partner, like joinsCookieHeaders, runs once.
class DashboardRoutesTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesRequestHeads_data();
    void parsesRequestHeads();
    void routes_data();
    void routes();
    void onlyAGetOfThePageMayUseALaunchToken_data();
    void onlyAGetOfThePageMayUseALaunchToken();
    void readsCredentials_data();
    void readsCredentials();
    void joinsCookieHeaders();
    void responsesOnTheWire_data();
    void responsesOnTheWire();
    void pagePolicyNamesItsInlineBlocks_data();
    void pagePolicyNamesItsInlineBlocks();
};

void DashboardRoutesTest::parsesRequestHeads_data()
{
    QTest::addColumn<QByteArray>("head");
    // When this is false the test stops before it reads the four columns after it. Those rows
    // still fill them with empty arrays, because a row must give a value of the right type for
    // every column, in the order the columns were added.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("browser GET") << QByteArray("GET /api/stats?t=5 HTTP/1.1\r\nHost: 127.0.0.1:48321\r\n"
                                               "Accept: */*\r\nAuthorization: Bearer abc")
                                 << true << QByteArray("GET") << QByteArray("/api/stats?t=5")
                                 << QByteArray("127.0.0.1:48321") << QByteArray("Bearer abc");
    // Only the outer spaces of a value go: "  Bearer  t " becomes "Bearer  t", with the two inner
    // spaces kept. Splitting scheme from token is left to bearerToken.
    QTest::newRow("header names in any case, values trimmed")
        << QByteArray(
               "GET / HTTP/1.1\r\nUser-Agent: x\r\nhOsT:   localhost:9  \r\nAUTHORIZATION:  Bearer  t ")
        << true << QByteArray("GET") << QByteArray("/") << QByteArray("localhost:9")
        << QByteArray("Bearer  t");
    // A repeated Authorization is tolerated, unlike a repeated Host, and the later value is
    // dropped rather than joined to the first.
    QTest::newRow("first Authorization wins")
        << QByteArray("GET / HTTP/1.1\r\nAuthorization: Bearer 1\r\nHost: a:1\r\n"
                      "Authorization: Bearer 2")
        << true << QByteArray("GET") << QByteArray("/") << QByteArray("a:1") << QByteArray("Bearer 1");
    // Two Hosts name no one server: the request is refused whole, whichever comes first.
    QTest::newRow("Host twice") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:48321\r\nHost: evil.example")
                                << false << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    // Equal values do not excuse the repetition: the count of Host lines decides, not whether they
    // disagree.
    QTest::newRow("Host twice, the same value")
        << QByteArray("GET / HTTP/1.1\r\nHost: a:1\r\nHost: a:1") << false << QByteArray() << QByteArray()
        << QByteArray() << QByteArray();
    // The second name has a space before its colon. A parser that did not trim names would see a
    // single Host here and let the request through.
    QTest::newRow("Host twice, in other cases")
        << QByteArray("GET / HTTP/1.1\r\nhost: a:1\r\nX: y\r\nHOST : b:2") << false << QByteArray()
        << QByteArray() << QByteArray() << QByteArray();
    // An empty Host counts as seen. Detecting the repetition by asking whether the stored host is
    // still empty would miss this case.
    QTest::newRow("an empty Host, then another")
        << QByteArray("GET / HTTP/1.1\r\nHost:\r\nHost: a:1") << false << QByteArray() << QByteArray()
        << QByteArray() << QByteArray();
    // Names are matched whole, so neither line sets a field. A head without Host still parses,
    // with the host left empty; turning it away is the work of dashboardRoute, as its "no Host"
    // row shows.
    QTest::newRow("headers merely containing the names")
        << QByteArray("GET / HTTP/1.1\r\nX-Host: a:1\r\nProxy-Authorization: Bearer x") << true
        << QByteArray("GET") << QByteArray("/") << QByteArray() << QByteArray();
    QTest::newRow("repeated spaces are one separator")
        << QByteArray("GET   /x  HTTP/1.0") << true << QByteArray("GET") << QByteArray("/x") << QByteArray()
        << QByteArray();
    // The version is not demanded: a method and a target are enough to make a request.
    QTest::newRow("no version") << QByteArray("GET /") << true << QByteArray("GET") << QByteArray("/")
                                << QByteArray() << QByteArray();
    QTest::newRow("method alone") << QByteArray("GET\r\nHost: a:1") << false << QByteArray() << QByteArray()
                                  << QByteArray() << QByteArray();
    QTest::newRow("empty head") << QByteArray() << false << QByteArray() << QByteArray() << QByteArray()
                                << QByteArray();
    // Only spaces part the words of the first line, so this is one word, "GET\t/", and fails for
    // want of a target just as "method alone" does.
    QTest::newRow("tab is not a separator")
        << QByteArray("GET\t/") << false << QByteArray() << QByteArray() << QByteArray() << QByteArray();
}

void DashboardRoutesTest::parsesRequestHeads()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, valid);
    const std::optional<HttpRequest> request = parseRequestHead(head);
    QCOMPARE(request.has_value(), valid);
    // QCOMPARE leaves the function on a mismatch, so beyond this return the optional is known to
    // hold a request and may be dereferenced.
    if (!valid)
        return;
    // QTEST compares with the current row's value in the named column, which is why the expected
    // columns are not fetched into variables.
    QTEST(request->method, "method");
    QTEST(request->target, "target");
    QTEST(request->host, "host");
    QTEST(request->authorization, "authorization");
}

// Taken together the rows fix which refusal wins. A malformed target gives badRequest even without
// a credential, a wrong host or a missing credential gives forbidden, and only a request past
// these learns whether its path or its method was at fault. Moving a check in dashboardRoute
// changes what a stranger can find out.
void DashboardRoutesTest::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<DashboardCredential>("credential");
    QTest::addColumn<DashboardRoute>("route");
    // The port must equal the number that routes() passes to dashboardRoute, or the rows expecting
    // an allowed host would all turn into forbidden.
    const QByteArray local = "127.0.0.1:48321";
    const QByteArray get = "GET";
    const QByteArray post = "POST";
    const auto secret = DashboardCredential::secret;
    const auto session = DashboardCredential::session;
    const auto launch = DashboardCredential::launch;
    const auto none = DashboardCredential::none;
    QTest::newRow("root") << get << QByteArray("/") << local << session << DashboardRoute::page;
    QTest::newRow("root, opened by a launch token")
        << get << "/?token=" + token << local << launch << DashboardRoute::page;
    // The query is cut off before the path is compared, so "/index.html?x=1" is the page.
    QTest::newRow("index with query")
        << get << QByteArray("/index.html?x=1") << local << secret << DashboardRoute::page;
    QTest::newRow("stats") << get << QByteArray("/api/stats") << local << session << DashboardRoute::stats;
    QTest::newRow("stats with the secret")
        << get << QByteArray("/api/stats?t=5") << local << secret << DashboardRoute::stats;
    // Paths are matched exactly: no trailing slash is removed, and in the next row no letter case
    // is folded.
    QTest::newRow("stats, trailing slash")
        << get << QByteArray("/api/stats/") << local << session << DashboardRoute::notFound;
    QTest::newRow("path case matters")
        << get << QByteArray("/API/stats") << local << session << DashboardRoute::notFound;
    QTest::newRow("metrics") << get << QByteArray("/metrics") << local << secret << DashboardRoute::metrics;
    QTest::newRow("metrics, HEAD") << QByteArray("HEAD") << QByteArray("/metrics") << local << secret
                                   << DashboardRoute::metrics;
    QTest::newRow("metrics, trailing slash")
        << get << QByteArray("/metrics/") << local << secret << DashboardRoute::notFound;
    QTest::newRow("metrics, POST") << post << QByteArray("/metrics") << local << secret
                                   << DashboardRoute::methodNotAllowed;
    // Even the strongest credential does not make up for a foreign host name. This is the case of
    // DNS rebinding, where a browser reaches the local server under another site's name.
    QTest::newRow("metrics, rebound name")
        << get << QByteArray("/metrics") << QByteArray("evil.example:48321") << secret
        << DashboardRoute::forbidden;
    QTest::newRow("metrics without a credential")
        << get << QByteArray("/metrics") << local << none << DashboardRoute::forbidden;
    QTest::newRow("other path") << get << QByteArray("/favicon.ico") << local << session
                                << DashboardRoute::notFound;
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray("/") << local << session
                          << DashboardRoute::page;
    QTest::newRow("POST") << post << QByteArray("/api/stats") << local << session
                          << DashboardRoute::methodNotAllowed;
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << QByteArray("/") << local << session
                             << DashboardRoute::methodNotAllowed;
    // HTTP method names are case-sensitive, so "get" is an unknown method and not a GET.
    QTest::newRow("lower-case get") << QByteArray("get") << QByteArray("/") << local << session
                                    << DashboardRoute::methodNotAllowed;
    // A launch address is made for the holder of the secret alone, and only by POST.
    QTest::newRow("launch address") << post << QByteArray("/api/launch") << local << secret
                                    << DashboardRoute::launchAddress;
    // A wrong method here has its own route, apart from methodNotAllowed, because the answer must
    // name POST in its Allow line where the others name GET and HEAD.
    QTest::newRow("launch address, GET")
        << get << QByteArray("/api/launch") << local << secret << DashboardRoute::postOnly;
    QTest::newRow("launch address, HEAD")
        << QByteArray("HEAD") << QByteArray("/api/launch") << local << secret << DashboardRoute::postOnly;
    // A session may read the page and the statistics but not make further launch addresses; the
    // same holds for a launch token in the next row.
    QTest::newRow("launch address for a session")
        << post << QByteArray("/api/launch") << local << session << DashboardRoute::forbidden;
    QTest::newRow("launch address for a launch token")
        << post << "/api/launch?token=" + token << local << launch << DashboardRoute::forbidden;
    QTest::newRow("launch address without a credential")
        << post << QByteArray("/api/launch") << local << none << DashboardRoute::forbidden;
    QTest::newRow("launch address, rebound name")
        << post << QByteArray("/api/launch") << QByteArray("evil.example:48321") << secret
        << DashboardRoute::forbidden;
    // A target has to begin with a slash. This also shuts out the absolute form and the asterisk
    // form in the rows below, though HTTP knows both.
    QTest::newRow("target without slash")
        << get << QByteArray("index.html") << local << session << DashboardRoute::badRequest;
    QTest::newRow("absolute target") << get << QByteArray("http://127.0.0.1:48321/") << local << session
                                     << DashboardRoute::badRequest;
    // The one malformed target sent with no credential: it shows that the form of the target is
    // judged before the credential is.
    QTest::newRow("asterisk target") << QByteArray("OPTIONS") << QByteArray("*") << local << none
                                     << DashboardRoute::badRequest;
    QTest::newRow("localhost") << get << QByteArray("/api/stats") << QByteArray("localhost:48321") << session
                               << DashboardRoute::stats;
    // Host names are compared without regard to case, unlike paths and methods.
    QTest::newRow("localhost in capitals")
        << get << QByteArray("/") << QByteArray("LOCALHOST:48321") << session << DashboardRoute::page;
    QTest::newRow("rebound name") << get << QByteArray("/api/stats") << QByteArray("evil.example:48321")
                                  << session << DashboardRoute::forbidden;
    // The port is part of the comparison: 48322 is refused although the address is right, and so
    // is a host with no port at all.
    QTest::newRow("other port") << get << QByteArray("/api/stats") << QByteArray("127.0.0.1:48322") << session
                                << DashboardRoute::forbidden;
    QTest::newRow("no port") << get << QByteArray("/") << QByteArray("localhost") << session
                             << DashboardRoute::forbidden;
    QTest::newRow("no Host") << get << QByteArray("/") << QByteArray() << session
                             << DashboardRoute::forbidden;
    // Guards against comparing only the end of the host: "evil.localhost:48321" ends in an
    // accepted value.
    QTest::newRow("name ending in localhost") << get << QByteArray("/") << QByteArray("evil.localhost:48321")
                                              << session << DashboardRoute::forbidden;
    QTest::newRow("port with a suffix")
        << get << QByteArray("/") << QByteArray("127.0.0.1:483210") << session << DashboardRoute::forbidden;
    // Without a credential nothing is told apart: not the method, not the path.
    QTest::newRow("page without a credential")
        << get << QByteArray("/") << local << none << DashboardRoute::forbidden;
    // The target equals that of "root, opened by a launch token"; only the credential differs. The
    // route follows the judged credential and never the token text in the address.
    QTest::newRow("page with a token that opened nothing")
        << get << "/?token=" + token << local << none << DashboardRoute::forbidden;
    QTest::newRow("stats without a credential")
        << get << QByteArray("/api/stats") << local << none << DashboardRoute::forbidden;
    QTest::newRow("unknown path without a credential")
        << get << QByteArray("/nothing") << local << none << DashboardRoute::forbidden;
    QTest::newRow("POST without a credential")
        << post << QByteArray("/api/stats") << local << none << DashboardRoute::forbidden;
}

void DashboardRoutesTest::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QFETCH(DashboardCredential, credential);
    // The two members after the host stay empty, since the credential is handed over separately as
    // the third argument.
    QTEST(dashboardRoute(HttpRequest{method, target, host, {}, {}}, 48321, credential), "route");
}

void DashboardRoutesTest::onlyAGetOfThePageMayUseALaunchToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    // True where a launch token in the address may be put to use. The rows vary method, path and
    // host one after another, and a single wrong one is enough for false.
    QTest::addColumn<bool>("page");
    const QByteArray local = "127.0.0.1:48321";
    QTest::newRow("GET /") << QByteArray("GET") << "/?token=" + token << local << true;
    QTest::newRow("GET /index.html") << QByteArray("GET") << "/index.html?token=" + token << local << true;
    QTest::newRow("localhost") << QByteArray("GET") << "/?token=" + token << QByteArray("localhost:48321")
                               << true;
    // HEAD is routed to the page like GET, yet may not use a launch token, so requestsPage is
    // stricter here than dashboardRoute.
    QTest::newRow("HEAD") << QByteArray("HEAD") << "/?token=" + token << local << false;
    QTest::newRow("POST") << QByteArray("POST") << "/?token=" + token << local << false;
    QTest::newRow("statistics") << QByteArray("GET") << "/api/stats?token=" + token << local << false;
    QTest::newRow("metrics") << QByteArray("GET") << "/metrics?token=" + token << local << false;
    QTest::newRow("launch") << QByteArray("POST") << "/api/launch?token=" + token << local << false;
    QTest::newRow("rebound name") << QByteArray("GET") << "/?token=" + token
                                  << QByteArray("evil.example:48321") << false;
    QTest::newRow("other port") << QByteArray("GET") << "/?token=" + token << QByteArray("127.0.0.1:1")
                                << false;
}

void DashboardRoutesTest::onlyAGetOfThePageMayUseALaunchToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QTEST(requestsPage(HttpRequest{method, target, host, {}, {}}, 48321), "page");
}

void DashboardRoutesTest::readsCredentials_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("inQuery");     // "-" for none
    QTest::addColumn<QByteArray>("bearer");      // "-" for none
    QTest::addColumn<QByteArrayList>("cookies"); // the values of "velvora_session_48321"
    // Stands for an absent value, so that a missing token and an empty one stay apart in a column
    // that holds plain byte arrays.
    const QByteArray none = "-";
    QTest::newRow("nothing") << QByteArray("/") << QByteArray() << QByteArray() << none << none
                             << QByteArrayList();
    QTest::newRow("token in the query")
        << "/?token=" + token << QByteArray() << QByteArray() << token << none << QByteArrayList();
    QTest::newRow("among other parameters") << "/?a=1&token=" + token + "&b=2" << QByteArray() << QByteArray()
                                            << token << none << QByteArrayList();
    // %30 is the digit 0, the first character of token; sliced(1) supplies the other 63, so
    // decoding must give back the whole token.
    QTest::newRow("percent-encoded") << "/?token=%30" + token.sliced(1) << QByteArray() << QByteArray()
                                     << token << none << QByteArrayList();
    // The near miss comes first and is what is returned, even though a good token follows. The
    // reader does not go on looking for a better one.
    QTest::newRow("the first token parameter counts")
        << "/?token=" + nearMiss + "&token=" + token << QByteArray() << QByteArray() << nearMiss << none
        << QByteArrayList();
    QTest::newRow("another parameter's name ending in token")
        << "/?xtoken=" + token << QByteArray() << QByteArray() << none << none << QByteArrayList();
    QTest::newRow("in the path, not the query")
        << "/token=" + token << QByteArray() << QByteArray() << none << none << QByteArrayList();
    // A parameter with nothing after the equals sign is present and empty: the expected value is
    // an empty array, not "-".
    QTest::newRow("empty value") << QByteArray("/?token=") << QByteArray() << QByteArray() << QByteArray()
                                 << none << QByteArrayList();
    QTest::newRow("Bearer") << QByteArray("/") << "Bearer " + token << QByteArray() << none << token
                            << QByteArrayList();
    // The scheme matches in any case, and the spaces on both sides of the token are dropped.
    QTest::newRow("scheme in lower case, spaces around")
        << QByteArray("/") << "bearer  " + token + ' ' << QByteArray() << none << token << QByteArrayList();
    QTest::newRow("another scheme") << QByteArray("/") << "Basic " + token << QByteArray() << none << none
                                    << QByteArrayList();
    QTest::newRow("no scheme") << QByteArray("/") << token << QByteArray() << none << none
                               << QByteArrayList();
    QTest::newRow("session cookie") << QByteArray("/") << QByteArray() << "velvora_session_48321=" + token
                                    << none << none << QByteArrayList{token};
    // Spaces are trimmed around the name as well as the value, so " velvora_session_48321 = "
    // still matches.
    QTest::newRow("among other cookies, spaces around")
        << QByteArray("/") << QByteArray() << "a=1;  velvora_session_48321 = " + token + " ; b=2" << none
        << none << QByteArrayList{token};
    // Unlike the query, where the first value counts, cookies are returned in full. A browser can
    // send two of one name, set for different paths for instance, and a stale first one must not
    // hide the good one.
    QTest::newRow("twice, both kept in order")
        << QByteArray("/") << QByteArray()
        << "velvora_session_48321=" + nearMiss + "; velvora_session_48321=" + token << none << none
        << QByteArrayList{nearMiss, token};
    // Browsers do not keep cookies apart by port, so a server on 48322 shares its cookies with
    // this one. The port in the name tells them apart.
    QTest::newRow("another port's cookie")
        << QByteArray("/") << QByteArray() << "velvora_session_48322=" + token << none << none
        << QByteArrayList();
    QTest::newRow("a name that merely ends in it")
        << QByteArray("/") << QByteArray() << "xvelvora_session_48321=" + token << none << none
        << QByteArrayList();
}

void DashboardRoutesTest::readsCredentials()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, inQuery);
    QFETCH(QByteArray, bearer);
    QCOMPARE(queryToken(target).value_or("-"), inQuery);
    // A QByteArrayView owns no bytes, so it is copied into an array for the comparison while the
    // fetched header value is still in scope.
    const std::optional<QByteArrayView> presented = bearerToken(authorization);
    QCOMPARE(presented ? presented->toByteArray() : QByteArray("-"), bearer);
    QTEST(cookieValues(cookie, "velvora_session_48321"), "cookies");
}

void DashboardRoutesTest::joinsCookieHeaders()
{
    // Three Cookie lines in mixed case become one value joined by "; ". The empty third adds
    // nothing, not even a trailing separator. This head also ends in its blank line, which the
    // heads in the parsing table leave out; both forms parse.
    const std::optional<HttpRequest> request =
        parseRequestHead("GET / HTTP/1.1\r\nCookie: a=1\r\nHost: h:1\r\ncookie: b=2\r\nCookie:\r\n\r\n");
    QVERIFY(request);
    QCOMPARE(request->cookie, QByteArray("a=1; b=2"));
}

// Expected answers are written out byte for byte, so the order of the header lines and every CR LF
// count. A header added or moved in responseBytes has to be changed in these rows too.
void DashboardRoutesTest::responsesOnTheWire_data()
{
    QTest::addColumn<HttpResponse>("response");
    // False stands for the answer to a HEAD request.
    QTest::addColumn<bool>("withBody");
    // Content-Length counts bytes, not characters: in "<p>€</p>" the euro sign takes three bytes
    // in UTF-8, which gives 3 + 3 + 4 = 10.
    QTest::addColumn<QByteArray>("bytes");
    // The page is never kept: the address it came by may carry a launch token.
    QTest::newRow("page") << pageResponse("<p>€</p>", "default-src 'none'") << true
                          << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                             "Content-Length: 10\r\nConnection: close\r\nCache-Control: no-store\r\n"
                             "Content-Security-Policy: default-src 'none'\r\n" +
                                 safetyLines + "\r\n<p>€</p>";
    // Without the body the header lines stay as they were, Content-Length: 10 included, and the
    // answer ends at the blank line.
    QTest::newRow("page to HEAD") << pageResponse("<p>€</p>", "default-src 'none'") << false
                                  << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                     "Content-Length: 10\r\nConnection: close\r\nCache-Control: no-store\r\n"
                                     "Content-Security-Policy: default-src 'none'\r\n" +
                                         safetyLines + "\r\n";
    // The cookie text passes through unchanged, attributes and all, and its line goes between
    // Cache-Control and the policy. In the rows above, where no cookie is given, the line is
    // missing altogether rather than empty.
    QTest::newRow("page that starts a session")
        << pageResponse("<p/>", "default-src 'none'",
                        "velvora_session_1=ab; HttpOnly; SameSite=Strict; Path=/")
        << true
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Length: 4\r\nConnection: close\r\nCache-Control: no-store\r\n"
           "Set-Cookie: velvora_session_1=ab; HttpOnly; SameSite=Strict; Path=/\r\n"
           "Content-Security-Policy: default-src 'none'\r\n" +
               safetyLines + "\r\n<p/>";
    // The address is 28 bytes long and the answer adds a line feed, hence 29. It carries a token,
    // so it is marked no-store like the page.
    QTest::newRow("launch address")
        << launchAddressResponse("http://127.0.0.1:1/?token=ab") << true
        << "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 29\r\nConnection: close\r\nCache-Control: no-store\r\n" +
               plainPolicyLine + safetyLines + "\r\nhttp://127.0.0.1:1/?token=ab\n";
    QTest::newRow("stats") << statsResponse("{}") << true
                           << "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                              "Content-Length: 2\r\nConnection: close\r\nCache-Control: no-store\r\n" +
                                  plainPolicyLine + safetyLines + "\r\n{}";
    QTest::newRow("bad request") << refusalResponse(DashboardRoute::badRequest) << true
                                 << "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Length: 12\r\nConnection: close\r\n" +
                                        plainPolicyLine + safetyLines + "\r\nBad Request\n";
    // The length is taken from size() instead of being written as a number, because the text has
    // an ellipsis that is three bytes long in UTF-8. The row still compares the full text.
    const QByteArray forbidden =
        "Forbidden: this address was used already or has expired. Open the dashboard from Velvora's menu "
        "(Open Dashboard…), or print a new address with: velvora --dashboard-url\n"
        "Scripts send the token file's content as \"Authorization: Bearer\".\n";
    QTest::newRow("forbidden") << refusalResponse(DashboardRoute::forbidden) << true
                               << "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: " +
                                      QByteArray::number(forbidden.size()) + "\r\nConnection: close\r\n" +
                                      plainPolicyLine + safetyLines + "\r\n" + forbidden;
    // The 19 bytes are the 18 of the phrase and its line feed. The Allow line stands between
    // Connection and the policy.
    QTest::newRow("method not allowed")
        << refusalResponse(DashboardRoute::methodNotAllowed) << true
        << "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 19\r\nConnection: close\r\nAllow: GET, HEAD\r\n" +
               plainPolicyLine + safetyLines + "\r\nMethod Not Allowed\n";
    // Status and body are the same as for methodNotAllowed; only the Allow line tells the two
    // routes apart.
    QTest::newRow("launch address by another method")
        << refusalResponse(DashboardRoute::postOnly) << true
        << "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 19\r\nConnection: close\r\nAllow: POST\r\n" +
               plainPolicyLine + safetyLines + "\r\nMethod Not Allowed\n";
    QTest::newRow("not found") << refusalResponse(DashboardRoute::notFound) << true
                               << "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: 10\r\nConnection: close\r\n" +
                                      plainPolicyLine + safetyLines + "\r\nNot Found\n";
    // An empty body still gets a Content-Length: 0 line, and nothing follows the blank line.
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

// The browser runs an inline block only if the policy holds the hash of its exact content, without
// the tags. One byte hashed differently from what the browser sees would leave the page without
// its script or style.
void DashboardRoutesTest::pagePolicyNamesItsInlineBlocks_data()
{
    // The hashes were computed apart from this code: printf '%s' 'a{}' | openssl dgst -sha256 -binary |
    // base64
    const QByteArray styleA = "'sha256-X1RutGBrXCt9KkSaXMK7tHftWiRscFHOhxsS8tv8hBk='";       // a{}
    const QByteArray styleB = "'sha256-7yqHVAesot11p6HczDsgKRipvI5UPgs97z80zNXlans='";       // b{}
    const QByteArray scriptCall = "'sha256-D6IGS8VMvCoyaR/l0h9tERrBTATY01CoPS7l6xDv0kI='";   // x()
    const QByteArray scriptLines = "'sha256-bbqdgNXDrCk/GUfBRX6ol4aeu1VgRQlf+z8GsU2i9/A='";  // \na\n
    const QByteArray scriptQuoted = "'sha256-o+AE4EvVUQ6WRdr2Pv0TykNy+KuKxuvFYJzit128sAc='"; // '<style>'
    // The stated return type makes the lambda hand back a finished QByteArray, whatever type the
    // chain of + has. Only the script and style sources vary; the other directives are the same
    // for every page.
    const auto policy = [](const QByteArray &scripts, const QByteArray &styles) -> QByteArray {
        return "default-src 'none'; script-src " + scripts + "; style-src " + styles +
               "; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
    };
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("policy");
    QTest::newRow("one of each") << QByteArray("<html><style>a{}</style><body><script>x()</script></html>")
                                 << policy(scriptCall, styleA);
    // The blocks a, b, a give two hashes in order of first appearance, so a repeated block is
    // listed once. The media attribute does not keep the tag from being found, nor does it enter
    // the hash.
    QTest::newRow("two styles, one repeated, attributes on the tags")
        << QByteArray(
               "<style media=\"all\">a{}</style><style>b{}</style><style>a{}</style><script>x()</script>")
        << policy(scriptCall, styleA + ' ' + styleB);
    // HTML parsing turns CR LF into a single LF before the browser hashes a block, so the content
    // to hash is "\na\n" and not the bytes as sent.
    QTest::newRow("CR LF read as the browser reads it")
        << QByteArray("<script>\r\na\r\n</script>") << policy(scriptLines, "'none'");
    // The <style> inside the script is text, not a tag. The script is hashed with it, and the
    // style source stays 'none'. Looking for styles and scripts independently would find a false
    // block here.
    QTest::newRow("markup inside a script is the script's")
        << QByteArray("<script>'<style>'</script>") << policy(scriptQuoted, "'none'");
    // With no block of a kind its source is 'none', never an empty list.
    QTest::newRow("nothing inline") << QByteArray("<p>hello</p>") << policy("'none'", "'none'");
}

void DashboardRoutesTest::pagePolicyNamesItsInlineBlocks()
{
    QFETCH(QByteArray, html);
    QTEST(pageContentSecurityPolicy(html), "policy");
}

// Makes a main function without an application object, which is enough since the tests call plain
// functions and wait for no events. The moc file is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(DashboardRoutesTest)
#include "tst_dashboardroutes.moc"
