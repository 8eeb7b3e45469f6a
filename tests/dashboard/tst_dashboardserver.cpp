// SPDX-License-Identifier: MIT
#include "dashboard/dashboardroutes.h"
#include "dashboard/dashboardserver.h"
#include "dashboard/dashboardtoken.h"
#include "platform/clock.h"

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

// Exercises a DashboardServer over real loopback TCP: a test starts it on a free port, gets a
// session cookie by opening a launch address, sends raw HTTP bytes and checks the parsed answer.
// startAndWait() does the start and first page load that many tests build on, exchange() carries
// the bytes, and parseResponse() splits them for comparison. The server listens on its own thread
// but asks for statistics on the test's thread, so a test waiting for them must keep its event
// loop running. This limit, in milliseconds, bounds each single wait, not a whole test.
constexpr int waitMs = 5000;

// What a client saw on one connection, read until the server closed it.
struct Exchange
{
    // While this is false nothing was sent, and the other two fields keep their defaults.
    bool connected = false;
    // Stays false when a wait ran out first, so a test that needs the close must check it before
    // trusting the bytes.
    bool closedByServer = false;
    // Raw bytes, head and body together, for parseResponse() to split.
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
    // A refused connection is a result here, not a test failure: startReportsUrlAndStopForgetsIt
    // expects one once the server has stopped.
    result.connected = socket.state() == QAbstractSocket::ConnectedState;
    if (!result.connected)
        return result;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        socket.write(pieces.at(i));
        // Waiting for an empty write buffer before the pause keeps the next piece from being
        // appended to this one. qWaitFor also runs the event loop, which the socket needs to send
        // at all.
        if (!QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, waitMs))
            return result;
        // The pause gives the server time to read a piece on its own. After the last piece there
        // is nothing to separate.
        if (i + 1 < pieces.size())
            QTest::qWait(40);
    }
    // The event loop runs during this wait, and that is what lets the statistics provider, called
    // on this thread, produce its document. A blocking waitForReadyRead() here would leave such a
    // request unanswered.
    result.closedByServer = QTest::qWaitFor(
        [&] {
            // Collecting on every poll keeps the bytes in arrival order, and reading before the
            // state check means the close does not end the loop with data unread.
            result.received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        waitMs);
    // Picks up whatever is still buffered once the wait has ended, including a wait that timed
    // out.
    result.received += socket.readAll();
    return result;
}

// A request of the page's own: to target, with the session cookie the page was given.
QByteArray get(const QByteArray &target, quint16 port, const QByteArray &cookie)
{
    // The Host value has to name the server's own address and port, since a request without a
    // matching Host is refused before its cookie counts. The cookie is the whole name=value pair,
    // as cookieFrom() returns it.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nAccept: */*\r\nCookie: " + cookie + "\r\n\r\n";
}

// A script's request: to target, with the token file's secret.
QByteArray scriptGet(const QByteArray &target, quint16 port, const QByteArray &secret,
                     const QByteArray &method = "GET")
{
    // The method is a parameter because /api/launch takes POST, while the other script requests
    // here are GETs.
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nAuthorization: Bearer " + secret + "\r\n\r\n";
}

// A browser opening an address, as the menu hands it over.
QByteArray open(const QUrl &address)
{
    return "GET " + address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(address.port()) + "\r\nAccept: */*\r\n\r\n";
}

// The token in the address the server reports.
QByteArray tokenOf(const QUrl &url)
{
    // Gives an empty array when the address has no token item.
    return QUrlQuery(url).queryItemValue(u"token"_qs).toLatin1();
}

// An answer split into its parts. A default one, with an empty status line, stands for bytes that
// held no complete head, so a status comparison fails plainly instead of reading past the data.
struct Response
{
    QByteArray statusLine;
    QList<QByteArray> headerLines;
    QByteArray body;
    // Finds the first line that starts with the name, matched with its exact case, and cuts off
    // name, colon and space. "Allow: POST" asked for "Allow" drops 5 + 2 bytes and gives "POST". A
    // missing header gives an empty array, which the tests use to check that a header was not
    // sent.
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

// Splits at the first blank line. The body is everything after it, not cut to Content-Length, so
// surplus bytes show up in the comparisons.
Response parseResponse(const QByteArray &bytes)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return {};
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    QList<QByteArray> lines = bytes.first(headEnd).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    Response response;
    // Taking the status line out leaves only header lines in the list. split() returns at least
    // one piece, so there is something to take even from an empty head.
    response.statusLine = lines.takeFirst();
    response.headerLines = lines;
    // The 4 skips the blank line's own bytes, CR LF CR LF.
    response.body = bytes.sliced(headEnd + 4);
    return response;
}

// The URLs that onReady reported, from the server's thread.
struct ReadyLog
{
    // Guards urls, which the callback appends to on the server's thread while the test reads on
    // its own.
    QMutex mutex;
    QList<QUrl> urls;
    DashboardServer::ReadyCallback callback()
    {
        return [this](const QUrl &url) {
            QMutexLocker lock(&mutex);
            urls << url;
        };
    }
    // Returns a copy taken under the lock, so the test can index and compare it while the server
    // adds more.
    QList<QUrl> snapshot()
    {
        QMutexLocker lock(&mutex);
        return urls;
    }
};

