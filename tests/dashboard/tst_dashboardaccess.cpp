// SPDX-License-Identifier: MIT
// Who the dashboard lets in, on a manual clock: a launch token opens the
// page once and only within its minute, the session it starts keeps the page
// open, the token file's secret serves scripts but never opens the page from
// an address, and a new secret in the file ends all of it at once.

#include "dashboard/dashboardaccess.h"
#include "dashboard/dashboardtoken.h"
#include "support/manualclock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Drives DashboardAccess with hand-built requests and looks at the credential and the Set-Cookie
// value that admit() hands back. Each test makes its own object on its own ManualClock, so tests
// share no state and token ages change only through advance(). The usual path is to mint a launch
// token, admit a page request that carries it, cut the session cookie out of the answer and send
// it back in later requests. The port is also written out in the addresses and cookie names below,
// so those must change with it.
constexpr quint16 port = 48321;

// The braces fill HttpRequest by position: method, target, the address asked for, the
// Authorization value, then the cookies.
HttpRequest pageRequest(const QByteArray &launchToken)
{
    return {"GET", "/?token=" + launchToken, "127.0.0.1:48321", {}, {}};
}

HttpRequest withCookie(const QByteArray &cookie)
{
    return {"GET", "/api/stats", "127.0.0.1:48321", {}, cookie};
}

HttpRequest withBearer(const QByteArray &secret)
{
    return {"GET", "/metrics", "127.0.0.1:48321", "Bearer " + secret, {}};
}

// The Cookie header a browser sends back after this Set-Cookie.
QByteArray cookieFrom(const QByteArray &setCookie)
{
    // Keeps "name=value" and drops the attributes. The text must contain a ';': without one
    // indexOf() gives -1, which first() does not accept, so call this only on the answer to an
    // admitted launch.
    return setCookie.first(setCookie.indexOf(';'));
}

// This is more than a query: admitting a page request uses up its launch token, and admitting a
// session counts as a use of it. The order of calls in a test therefore matters.
DashboardCredential credentialOf(DashboardAccess &access, const HttpRequest &request, bool page = false)
{
    return access.admit(request, port, page).credential;
}

} // namespace

// Lets the type travel through a test table as a column. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(DashboardCredential)

class DashboardAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void aLaunchTokenOpensThePageOnce();
    void aLaunchTokenExpiresWithinAMinute_data();
    void aLaunchTokenExpiresWithinAMinute();
    void onlyAGetOfThePageUsesALaunchToken();
    void theSessionKeepsThePageOpen_data();
    void theSessionKeepsThePageOpen();
    void theSecretServesScriptsOnly_data();
    void theSecretServesScriptsOnly();
    void aNewSecretInTheFileEndsEverything();
    void aFileOthersCanReadIsRenewed();
    void unusedLaunchTokensAreBounded();
    void sessionsAreBounded();
};

void DashboardAccessTest::aLaunchTokenOpensThePageOnce()
{
    ManualClock clock;
    DashboardAccess access(clock, {});
    const QByteArray launch = access.mintLaunchToken();
    QVERIFY(DashboardToken::isWellFormed(launch));
    QVERIFY(launch != access.secret());
    // Minting again gives a different token and leaves the first one valid, as the admission below
    // shows.
    QVERIFY(launch != access.mintLaunchToken());

    const DashboardAccess::Admission first = access.admit(pageRequest(launch), port, true);
    QCOMPARE(first.credential, DashboardCredential::launch);
    // The pattern covers the whole value from ^ to $, so any added attribute fails it. Without
    // Max-Age or Expires the browser keeps the cookie only for its own session, and HttpOnly hides
    // it from page scripts.
    const QRegularExpression cookie(
        u"^velvora_session_48321=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/$"_s);
    QVERIFY2(cookie.match(QString::fromLatin1(first.setCookie)).hasMatch(), first.setCookie.constData());
    // The session value must be a new one: neither the token from the address nor the file's
    // secret may end up in the cookie.
    QVERIFY(!first.setCookie.contains(launch) && !first.setCookie.contains(access.secret()));

    // Used: the same address opens nothing again, a moment later or at once.
    const DashboardAccess::Admission again = access.admit(pageRequest(launch), port, true);
    QCOMPARE(again.credential, DashboardCredential::none);
    // A refused request must not start a session either.
    QCOMPARE(again.setCookie, QByteArray());
    clock.advance(1);
    QCOMPARE(credentialOf(access, pageRequest(launch), true), DashboardCredential::none);
}

void DashboardAccessTest::aLaunchTokenExpiresWithinAMinute_data()
{
    QTest::addColumn<double>("age"); // seconds between making it and using it
    QTest::addColumn<DashboardCredential>("credential");
    QTest::newRow("at once") << 0.0 << DashboardCredential::launch;
    QTest::newRow("59.9 s") << 59.9 << DashboardCredential::launch;
    // The limit itself is already too late: 59.9 s is accepted and 60.0 s is not.
    QTest::newRow("60 s") << 60.0 << DashboardCredential::none;
    QTest::newRow("61 s") << 61.0 << DashboardCredential::none;
    QTest::newRow("an hour") << 3600.0 << DashboardCredential::none;
}

void DashboardAccessTest::aLaunchTokenExpiresWithinAMinute()
{
    QFETCH(double, age);
    ManualClock clock;
    DashboardAccess access(clock, {});
    const QByteArray launch = access.mintLaunchToken();
    clock.advance(age);
    // QTEST compares with the named column of the current row. For the two early rows this call
    // also uses the token up, and for the others it has expired, so the second attempt fails in
    // every row.
    QTEST(credentialOf(access, pageRequest(launch), true), "credential");
    // Expired or used, it never opens the page afterwards.
    QCOMPARE(credentialOf(access, pageRequest(launch), true), DashboardCredential::none);
}

void DashboardAccessTest::onlyAGetOfThePageUsesALaunchToken()
{
    ManualClock clock;
    DashboardAccess access(clock, {});
    const QByteArray launch = access.mintLaunchToken();
    // Elsewhere it opens nothing, and is not used up by the attempt.
    QCOMPARE(credentialOf(access, {"GET", "/api/stats?token=" + launch, "127.0.0.1:48321", {}, {}}, false),
             DashboardCredential::none);
    // The token is tried as a bearer secret and as a session value too, since each kind of
    // credential must count only in its own place.
    QCOMPARE(credentialOf(access, withBearer(launch)), DashboardCredential::none);
    QCOMPARE(credentialOf(access, withCookie(DashboardAccess::cookieName(port) + '=' + launch)),
             DashboardCredential::none);
    // This has to come last: it succeeds only if none of the attempts above consumed the token,
    // and it consumes it.
    QCOMPARE(credentialOf(access, pageRequest(launch), true), DashboardCredential::launch);
}