// A clock the test moves while the server's thread reads it.
class SharedManualClock final : public Clock
{
public:
    // Both readings come from one counter and so move together: at the start uptime() is 1000, and
    // after advance(59) it is 1059 while now() has grown by the same 59.
    Instant now() const override { return 1'765'000'000.0 + m_uptime.load(); }
    double uptime() const override { return m_uptime.load(); }
    // The load and the store are two separate steps, which loses no update as long as a single
    // thread advances the clock. Here that is the test's thread.
    void advance(double seconds) { m_uptime.store(m_uptime.load() + seconds); }

private:
    // Atomic because the server's thread may read it at the moment the test moves it.
    std::atomic<double> m_uptime = 1000;
};

// Any free port, and a token file of the test's own, so that the test can
// act as a script that holds the secret.
DashboardServer::Options anyPort()
{
    // Static, so the folder outlasts the server of each test and is removed when the program ends.
    static QTemporaryDir folder;
    static int files = 0;
    DashboardServer::Options options;
    options.port = 0;
    // The counter gives each call its own file, dashboard-token-1, then dashboard-token-2, so two
    // servers in one test do not share a secret.
    options.tokenFile = folder.filePath(u"dashboard-token-%1"_qs.arg(++files));
    return options;
}

// What startAndWait() hands back. A default one means failure, so callers check the port before
// they use the cookie.
struct Served
{
    quint16 port = 0;  // 0: the server did not start
    QByteArray cookie; // "velvora_session_PORT=...": a page opened through a launch address
};

// The Cookie header a browser sends back after this answer's Set-Cookie.
QByteArray cookieFrom(const Response &response)
{
    // Keeps the name=value pair before the first semicolon: "a=1; HttpOnly" gives "a=1". Without
    // the header indexOf() returns -1, and qMax turns that into a length of 0, so the result is
    // empty.
    const QByteArray setCookie = response.header("Set-Cookie");
    return setCookie.first(qMax<qsizetype>(0, setCookie.indexOf(';')));
}

// Starts the server and opens its page once, as the menu does.
Served startAndWait(DashboardServer &server)
{
    // start() returns before the port is known. url() gets its value once the server listens, so
    // it is polled.
    server.start();
    if (!QTest::qWaitFor([&] { return server.url().has_value(); }, waitMs))
        return {};
    const quint16 port = quint16(server.url()->port());
    // This spends one launch address and leaves an open session. It asks only for the page, so a
    // test's statistics provider has not been called yet when this returns.
    const Response page = parseResponse(exchange(port, {open(*server.launchUrl())}).received);
    return {port, cookieFrom(page)};
}

// Reads the file anew on each call, so after DashboardToken::replace() it returns the new secret.
// The "none" fallback makes a missing file show up as a refused request or a failed comparison.
QByteArray secretIn(const DashboardServer::Options &options)
{
    return DashboardToken::load(options.tokenFile).value_or(QByteArray("none"));
}

// What every answer of this server carries, whatever it answers.
bool hasSafetyHeaders(const Response &response)
{
    // Only the start of the policy is compared, because the rest differs: the page's policy goes
    // on with the hashes of its script and style, the others do not.
    return response.header("X-Content-Type-Options") == "nosniff" &&
           response.header("X-Frame-Options") == "DENY" &&
           response.header("Referrer-Policy") == "no-referrer" &&
           response.header("Content-Security-Policy").startsWith("default-src 'none'; ");
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the one it is named after. Each test builds its own server, and each row gets a fresh one,
// so no test relies on what another left behind.
class DashboardServerTest : public QObject
{
    Q_OBJECT

private slots:
    void servesRoutes_data();
    void servesRoutes();
    void refusesWithAStatus_data();
    void refusesWithAStatus();
    void aLaunchAddressOpensThePageOnce();
    void aLaunchAddressExpiresWithinAMinute();
    void scriptsAskForLaunchAddresses();
    void aNewSecretTakesOverWithoutARestart();
    void answersHeadWithoutBody();
    void metricsWithoutAProviderAreNotFound();
    void outlivesAClientThatGivesUp();
    void keepsItsSecretInItsFile();
    void sessionsOpenTheirOwnServerOnly();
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

// Each row is one request with the answer it must get. The expected stats and metrics texts repeat
// what the providers in servesRoutes() return, so a change to one side needs the same change to
// the other.
void DashboardServerTest::servesRoutes_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("asScript"); // the token file's secret as Bearer instead of the page's cookie
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("cacheControl");
    QTest::addColumn<QByteArray>("body");
    const QByteArray page = DashboardServer::dashboardHTML();
    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray json = "application/json; charset=utf-8";
    const QByteArray stats = R"({"live":{"perHour":2}})";
    const QByteArray ok = "HTTP/1.1 200 OK";
    QTest::newRow("root") << QByteArray("/") << false << ok << html << QByteArray("no-store") << page;
    // The query plays no part in choosing the route: /index.html?x=1 gives the same page as /.
    QTest::newRow("index with query")
        << QByteArray("/index.html?x=1") << false << ok << html << QByteArray("no-store") << page;
    QTest::newRow("stats with query")
        << QByteArray("/api/stats?t=5") << false << ok << json << QByteArray("no-store") << stats;
    QTest::newRow("stats, secret as Bearer")
        << QByteArray("/api/stats") << true << ok << json << QByteArray("no-store") << stats;
    const QByteArray metrics =
        "# HELP velvora_proxy_up x\n# TYPE velvora_proxy_up gauge\nvelvora_proxy_up 1\n";
    const QByteArray exposition = "text/plain; version=0.0.4; charset=utf-8";
    QTest::newRow("metrics, secret as Bearer")
        << QByteArray("/metrics") << true << ok << exposition << QByteArray("no-store") << metrics;
    QTest::newRow("metrics, the page's session")
        << QByteArray("/metrics?x=1") << false << ok << exposition << QByteArray("no-store") << metrics;
    // Sent with a good session, so the path alone decides and the answer is 404, not 403. The
    // empty cache column means that no Cache-Control header is sent.
    QTest::newRow("unknown path") << QByteArray("/api/other") << false << QByteArray("HTTP/1.1 404 Not Found")
                                  << QByteArray("text/plain; charset=utf-8") << QByteArray()
                                  << QByteArray("Not Found\n");
}

void DashboardServerTest::servesRoutes()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, asScript);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, cacheControl);
    QFETCH(QByteArray, body);
    DashboardServer::Options options = anyPort();
    // The /metrics route exists only with this provider set. metricsWithoutAProviderAreNotFound
    // covers the case without it.
    options.metricsProvider = [] {
        return QByteArray("# HELP velvora_proxy_up x\n# TYPE velvora_proxy_up gauge\nvelvora_proxy_up 1\n");
    };
    DashboardServer server([] { return QByteArray(R"({"live":{"perHour":2}})"); }, options);
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);

    // Both ways in are tried with the same checks: the secret as a Bearer header, or the session
    // cookie that startAndWait() obtained.
    const QByteArray request = asScript ? scriptGet(target, served.port, secretIn(options))
                                        : get(target, served.port, served.cookie);
    const Exchange result = exchange(served.port, {request});
    QVERIFY(result.closedByServer);
    const Response response = parseResponse(result.received);
    QCOMPARE(response.statusLine, status);
    QCOMPARE(response.header("Content-Type"), contentType);
    // One request per connection: exchange() relies on this close to know that the answer is
    // complete.
    QCOMPARE(response.header("Connection"), QByteArray("close"));
    QCOMPARE(response.header("Cache-Control"), cacheControl);
    QCOMPARE(response.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(response.body, body);
    // A page that has its session gets no other.
    QCOMPARE(response.header("Set-Cookie"), QByteArray());
    // On failure the message shows the received head. The status comparison above has already
    // failed if there was no blank line, so the index is not -1 here.
    QVERIFY2(hasSafetyHeaders(response),
             result.received.first(result.received.indexOf("\r\n\r\n")).constData());
    const QByteArray policy = response.header("Content-Security-Policy");
    if (contentType == "text/html; charset=utf-8") {
        // The page runs its own inline script and style, named by hash, and nothing else.
        QCOMPARE(policy, pageContentSecurityPolicy(body));
        // Script and style must both be allowed by hash, so an edit to either in the page has to
        // change the header with it.
        QVERIFY(policy.contains("script-src 'sha256-") && policy.contains("style-src 'sha256-"));
        QVERIFY(policy.contains("frame-ancestors 'none'") && policy.contains("connect-src 'self'"));
        QVERIFY(!policy.contains("unsafe"));
    } else {
        // Plain text and JSON have nothing to run or load, so their policy carries no exceptions.
        QCOMPARE(policy, QByteArray("default-src 'none'; frame-ancestors 'none'"));
    }
}