void DashboardAccessTest::theSessionKeepsThePageOpen_data()
{
    QTest::addColumn<QByteArray>("cookie"); // SESSION stands for the session the launch started
    QTest::addColumn<DashboardCredential>("credential");
    QTest::newRow("the session") << QByteArray("velvora_session_48321=SESSION")
                                 << DashboardCredential::session;
    QTest::newRow("among other cookies")
        << QByteArray("theme=dark; velvora_session_48321=SESSION; x=1") << DashboardCredential::session;
    // The search may not stop at the first cookie with the right name; the valid one comes second.
    QTest::newRow("after a stale one of the same name")
        << QByteArray("velvora_session_48321=0000; velvora_session_48321=SESSION")
        << DashboardCredential::session;
    // Browsers do not keep cookies apart by port, so the port is part of the name and a cookie
    // from another port's dashboard is not taken for this one's.
    QTest::newRow("under another port's name")
        << QByteArray("velvora_session_48322=SESSION") << DashboardCredential::none;
    // The value has the right shape, 64 hex digits, but no launch ever issued it.
    QTest::newRow("a made-up session")
        << QByteArray(
               "velvora_session_48321=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
        << DashboardCredential::none;
    // The "!" makes a marker of its own, which the test replaces with the session value less its
    // last digit.
    QTest::newRow("one digit short") << QByteArray("velvora_session_48321=SESSION!")
                                     << DashboardCredential::none;
    QTest::newRow("no cookie") << QByteArray() << DashboardCredential::none;
}

void DashboardAccessTest::theSessionKeepsThePageOpen()
{
    QFETCH(QByteArray, cookie);
    ManualClock clock;
    DashboardAccess access(clock, {});
    const QByteArray setCookie = access.admit(pageRequest(access.mintLaunchToken()), port, true).setCookie;
    // The + 1 skips the '=' between the cookie's name and its value.
    const QByteArray session = cookieFrom(setCookie).sliced(DashboardAccess::cookieName(port).size() + 1);
    // The longer marker goes first. Replacing "SESSION" first would turn "SESSION!" into the full
    // session followed by "!", and the row would no longer test a short value. The lower-case
    // "session" in the cookie name is not matched, because replace() heeds case.
    cookie.replace("SESSION!", session.chopped(1)).replace("SESSION", session);
    // Long after the launch token would have expired: a session lasts.
    clock.advance(7 * 24 * 3600);
    QTEST(credentialOf(access, withCookie(cookie)), "credential");
    // The same cookie is admitted a second time, now for the page: unlike a launch token, a
    // session is not used up.
    QTEST(credentialOf(access, {"GET", "/", "127.0.0.1:48321", {}, cookie}, true), "credential");
}

void DashboardAccessTest::theSecretServesScriptsOnly_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target"); // SECRET stands for the token file's secret
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<DashboardCredential>("credential");
    QTest::newRow("as Bearer") << QByteArray("GET") << QByteArray("/metrics") << QByteArray("Bearer SECRET")
                               << DashboardCredential::secret;
    // The lower-case "bearer" is deliberate: the scheme's name is matched without regard to case.
    QTest::newRow("as Bearer, the page")
        << QByteArray("GET") << QByteArray("/") << QByteArray("bearer SECRET") << DashboardCredential::secret;
    // An address with the secret would put it back into the browser's
    // command line and history: it opens nothing now.
    QTest::newRow("in the page's address")
        << QByteArray("GET") << QByteArray("/?token=SECRET") << QByteArray() << DashboardCredential::none;
    QTest::newRow("in the statistics' address") << QByteArray("GET") << QByteArray("/api/stats?token=SECRET")
                                                << QByteArray() << DashboardCredential::none;
    // The changed secret has the same length as the real one, so only comparing the digits can
    // tell them apart.
    QTest::newRow("one digit changed") << QByteArray("GET") << QByteArray("/metrics")
                                       << QByteArray("Bearer SECRET!") << DashboardCredential::none;
    QTest::newRow("another scheme") << QByteArray("GET") << QByteArray("/metrics")
                                    << QByteArray("Basic SECRET") << DashboardCredential::none;
}

void DashboardAccessTest::theSecretServesScriptsOnly()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, authorization);
    ManualClock clock;
    QTemporaryDir home;
    DashboardAccess access(clock, home.filePath(u"dashboard-token"_s));
    const QByteArray secret = access.secret();
    QFile file(home.filePath(u"dashboard-token"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must hold the same secret that the object reports, followed by one line end.
    QCOMPARE(file.readAll(), secret + '\n');
    // The last digit becomes '0', or '1' if it was '0' already, so the result always differs and
    // is still made of hex digits.
    const QByteArray changed = secret.chopped(1) + (secret.endsWith('0') ? '1' : '0');
    // Markers are replaced in the same order as for the session: "SECRET!" before the "SECRET" it
    // contains.
    for (QByteArray *text : {&target, &authorization})
        text->replace("SECRET!", changed).replace("SECRET", secret);
    const HttpRequest request{method, target, "127.0.0.1:48321", authorization, {}};
    QTEST(access.admit(request, port, target.startsWith("/?")).credential, "credential");
    // Even an accepted secret starts no session, so a script has to send it with each request.
    QCOMPARE(access.admit(request, port, target.startsWith("/?")).setCookie, QByteArray());
}

void DashboardAccessTest::aNewSecretInTheFileEndsEverything()
{
    ManualClock clock;
    QTemporaryDir home;
    // The Velvora folder does not exist yet in the fresh directory, so writing the secret has to
    // create it.
    const QString file = home.filePath(u"Velvora/dashboard-token"_s);
    DashboardAccess access(clock, file);
    const QByteArray oldSecret = access.secret();
    const QByteArray session =
        cookieFrom(access.admit(pageRequest(access.mintLaunchToken()), port, true).setCookie);
    // One launch token is left unused on purpose, to see below that it ends together with the old
    // secret.
    const QByteArray unused = access.mintLaunchToken();
    // Both credentials are shown to work first, so the refusals further down can only come from
    // the new secret.
    QCOMPARE(credentialOf(access, withCookie(session)), DashboardCredential::session);
    QCOMPARE(credentialOf(access, withBearer(oldSecret)), DashboardCredential::secret);

    // Another process puts a new secret in the file, as --rotate-dashboard-token does.
    QVERIFY(DashboardToken::replace(file));
    // The object is not told of the replacement: it has to notice the changed file by itself when
    // the next request is admitted.
    const std::optional<QByteArray> newSecret = DashboardToken::load(file);
    QVERIFY(newSecret && *newSecret != oldSecret);
    QCOMPARE(credentialOf(access, withBearer(oldSecret)), DashboardCredential::none);
    QCOMPARE(credentialOf(access, withBearer(*newSecret)), DashboardCredential::secret);
    QCOMPARE(credentialOf(access, withCookie(session)), DashboardCredential::none);
    QCOMPARE(credentialOf(access, pageRequest(unused), true), DashboardCredential::none);
    QCOMPARE(access.secret(), *newSecret);
    // What is made afterwards works.
    QCOMPARE(credentialOf(access, pageRequest(access.mintLaunchToken()), true), DashboardCredential::launch);
}

void DashboardAccessTest::aFileOthersCanReadIsRenewed()
{
    ManualClock clock;
    QTemporaryDir home;
    const QString file = home.filePath(u"dashboard-token"_s);
    DashboardAccess access(clock, file);
    const QByteArray exposed = access.secret();
    // Mode 0644 lets group and others read the file, while its content stays the same. The change
    // of permissions alone must be enough to give up the secret.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    // The next request finds the secret readable by everyone: it is of no use any more.
    QCOMPARE(credentialOf(access, withBearer(exposed)), DashboardCredential::none);
    // Load only after the request above, because admitting it is what renews the file.
    const std::optional<QByteArray> renewed = DashboardToken::load(file);
    QVERIFY(renewed && *renewed != exposed);
    // This is mode 0600. For a file of the current user Qt reports the owner's rights twice, as
    // Owner and as User, so both pairs are expected.
    QCOMPARE(QFile::permissions(file),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QCOMPARE(credentialOf(access, withBearer(*renewed)), DashboardCredential::secret);
}

void DashboardAccessTest::unusedLaunchTokensAreBounded()
{
    ManualClock clock;
    DashboardAccess access(clock, {});
    QList<QByteArray> launches;
    // The <= mints one token more than the limit. With a limit of 3, say, indexes 0 to 3 are made
    // and index 0 is pushed out. The clock stands still meanwhile, so the first token is refused
    // for the count and not for its age.
    for (int i = 0; i <= DashboardAccess::maxLaunchTokens; ++i)
        launches.append(access.mintLaunchToken());
    QCOMPARE(credentialOf(access, pageRequest(launches.first()), true), DashboardCredential::none);
    // The second token is now the oldest one left, which shows that just one was dropped.
    QCOMPARE(credentialOf(access, pageRequest(launches.at(1)), true), DashboardCredential::launch);
    QCOMPARE(credentialOf(access, pageRequest(launches.last()), true), DashboardCredential::launch);
}

void DashboardAccessTest::sessionsAreBounded()
{
    ManualClock clock;
    DashboardAccess access(clock, {});
    QList<QByteArray> sessions;
    // This fills the list exactly to its limit, so nothing has been dropped yet when the loop
    // ends.
    for (int i = 0; i < DashboardAccess::maxSessions; ++i) {
        sessions.append(
            cookieFrom(access.admit(pageRequest(access.mintLaunchToken()), port, true).setCookie));
        // Spacing the sessions one second apart gives each a different time of last use, and so a
        // clear order for dropping them.
        clock.advance(1);
    }
    // The oldest is the one still in use; the second oldest is the one least recently used.
    QCOMPARE(credentialOf(access, withCookie(sessions.first())), DashboardCredential::session);
    clock.advance(1);
    // One session over the limit pushes out the one unused for longest. With a limit of 3,
    // sessions start at 0, 1 and 2; the first is used again at 3, so the launch at 4 drops the one
    // from 1.
    const QByteArray newest =
        cookieFrom(access.admit(pageRequest(access.mintLaunchToken()), port, true).setCookie);
    QCOMPARE(credentialOf(access, withCookie(sessions.at(1))), DashboardCredential::none);
    QCOMPARE(credentialOf(access, withCookie(sessions.first())), DashboardCredential::session);
    // The third session still works, so the new one cost only a single old one.
    QCOMPARE(credentialOf(access, withCookie(sessions.at(2))), DashboardCredential::session);
    QCOMPARE(credentialOf(access, withCookie(newest)), DashboardCredential::session);
}

// This main creates no application object, which is enough as long as no test here needs an event
// loop.
QTEST_APPLESS_MAIN(DashboardAccessTest)
#include "tst_dashboardaccess.moc"