void DashboardServerTest::refusesWithAStatus_data()
{
    // PORT stands for the server's port, COOKIE for a page's session cookie, SECRET for the token file's
    // secret.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("status");
    // The expected Allow header, filled only for the 405 rows. Empty means that the header must be
    // absent.
    QTest::addColumn<QByteArray>("allow");
    const QByteArray badRequest = "HTTP/1.1 400 Bad Request";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
    const QByteArray notAllowed = "HTTP/1.1 405 Method Not Allowed";
    // The cookie is good, so the method alone is what gets this refused.
    QTest::newRow("POST") << QByteArray(
                                 "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nCookie: COOKIE\r\n"
                                 "Content-Length: 2\r\n\r\n{}")
                          << notAllowed << QByteArray("GET, HEAD");
    QTest::newRow("DELETE") << QByteArray("DELETE / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                          "Authorization: Bearer SECRET\r\n\r\n")
                            << notAllowed << QByteArray("GET, HEAD");
    // The launch path turns the methods round: it takes POST only, and Allow says so, where the
    // other paths offer GET and HEAD.
    QTest::newRow("GET of the launch path")
        << QByteArray(
               "GET /api/launch HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer SECRET\r\n\r\n")
        << notAllowed << QByteArray("POST");
    // A session may read the page and its data but cannot make further launch addresses. That
    // takes the token file's secret.
    QTest::newRow("a launch address asked for by a page's session")
        << QByteArray("POST /api/launch HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nCookie: COOKIE\r\n\r\n")
        << forbidden << QByteArray();
    QTest::newRow("target without slash")
        << QByteArray("GET api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nCookie: COOKIE\r\n\r\n")
        << badRequest << QByteArray();
    QTest::newRow("request line of one piece")
        << QByteArray("GET\r\nHost: 127.0.0.1:PORT\r\n\r\n") << badRequest << QByteArray();
    // The head is empty here, so there is not even a request line to split.
    QTest::newRow("blank head") << QByteArray("\r\n\r\n") << badRequest << QByteArray();
    // Two Hosts: refused whole, even when the first is ours and the credential good.
    QTest::newRow("Host twice, ours first")
        << QByteArray("GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nHost: evil.example:PORT\r\n"
                      "Cookie: COOKIE\r\n\r\n")
        << badRequest << QByteArray();
    QTest::newRow("Host twice, ours second")
        << QByteArray("GET /api/stats HTTP/1.1\r\nHost: evil.example:PORT\r\nHost: 127.0.0.1:PORT\r\n"
                      "Authorization: Bearer SECRET\r\n\r\n")
        << badRequest << QByteArray();
    // The second name is in lower case. Header names are matched without regard to case, so this
    // still counts as two Hosts.
    QTest::newRow("Host twice, both ours")
        << QByteArray(
               "GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nhost: 127.0.0.1:PORT\r\nCookie: COOKIE\r\n\r\n")
        << badRequest << QByteArray();
    // The port is right and the session is good, so only the host name can cause the refusal.
    QTest::newRow("rebound host name")
        << QByteArray("GET /api/stats HTTP/1.1\r\nHost: attacker.example:PORT\r\nCookie: COOKIE\r\n\r\n")
        << forbidden << QByteArray();
    // HTTP/1.0 permits a request without Host, so this one is well formed. It gets 403 rather than
    // the 400 of a malformed head.
    QTest::newRow("no Host") << QByteArray("GET /api/stats HTTP/1.0\r\nCookie: COOKIE\r\n\r\n") << forbidden
                             << QByteArray();
    QTest::newRow("no credential") << QByteArray("GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n")
                                   << forbidden << QByteArray();
    QTest::newRow("page without credential")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << forbidden << QByteArray();
    // The long-lived secret in an address would sit in the browser's command
    // line and history again: an old bookmark is refused like any other.
    QTest::newRow("the secret in the page's address")
        << QByteArray("GET /?token=SECRET HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << forbidden
        << QByteArray();
    QTest::newRow("the secret in the statistics' address")
        << QByteArray("GET /api/stats?token=SECRET HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << forbidden
        << QByteArray();
    // Only the session's value is filled in here, not the name=value pair, so the row tests a real
    // session value in the wrong place.
    QTest::newRow("the session cookie as a token")
        << QByteArray("GET /?token=COOKIE HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n") << forbidden
        << QByteArray();
    // SECRET0 becomes the real secret with a 0 after it, which fails only if the whole value is
    // compared and not just its beginning.
    QTest::newRow("wrong Bearer secret")
        << QByteArray(
               "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer SECRET0\r\n\r\n")
        << forbidden << QByteArray();
    QTest::newRow("the session as Bearer")
        << QByteArray(
               "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer COOKIE\r\n\r\n")
        << forbidden << QByteArray();
}

// Fills the placeholders into the row's head, sends it, and checks that the refusal is complete:
// status, headers, a readable body without the secret, no new session, and no call to the
// statistics provider.
void DashboardServerTest::refusesWithAStatus()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, allow);
    std::atomic<int> statsCalls = 0;
    const DashboardServer::Options options = anyPort();
    DashboardServer server(
        [&] {
            ++statsCalls;
            return QByteArray("{}");
        },
        options);
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const QByteArray secret = secretIn(options);
    // The part after the equals sign. With no equals sign indexOf() gives -1, the offset becomes 0
    // and the whole value is kept.
    const QByteArray session = served.cookie.sliced(served.cookie.indexOf('=') + 1);
    // The order matters: the two longer patterns must go before plain COOKIE. Otherwise
    // token=COOKIE would turn into token= followed by the cookie's name and value, and the row
    // would test a malformed token instead of a real session value.
    head.replace("PORT", QByteArray::number(served.port))
        .replace("SECRET", secret)
        .replace("token=COOKIE", QByteArray("token=" + session))
        .replace("Bearer COOKIE", QByteArray("Bearer " + session))
        .replace("COOKIE", served.cookie);

    const Exchange result = exchange(served.port, {head});
    QVERIFY(result.connected);
    QVERIFY(result.closedByServer);
    const Response response = parseResponse(result.received);
    QCOMPARE(response.statusLine, status);
    QCOMPARE(response.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(response.header("Content-Length"), QByteArray::number(response.body.size()));
    QVERIFY(!response.body.isEmpty());
    QVERIFY(!response.body.contains(secret));
    QCOMPARE(response.header("Set-Cookie"), QByteArray());
    QVERIFY(hasSafetyHeaders(response));
    QCOMPARE(response.header("Allow"), allow);
    // A person who meets this answer in a browser needs a way on, so the text has to name the
    // command that gives a fresh address.
    if (status == "HTTP/1.1 403 Forbidden")
        QVERIFY2(response.body.contains("velvora --dashboard-url"), response.body.constData());
    // startAndWait() did not ask for statistics, so the count starts at 0 and has to stay there: a
    // refusal is decided before the provider is asked.
    QCOMPARE(statsCalls.load(), 0);
}

// Follows one launch address through its life: issued, opened, exchanged for a session cookie and
// then refused, while the session goes on working.
void DashboardServerTest::aLaunchAddressOpensThePageOnce()
{
    const DashboardServer::Options options = anyPort();
    DashboardServer server([] { return QByteArray("{\"ok\":1}"); }, options);
    server.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.url().has_value(), waitMs);
    const quint16 port = quint16(server.url()->port());
    // The address the server reports opens nothing by itself.
    QCOMPARE(*server.url(), QUrl(u"http://127.0.0.1:%1/"_qs.arg(port)));
    // No token and no cookie are sent, so the plain address is refused.
    QCOMPARE(parseResponse(exchange(port, {open(*server.url())}).received).statusLine,
             QByteArray("HTTP/1.1 403 Forbidden"));

    const QUrl launch = *server.launchUrl();
    const QByteArray launchToken = tokenOf(launch);
    QCOMPARE(launch,
             QUrl(u"http://127.0.0.1:%1/?token=%2"_qs.arg(port).arg(QString::fromLatin1(launchToken))));
    QVERIFY(DashboardToken::isWellFormed(launchToken));
    QVERIFY(launchToken != secretIn(options));
    // Each call issues a different token. It does not cancel the earlier one either, as the page
    // is opened below with the first.
    QVERIFY(tokenOf(*server.launchUrl()) != launchToken);

    const Response page = parseResponse(exchange(port, {open(launch)}).received);
    QCOMPARE(page.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(page.body, DashboardServer::dashboardHTML());
    QCOMPARE(page.header("Cache-Control"), QByteArray("no-store"));
    const QByteArray setCookie = page.header("Set-Cookie");
    QVERIFY2(QRegularExpression(
                 u"^velvora_session_%1=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/$"_qs.arg(port))
                 .match(QString::fromLatin1(setCookie))
                 .hasMatch(),
             setCookie.constData());
    // The session is a value of its own, so reading the cookie reveals neither the spent token nor
    // the long-lived secret.
    QVERIFY(!setCookie.contains(launchToken) && !setCookie.contains(secretIn(options)));

    // Used once, the address is refused; the session it started reads on.
    const Response again = parseResponse(exchange(port, {open(launch)}).received);
    QCOMPARE(again.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(again.header("Set-Cookie"), QByteArray());
    QVERIFY(!again.body.contains("<html"));
    // The cookie comes from the first answer, since the refused one carried none.
    const Response stats =
        parseResponse(exchange(port, {get("/api/stats", port, cookieFrom(page))}).received);
    QCOMPARE(stats.body, QByteArray("{\"ok\":1}"));
    // So does the page itself, reloaded at the address without the token.
    QCOMPARE(parseResponse(exchange(port, {get("/", port, cookieFrom(page))}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
}

void DashboardServerTest::aLaunchAddressExpiresWithinAMinute()
{
    // Declared before the server, so it is destroyed after it and the server's thread does not
    // read a clock that is gone.
    SharedManualClock clock;
    DashboardServer::Options options = anyPort();
    options.clock = &clock;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    server.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.url().has_value(), waitMs);
    const quint16 port = quint16(server.url()->port());
    // Both addresses are issued at uptime 1000, so each can test one side of the limit. One
    // address could not, because opening it uses it up.
    const QUrl early = *server.launchUrl();
    const QUrl late = *server.launchUrl();
    // Uptime is now 1059, an age of 59 seconds, and the address still opens.
    clock.advance(59);
    QCOMPARE(parseResponse(exchange(port, {open(early)}).received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    // Uptime 1060 makes the second address exactly 60 seconds old, which is already too old: the
    // limit itself is excluded.
    clock.advance(1);
    QCOMPARE(parseResponse(exchange(port, {open(late)}).received).statusLine,
             QByteArray("HTTP/1.1 403 Forbidden"));
}

// Checks the way for a script to get a launch address: a POST with the secret is answered with an
// address that works like one from launchUrl(), once.
void DashboardServerTest::scriptsAskForLaunchAddresses()
{
    const DashboardServer::Options options = anyPort();
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const Exchange asked =
        exchange(served.port, {scriptGet("/api/launch", served.port, secretIn(options), "POST")});
    const Response answer = parseResponse(asked.received);
    QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(answer.header("Cache-Control"), QByteArray("no-store"));
    QVERIFY(hasSafetyHeaders(answer));
    // The body is the address and one line feed, nothing else, so a script can use the output as
    // it is.
    QVERIFY2(QRegularExpression(u"^http://127\\.0\\.0\\.1:%1/\\?token=[0-9a-f]{64}\n$"_qs.arg(served.port))
                 .match(QString::fromLatin1(answer.body))
                 .hasMatch(),
             answer.body.constData());
    QVERIFY(!answer.body.contains(secretIn(options)));
    // The trailing line feed is trimmed off so that it does not become part of the token.
    const QUrl launch(QString::fromLatin1(answer.body.trimmed()));
    QCOMPARE(parseResponse(exchange(served.port, {open(launch)}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(parseResponse(exchange(served.port, {open(launch)}).received).statusLine,
             QByteArray("HTTP/1.1 403 Forbidden"));
}

// Replaces the token file under a running server and checks that everything derived from the old
// secret ends with it: the Bearer secret, the open session and the launch address not yet used.
void DashboardServerTest::aNewSecretTakesOverWithoutARestart()
{
    const DashboardServer::Options options = anyPort();
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const QByteArray old = secretIn(options);
    // Issued under the old secret and kept back, to be tried after the change.
    const QUrl unused = *server.launchUrl();
    // Every call opens a new connection, so each request is judged by the secret in force at that
    // moment.
    const auto status = [&](const QByteArray &request) {
        return parseResponse(exchange(served.port, {request}).received).statusLine;
    };
    QCOMPARE(status(scriptGet("/api/stats", served.port, old)), QByteArray("HTTP/1.1 200 OK"));

    // Only the file changes. The server is told nothing, so it has to notice the new secret by
    // itself before the next request.
    QVERIFY(DashboardToken::replace(options.tokenFile));
    const QByteArray renewed = secretIn(options);
    QVERIFY(renewed != old);
    QCOMPARE(status(scriptGet("/api/stats", served.port, old)), QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(status(scriptGet("/api/stats", served.port, renewed)), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(status(get("/api/stats", served.port, served.cookie)), QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(status(open(unused)), QByteArray("HTTP/1.1 403 Forbidden"));
    // An address issued after the change belongs to the new secret and opens the page, so the
    // server needs no restart to be usable again.
    QCOMPARE(status(open(*server.launchUrl())), QByteArray("HTTP/1.1 200 OK"));
}

void DashboardServerTest::answersHeadWithoutBody()
{
    DashboardServer server([] { return QByteArray("{\"a\":1}"); }, anyPort());
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const QByteArray port = QByteArray::number(served.port);
    const Exchange page = exchange(served.port, {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                 "\r\nCookie: " + served.cookie + "\r\n\r\n"});
    const Response pageHead = parseResponse(page.received);
    QCOMPARE(pageHead.statusLine, QByteArray("HTTP/1.1 200 OK"));
    // The length is the one a GET would report, although no body follows.
    QCOMPARE(pageHead.header("Content-Length"), QByteArray::number(DashboardServer::dashboardHTML().size()));
    QVERIFY(hasSafetyHeaders(pageHead));
    QCOMPARE(pageHead.body, QByteArray());

    const Response refused = parseResponse(
        exchange(served.port, {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"}).received);
    QCOMPARE(refused.statusLine, QByteArray("HTTP/1.1 403 Forbidden"));
    // A refused HEAD also announces the length of the text that it leaves out.
    QVERIFY(refused.header("Content-Length").toInt() > 0);
    QCOMPARE(refused.body, QByteArray());

    // A HEAD does not use up a launch address: the GET after it still opens the page.
    const QUrl launch = *server.launchUrl();
    QByteArray head = open(launch);
    // Replaces the three letters of GET and leaves the rest of the request as it is, token
    // included.
    head.replace(0, 3, "HEAD");
    QCOMPARE(parseResponse(exchange(served.port, {head}).received).statusLine,
             QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(parseResponse(exchange(served.port, {open(launch)}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
}

void DashboardServerTest::metricsWithoutAProviderAreNotFound()
{
    // anyPort() sets no metrics provider. The session is valid, so the missing route is what
    // answers, with 404.
    DashboardServer server([] { return QByteArray("{}"); }, anyPort());
    const Served served = startAndWait(server);
    QVERIFY(served.port != 0);
    const Exchange result = exchange(served.port, {get("/metrics", served.port, served.cookie)});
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
    // Stops in the middle of a head, so the server is left with a connection whose request will
    // not be completed.
    socket.write("GET / HTTP/1.1\r\n");
    QVERIFY(socket.waitForBytesWritten(waitMs));
    socket.disconnectFromHost();
    // The server does not wait on it and still answers the next client.
    QCOMPARE(parseResponse(exchange(served.port, {get("/", served.port, served.cookie)}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
}

void DashboardServerTest::keepsItsSecretInItsFile()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    DashboardServer::Options options = anyPort();
    // The Velvora folder does not exist in the new directory, so the server has to create it along
    // with the file.
    options.tokenFile = home.filePath(u"Velvora/dashboard-token"_qs);
    QByteArray secret;
    {
        DashboardServer first([] { return QByteArray("{}"); }, options);
        const Served served = startAndWait(first);
        QVERIFY(served.port != 0);
        // The test reads the file itself rather than through DashboardToken::load(), so what is on
        // disk gets checked.
        QFile file(options.tokenFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        secret = file.readAll().trimmed();
        QVERIFY(DashboardToken::isWellFormed(secret));
        // On Unix, Qt reports the owner's rights twice, as Owner and as User, when the running
        // user owns the file. These four flags therefore mean read and write for the owner, and
        // any right for group or others breaks the equality.
        QCOMPARE(file.permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Neither address the server hands out holds it.
        QVERIFY(!first.url()->toEncoded().contains(secret));
        QVERIFY(!first.launchUrl()->toEncoded().contains(secret));
    }
    // The next run keeps the secret, so a scraper's configuration still works.
    DashboardServer second([] { return QByteArray("{\"again\":1}"); }, options);
    // The first server is gone by the end of its block, so the secret can only have reached this
    // one through the file.
    const Served served = startAndWait(second);
    QCOMPARE(
        parseResponse(exchange(served.port, {scriptGet("/api/stats", served.port, secret)}).received).body,
        QByteArray("{\"again\":1}"));
}

void DashboardServerTest::sessionsOpenTheirOwnServerOnly()
{
    // anyPort() gives each server its own token file and so its own secret.
    DashboardServer one([] { return QByteArray("{}"); }, anyPort());
    DashboardServer other([] { return QByteArray("{}"); }, anyPort());
    const Served first = startAndWait(one);
    const Served second = startAndWait(other);
    QVERIFY(first.port != 0 && second.port != 0);
    QVERIFY(!first.cookie.isEmpty() && !second.cookie.isEmpty());
    // The session of the one, under the other's cookie name, or the other's launch token.
    const QByteArray value = first.cookie.sliced(first.cookie.indexOf('=') + 1);
    // The cookie gets the name that the second server looks for, so the refusal is due to the
    // foreign value and not to a cookie that went unnoticed.
    QCOMPARE(parseResponse(
                 exchange(second.port,
                          {get("/", second.port, DashboardAccess::cookieName(second.port) + '=' + value)})
                     .received)
                 .statusLine,
             QByteArray("HTTP/1.1 403 Forbidden"));
    // A good, unused token of the first server, with only the port changed to lead to the second.
    QUrl launch = *one.launchUrl();
    launch.setPort(second.port);
    QCOMPARE(parseResponse(exchange(second.port, {open(launch)}).received).statusLine,
             QByteArray("HTTP/1.1 403 Forbidden"));
}

// Sends one request in seven pieces, cut inside the method, the query name, the token and the
// blank line. The server must keep collecting until the head is complete and look for its end
// across the cuts.
void DashboardServerTest::assemblesHeadFromSegments()
{
    DashboardServer server([] { return QByteArray("{\"ok\":true}"); }, anyPort());
    server.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.url().has_value(), waitMs);
    const quint16 port = quint16(server.url()->port());
    const QByteArray launch = tokenOf(*server.launchUrl());
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port);
    // The blank line itself is split between segments, and so is the launch token.
    const Exchange result = exchange(port, {"GE", "T /?tok", "en=" + launch.first(20), launch.sliced(20),
                                            " HTTP/1.1\r\n" + host + "\r", "\n\r", "\n"});
    QVERIFY(result.closedByServer);
    const Response response = parseResponse(result.received);
    QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
    // A new session cookie is the proof that the divided token was put together correctly.
    QVERIFY(response.header("Set-Cookie").startsWith("velvora_session_"));
}
void DashboardServerTest::headSizeLimit_data()
{
    // Counts the head without the four bytes of its blank line, so 65536 = 64 * 1024 is the
    // largest size that is answered and 65537 the smallest that is not.
    QTest::addColumn<qsizetype>("headBytes"); // before the blank line
    QTest::addColumn<bool>("blankLine");
    QTest::addColumn<bool>("answered");
    QTest::newRow("64 KiB with its blank line") << qsizetype(65536) << true << true;
    QTest::newRow("one byte more") << qsizetype(65537) << true << false;
    // The end of the head is never sent, so the server must give up on the size alone and not wait
    // for more.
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
    QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                      "\r\nCookie: " + served.cookie + "\r\nX-Padding: ";
    // Pads the last header up to the exact size: with 200 bytes so far and a target of 65536, it
    // adds 65336. The head built above must be shorter than the target.
    head += QByteArray(headBytes - head.size(), 'a');
    if (blankLine)
        head += "\r\n\r\n";
    const Exchange result = exchange(port, {head});
    QVERIFY(result.closedByServer);
    // Compares two truth values: a 200 must come exactly when the row expects one.
    QCOMPARE(parseResponse(result.received).statusLine == "HTTP/1.1 200 OK", answered);
    // An oversized head gets no status line at all, only the close.
    if (!answered)
        QCOMPARE(result.received, QByteArray());
}

void DashboardServerTest::bindsPreferredPortWhenFree()
{
    quint16 freePort = 0;
    {
        // Listening without a port number lets the system choose a free one. The probe closes at
        // the end of its block, which frees that port for the server.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost)));
        freePort = probe.serverPort();
    }
    DashboardServer::Options options = anyPort();
    options.port = freePort;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    QCOMPARE(served.port, freePort);
    QCOMPARE(*server.url(), QUrl(u"http://127.0.0.1:%1/"_qs.arg(freePort)));
    // The launch address must carry the same port as url(), as both lead to one listener.
    QCOMPARE(server.launchUrl()->port(), freePort);
}

void DashboardServerTest::fallsBackWhenPreferredPortTaken()
{
    // Whether this test or another program holds it, the preferred port is taken.
    QTcpServer holder;
    holder.listen(QHostAddress(QHostAddress::LocalHost), DashboardServer::preferredPort);

    // Made without anyPort(), since the preferred port is only tried with the server's own default
    // options.
    DashboardServer server([] { return QByteArray("{}"); });
    ReadyLog ready;
    server.start(ready.callback());
    // The callback comes from the server's thread, so the test polls a snapshot until the address
    // is there.
    QTRY_COMPARE_WITH_TIMEOUT(ready.snapshot().size(), 1, waitMs);
    const QUrl launch = ready.snapshot().first();
    QCOMPARE(launch.host(), u"127.0.0.1"_qs);
    QVERIFY(launch.port() > 0);
    QVERIFY(launch.port() != DashboardServer::preferredPort);
    QCOMPARE(server.url()->port(), launch.port());
    // What onReady is told opens the page there.
    const quint16 port = quint16(launch.port());
    const Response page = parseResponse(exchange(port, {open(launch)}).received);
    QCOMPARE(page.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(parseResponse(exchange(port, {get("/api/stats", port, cookieFrom(page))}).received).body,
             QByteArray("{}"));
}

void DashboardServerTest::startReportsUrlAndStopForgetsIt()
{
    // A port of its own, so that it comes back where the browser knows it.
    DashboardServer::Options options = anyPort();
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost)));
        // A fixed number, not 0: the session cookie's name contains the port, so a restart on
        // another port would leave the browser's cookie unused.
        options.port = probe.serverPort();
    }
    DashboardServer server([] { return QByteArray("{}"); }, options);
    QVERIFY(!server.url());
    QVERIFY(!server.launchUrl());
    ReadyLog ready;
    server.start(ready.callback());
    server.start(ready.callback());
    // The second start finds the port known and reports at once; each gets a launch address of its own.
    QTRY_COMPARE_WITH_TIMEOUT(ready.snapshot().size(), 2, waitMs);
    const QUrl first = ready.snapshot().at(0);
    const QUrl second = ready.snapshot().at(1);
    QCOMPARE(first.port(), second.port());
    QCOMPARE(first.port(), server.url()->port());
    QVERIFY(tokenOf(first) != tokenOf(second));
    const quint16 port = quint16(server.url()->port());
    const Response page = parseResponse(exchange(port, {open(first)}).received);
    QCOMPARE(page.statusLine, QByteArray("HTTP/1.1 200 OK"));

    // stop() may return before the server's thread has closed its port, so the test polls until
    // url() is empty.
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!server.url(), waitMs);
    QVERIFY(!server.launchUrl());
    QVERIFY(!exchange(port, {get("/", port, cookieFrom(page))}).connected);

    // Started again, the page's session and the unused address still hold.
    server.start(ready.callback());
    QTRY_COMPARE_WITH_TIMEOUT(ready.snapshot().size(), 3, waitMs);
    const quint16 again = quint16(server.url()->port());
    QCOMPARE(again, port);
    QCOMPARE(parseResponse(exchange(again, {get("/", again, cookieFrom(page))}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
    // The second address was reported before the stop and not opened, so it shows that unused
    // launch tokens outlast a restart as well.
    QUrl unused = second;
    unused.setPort(again);
    QCOMPARE(parseResponse(exchange(again, {open(unused)}).received).statusLine,
             QByteArray("HTTP/1.1 200 OK"));
}

void DashboardServerTest::stopDropsPendingStatistics()
{
    // The provider runs while the request waits for its answer; stopping the
    // server there leaves a reply with no connection to go to.
    DashboardServer *serverPointer = nullptr;
    // A plain int is enough, because the provider runs on this thread, inside the event loop of
    // exchange().
    int calls = 0;
    DashboardServer server(
        [&] {
            ++calls;
            serverPointer->stop();
            return QByteArray("{\"late\":true}");
        },
        anyPort());
    // Must be set before any statistics request, as the provider follows the pointer. The server
    // cannot be named in its own constructor's lambda without this detour.
    serverPointer = &server;
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    const Exchange result = exchange(port, {get("/api/stats", port, served.cookie)});
    QCOMPARE(calls, 1);
    // The connection is closed with nothing written: the late document is dropped and not sent to
    // a client that is no longer there.
    QVERIFY(result.closedByServer);
    QCOMPARE(result.received, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(!server.url(), waitMs);
}

void DashboardServerTest::statisticsComeFromTheServersThread()
{
    QThread *providerThread = nullptr;
    DashboardServer server(
        [&] {
            // Records where the provider runs. It has to be the thread that created the server, so
            // a provider may use that thread's objects without locking.
            providerThread = QThread::currentThread();
            return QByteArray("{}");
        },
        anyPort());
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);
    // The answer itself is ignored. Waiting for it is what gives the provider its chance to run.
    exchange(port, {get("/api/stats", port, served.cookie)});
    QCOMPARE(providerThread, QThread::currentThread());
}

void DashboardServerTest::burstOfStatisticsRequestsIsAllAnswered()
{
    // Requests that wait together for the main thread may share a document;
    // none of them may go unanswered, and a later one gets a fresh one.
    int calls = 0;
    // Numbers the documents, so that a test can tell a newly built one from one built earlier.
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
    // Held by pointer because a QTcpSocket can be neither copied nor moved. All of them stay open
    // until their answers are read.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < burst; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(socket->waitForConnected(waitMs));
        socket->write(get("/api/stats", port, served.cookie));
        // Blocks until the bytes are handed over without running the event loop, so no provider
        // call can slip in between two requests.
        QVERIFY(socket->waitForBytesWritten(waitMs));
        sockets.push_back(std::move(socket));
    }
    for (const auto &socket : sockets) {
        QByteArray received;
        // The comma expression reads first and then tests the state, and the macro repeats both
        // until the server closes. Its event loop is also what finally lets the waiting document
        // be built.
        QTRY_VERIFY_WITH_TIMEOUT(
            (received += socket->readAll(), socket->state() == QAbstractSocket::UnconnectedState), waitMs);
        received += socket->readAll();
        const Response response = parseResponse(received);
        QCOMPARE(response.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QVERIFY(response.body.startsWith("{\"build\":"));
    }
    // One call means that all eight requests shared a document, eight that each had its own. How
    // many wait together depends on timing, so any count between passes.
    QVERIFY(calls >= 1 && calls <= burst);

    const int before = calls;
    const Response later = parseResponse(exchange(port, {get("/api/stats", port, served.cookie)}).received);
    // Exactly one more build: a request made after the burst is not served an earlier document.
    QCOMPARE(later.body, document(before + 1));
}

void DashboardServerTest::contentLengthCountsBytes()
{
    // These characters take more bytes in UTF-8 than UTF-16 units, é for instance 2 bytes against
    // 1 unit, so a length counted in characters would come out too small.
    const QByteArray stats = u"{\"apps\":[{\"name\":\"Café ⚡ — 東京 🚀\"}]}"_qs.toUtf8();
    DashboardServer server([&] { return stats; }, anyPort());
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    const Response statsResponse =
        parseResponse(exchange(port, {get("/api/stats", port, served.cookie)}).received);
    QCOMPARE(statsResponse.header("Content-Length"), QByteArray::number(stats.size()));
    QCOMPARE(statsResponse.body, stats);

    const QByteArray page = DashboardServer::dashboardHTML();
    // Without such characters in the page both counts would be equal, and the length check below
    // would prove nothing.
    QVERIFY2(QString::fromUtf8(page).size() < page.size(), "the page has multi-byte characters");
    const Response pageResponse = parseResponse(exchange(port, {get("/", port, served.cookie)}).received);
    QCOMPARE(pageResponse.header("Content-Length"), QByteArray::number(page.size()));
    QCOMPARE(pageResponse.body, page);
}

void DashboardServerTest::closesSlowClient()
{
    DashboardServer::Options options = anyPort();
    // Short enough for the test to see it expire well within waitMs, yet long enough for the page
    // load in startAndWait().
    options.headTimeoutMs = 300;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    QTcpSocket slow;
    slow.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(slow.waitForConnected(waitMs));
    // The blank line is missing, so the head stays incomplete and the timeout is the only thing
    // that can end the connection.
    slow.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, waitMs);
    QCOMPARE(slow.readAll(), QByteArray());
}

void DashboardServerTest::oldestIdleConnectionMakesRoom()
{
    DashboardServer::Options options = anyPort();
    // With room for two, the two idle connections fill the server and the third forces a choice.
    options.maxConnections = 2;
    DashboardServer server([] { return QByteArray("{}"); }, options);
    const Served served = startAndWait(server);
    const quint16 port = served.port;
    QVERIFY(port != 0);

    const auto openIdle = [&served](QTcpSocket &socket) {
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), served.port);
        QVERIFY(socket.waitForConnected(waitMs));
        // Neither a Host nor the blank line is sent, so the request stays open. The test completes
        // the younger one's later.
        socket.write("GET / HTTP/1.1\r\nCookie: " + served.cookie + "\r\n");
        QVERIFY(socket.waitForBytesWritten(waitMs));
    };
    QTcpSocket oldest;
    QTcpSocket younger;
    openIdle(oldest);
    // Keeps the two connections apart in time, so that it is clear which is the older.
    QTest::qWait(100);
    openIdle(younger);
    QTest::qWait(100);

    // The third connection goes over the limit and must still be served, at the cost of the oldest
    // idle one.
    const Exchange result = exchange(port, {get("/", port, served.cookie)});
    QCOMPARE(parseResponse(result.received).statusLine, QByteArray("HTTP/1.1 200 OK"));
    QTRY_COMPARE_WITH_TIMEOUT(oldest.state(), QAbstractSocket::UnconnectedState, waitMs);
    QCOMPARE(younger.state(), QAbstractSocket::ConnectedState);
    // The younger one can still finish its request.
    younger.write("Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    // Ends on an answer or on a close, so a wrongly closed connection fails at the next check
    // instead of using up the whole wait.
    QTRY_VERIFY_WITH_TIMEOUT(
        younger.bytesAvailable() > 0 || younger.state() != QAbstractSocket::ConnectedState, waitMs);
    QVERIFY(younger.readAll().startsWith("HTTP/1.1 200 OK"));
}

void DashboardServerTest::listensOnItsOwnThread()
{
    std::shared_ptr<QString> threadName = std::make_shared<QString>();
    // The name is written on the server's thread and read here. It and its mutex are declared
    // before the server, so they outlive the thread that uses them.
    QMutex mutex;
    DashboardServer server([] { return QByteArray("{}"); }, anyPort());
    server.start([&](const QUrl &) {
        QMutexLocker lock(&mutex);
        *threadName = QThread::currentThread()->objectName();
    });
    QTRY_VERIFY_WITH_TIMEOUT(server.url().has_value(), waitMs);
    // The address can be known before the callback has run, so the name needs a wait of its own.
    // The lambda takes the lock afresh on every poll.
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&mutex);
            return *threadName;
        }(),
        u"velvora.dashboard"_qs, waitMs);
}

// Provides a main() with an event loop but no GUI, so the test runs without a display. The moc
// file is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(DashboardServerTest)
#include "tst_dashboardserver.moc"
