// SPDX-License-Identifier: MIT
// The dashboard of a real velvora process: other local users are refused;
// the addresses it prints or hands out open the page once and never carry
// the token file's secret; a new secret takes over without a restart; and
// under a slow-loris flood of idle connections and requests addressed to
// other hosts it keeps answering the page's own requests, refuses the others
// and keeps no descriptor behind.

#include "dashboard/dashboardserver.h"
#include "dashboard/dashboardtoken.h"
#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QByteArray tokenOf(const QUrl &address)
{
    return QUrlQuery(address).queryItemValue(u"token"_s).toLatin1();
}

// A script's request with the token file's secret.
QByteArray get(const QUrl &address, const QByteArray &secret, const QByteArray &target,
               const QByteArray &host = {})
{
    const QByteArray port = QByteArray::number(address.port());
    const QByteArray request = "GET " + target +
                               " HTTP/1.1\r\nHost: " + (host.isEmpty() ? "127.0.0.1:" + port : host) +
                               "\r\nAuthorization: Bearer " + secret + "\r\n\r\n";
    return exchangeRaw(quint16(address.port()), request);
}

// A browser at the address, with the cookies it holds; what it answered.
QByteArray browse(const QUrl &address, const QByteArray &cookie = {})
{
    QByteArray request = "GET " + address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(address.port()) + "\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    return exchangeRaw(quint16(address.port()), request + "\r\n");
}

// The cookie a browser keeps from the answer: "name=value", empty when none was set.
QByteArray cookieSetBy(const QByteArray &answer)
{
    static const QRegularExpression setCookie(u"\r\nSet-Cookie: ([^;\r]+);"_s);
    return setCookie.match(QString::fromLatin1(answer)).captured(1).toLatin1();
}

QByteArray statusOf(const QByteArray &answer)
{
    return answer.first(qMax<qsizetype>(0, answer.indexOf("\r\n")));
}

// The statistics as a script fetches them, with the secret.
std::optional<QJsonObject> stats(const QUrl &address, const QByteArray &secret)
{
    const QByteArray answer = get(address, secret, "/api/stats");
    if (!answer.startsWith("HTTP/1.1 200 OK\r\n"))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(answer.sliced(answer.indexOf("\r\n\r\n") + 4));
    return document.isObject() ? std::optional(document.object()) : std::nullopt;
}

bool waitForStatus(const QUrl &address, const QByteArray &secret, const QRegularExpression &pattern,
                   int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const std::optional<QJsonObject> document = stats(address, secret);
        const QString status =
            document ? document->value(u"live"_s).toObject().value(u"statusText"_s).toString() : QString();
        if (pattern.match(status).hasMatch())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(200);
    }
}

struct Run
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// A program run as the user nobody, as any other local account would run it.
Run asNobody(const QStringList &command)
{
    QProcess process;
    process.start(u"runuser"_s, QStringList{u"-u"_s, u"nobody"_s, u"--"_s} + command);
    Run run;
    if (!process.waitForFinished(20000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

} // namespace

class DashboardDrillsTest : public QObject
{
    Q_OBJECT

private slots:
    void otherLocalUsersAreRefused();
    void printedAndRequestedAddressesOpenOnce();
    void aNewSecretTakesOverWithoutARestart();
    void slowLorisAndForeignHosts();
    void demoTablesCoverTheirRanges();
};

void DashboardDrillsTest::otherLocalUsersAreRefused()
{
    if (::geteuid() != 0)
        QSKIP("acting as another local user takes root");
    if (QStandardPaths::findExecutable(u"runuser"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"curl"_s).isEmpty())
        QSKIP("runuser and curl are needed");

    SimHome home(busyProxy());
    // The folders on the way are open to everyone, as a home folder often
    // is: only the token file's own mode keeps the secret from other users.
    const QString folder = home.path() + u"/.config/Velvora"_s;
    for (const QString &path : QStringList{home.path(), home.path() + u"/.config"_s, folder})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    QProcessEnvironment environment = home.environment();
    environment.insert(u"VELVORA_TRACE"_s, u"1"_s);
    VelvoraProcess velvora({u"--headless"_s}, environment);
    const std::optional<QUrl> address = velvora.dashboardAddressWithToken(30000);
    QVERIFY2(address, qPrintable(velvora.errors()));
    const QByteArray token = velvora.dashboardSecret();
    QVERIFY(DashboardToken::isWellFormed(token));
    // What standard error shows (and a journal keeps) is a launch token, not the secret.
    QVERIFY(tokenOf(*address) != token);
    QVERIFY(waitForStatus(*address, token,
                          QRegularExpression(u"^LiteLLM · 127\\.0\\.0\\.1 · polled \\d+s ago$"_s), 30000));

    // The secret is kept beside the settings, for this user alone.
    const QString tokenFile = folder + u"/dashboard-token"_s;
    QCOMPARE(velvora.dashboardTokenFile(), tokenFile);
    struct stat status
    {};
    QCOMPARE(::lstat(QFile::encodeName(tokenFile).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(status.st_uid, ::geteuid());

    // Another user sees the file but cannot read it.
    QCOMPARE(asNobody({u"test"_s, u"-e"_s, tokenFile}).exitCode, 0);
    const Run read = asNobody({u"cat"_s, tokenFile});
    QVERIFY(read.exitCode > 0);
    QVERIFY2(read.errors.contains("Permission denied"), read.errors.constData());
    QCOMPARE(read.output, QByteArray());

    // Nor can it read the dashboard without the secret, however it asks.
    const QString origin = u"http://127.0.0.1:%1/"_s.arg(address->port());
    const QByteArray guess = QByteArray(token).replace(0, 1, token.startsWith('0') ? "1" : "0");
    const QList<QStringList> requests = {
        {origin + u"api/stats"_s},
        {origin},
        {origin + u"api/stats?token="_s + QString::fromLatin1(guess)},
        {u"-H"_s, u"Authorization: Bearer "_s + QString::fromLatin1(guess), origin + u"api/stats"_s},
        {u"-H"_s, u"Authorization: Bearer "_s + QString::fromLatin1(token.chopped(1)),
         origin + u"api/stats"_s},
        {u"-X"_s, u"POST"_s, origin + u"api/stats"_s},
        {u"-X"_s, u"POST"_s, origin + u"api/launch"_s},
        {u"-H"_s, u"Cookie: velvora_session_%1=%2"_s.arg(address->port()).arg(QString::fromLatin1(guess)),
         origin + u"api/stats"_s},
    };
    for (const QStringList &request : requests) {
        const Run curl = asNobody(
            QStringList{u"curl"_s, u"-s"_s, u"-o"_s, u"-"_s, u"-w"_s, u"\n%{http_code}"_s} + request);
        QCOMPARE(curl.exitCode, 0);
        QVERIFY2(curl.output.endsWith("\n403"),
                 qPrintable(request.join(u' ') + u": "_s + QString::fromUtf8(curl.output)));
        QVERIFY(!curl.output.contains("statusText"));
    }
    // The refusals are the secret's doing: with it, the same user is let in.
    const Run allowed =
        asNobody({u"curl"_s, u"-s"_s, u"-o"_s, u"-"_s, u"-w"_s, u"\n%{http_code}"_s, u"-H"_s,
                  u"Authorization: Bearer "_s + QString::fromLatin1(token), origin + u"api/stats"_s});
    QVERIFY2(allowed.output.endsWith("\n200") && allowed.output.contains("statusText"),
             allowed.output.constData());

    // The secret is never shown: not on standard error (where the address is
    // printed), not in the trace, not in the titles.
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
    QVERIFY2(velvora.errors().contains(u"applicationDidFinishLaunching"_s), "the trace was written");
    QCOMPARE(velvora.errors().count(QString::fromLatin1(token)), 0);
    QVERIFY(!velvora.output().contains(QString::fromLatin1(token)));
}

void DashboardDrillsTest::printedAndRequestedAddressesOpenOnce()
{
    // Another program holds the preferred port (another user's Velvora, or a
    // listener set up to catch secrets): velvora moves to another port, and
    // --dashboard-url must find it there without telling the holder anything.
    QTcpServer holder;
    const bool holding = holder.listen(QHostAddress(QHostAddress::LocalHost), DashboardServer::preferredPort);
    QList<QTcpSocket *> caught;
    QObject::connect(&holder, &QTcpServer::newConnection, &holder, [&] {
        while (QTcpSocket *socket = holder.nextPendingConnection())
            caught.append(socket);
    });

    SimHome home(busyProxy());
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const std::optional<QUrl> printed = velvora.dashboardAddressWithToken(30000);
    QVERIFY2(printed, qPrintable(velvora.errors()));
    const QByteArray secret = velvora.dashboardSecret();
    QVERIFY(DashboardToken::isWellFormed(secret));
    QVERIFY(tokenOf(*printed) != secret);
    if (holding)
        QVERIFY(printed->port() != DashboardServer::preferredPort);

    // The printed address opens the page once; the session it starts reads on.
    const QByteArray first = browse(*printed);
    QCOMPARE(statusOf(first), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(first.contains("<title>Velvora</title>"));
    const QByteArray cookie = cookieSetBy(first);
    const QByteArray cookieName = "velvora_session_" + QByteArray::number(printed->port()) + '=';
    QVERIFY2(cookie.startsWith(cookieName), first.left(600).constData());
    const QByteArray again = browse(*printed);
    QCOMPARE(statusOf(again), QByteArray("HTTP/1.1 403 Forbidden"));
    QVERIFY2(again.contains("velvora --dashboard-url"), again.constData());
    QCOMPARE(statusOf(browse(QUrl(u"http://127.0.0.1:%1/api/stats"_s.arg(printed->port())), cookie)),
             QByteArray("HTTP/1.1 200 OK"));
    // An address with the secret in it, as old bookmarks hold, opens nothing.
    QUrl bookmark = *printed;
    bookmark.setQuery(u"token="_s + QString::fromLatin1(secret));
    const QByteArray refused = browse(bookmark);
    QCOMPARE(statusOf(refused), QByteArray("HTTP/1.1 403 Forbidden"));
    QVERIFY(refused.contains("Open Dashboard…"));

    // A user without a browser at hand asks for a new address, as often as needed.
    const VelvoraRun asked = runVelvora({u"--dashboard-url"_s}, home.environment());
    QCOMPARE(asked.exitCode, 0);
    QCOMPARE(asked.errors, QByteArray());
    static const QRegularExpression line(u"^(http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64}))\n$"_s);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(asked.output));
    QVERIFY2(match.hasMatch(), asked.output.constData());
    QCOMPARE(match.captured(2).toInt(), printed->port());
    const QUrl requested(match.captured(1));
    QVERIFY(tokenOf(requested) != secret && tokenOf(requested) != tokenOf(*printed));
    QCOMPARE(statusOf(browse(requested)), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(statusOf(browse(requested)), QByteArray("HTTP/1.1 403 Forbidden"));
    const VelvoraRun askedAgain = runVelvora({u"--dashboard-url"_s}, home.environment());
    QCOMPARE(askedAgain.exitCode, 0);
    QVERIFY(askedAgain.output != asked.output);

    // The holder of the preferred port was never asked.
    QTest::qWait(100);
    QVERIFY2(caught.isEmpty(), "--dashboard-url knocked at a port that is not velvora's");

    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
    QCOMPARE(velvora.errors().count(QString::fromLatin1(secret)), 0);

    // Nothing runs: a clear refusal, and no address.
    const VelvoraRun nothing = runVelvora({u"--dashboard-url"_s}, home.environment());
    QCOMPARE(nothing.exitCode, 1);
    QCOMPARE(nothing.output, QByteArray());
    QVERIFY2(nothing.errors.startsWith("velvora --dashboard-url: Velvora is not running"),
             nothing.errors.constData());
    QVERIFY(!nothing.errors.contains(secret));
}

void DashboardDrillsTest::aNewSecretTakesOverWithoutARestart()
{
    SimHome home(busyProxy());
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const std::optional<QUrl> printed = velvora.dashboardAddressWithToken(30000);
    QVERIFY2(printed, qPrintable(velvora.errors()));
    const QByteArray old = velvora.dashboardSecret();
    const QByteArray cookie = cookieSetBy(browse(*printed));
    QVERIFY(!cookie.isEmpty());
    const QUrl statsAddress(u"http://127.0.0.1:%1/api/stats"_s.arg(printed->port()));
    QCOMPARE(statusOf(browse(statsAddress, cookie)), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(statusOf(get(*printed, old, "/metrics")), QByteArray("HTTP/1.1 200 OK"));
    const qint64 pid = velvora.pid();

    // One command.
    const VelvoraRun rotated = runVelvora({u"--rotate-dashboard-token"_s}, home.environment());
    QCOMPARE(rotated.exitCode, 0);
    QVERIFY2(rotated.output.contains(velvora.dashboardTokenFile().toUtf8()), rotated.output.constData());
    const QByteArray renewed = velvora.dashboardSecret();
    QVERIFY(DashboardToken::isWellFormed(renewed));
    QVERIFY(renewed != old);
    QVERIFY(!rotated.output.contains(renewed) && !rotated.errors.contains(renewed));
    QCOMPARE(QFile::permissions(velvora.dashboardTokenFile()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // The same process, no restart: the old secret and the page's session are over, the new secret reads.
    QVERIFY(velvora.running());
    QCOMPARE(velvora.pid(), pid);
    QCOMPARE(statusOf(get(*printed, old, "/metrics")), QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(statusOf(browse(statsAddress, cookie)), QByteArray("HTTP/1.1 403 Forbidden"));
    QCOMPARE(statusOf(get(*printed, renewed, "/metrics")), QByteArray("HTTP/1.1 200 OK"));
    const VelvoraRun asked = runVelvora({u"--dashboard-url"_s}, home.environment());
    QCOMPARE(asked.exitCode, 0);
    QCOMPARE(statusOf(browse(QUrl(QString::fromLatin1(asked.output.trimmed())))),
             QByteArray("HTTP/1.1 200 OK"));

    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
    QCOMPARE(velvora.errors().count(QString::fromLatin1(old)), 0);
    QCOMPARE(velvora.errors().count(QString::fromLatin1(renewed)), 0);
}

void DashboardDrillsTest::slowLorisAndForeignHosts()
{
    SimHome home(busyProxy());
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const std::optional<QUrl> address = velvora.dashboardAddressWithToken(30000);
    QVERIFY2(address, qPrintable(velvora.errors()));
    const auto port = quint16(address->port());
    const QByteArray secret = velvora.dashboardSecret();
    const QRegularExpression healthy(u"^LiteLLM · 127\\.0\\.0\\.1 · polled \\d+s ago$"_s);
    QVERIFY(waitForStatus(*address, secret, healthy, 30000));

    // Several hundred connections that start a request and never finish it.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    const QByteArray partial =
        "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (int i = 0; i < 400; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(u"127.0.0.1"_s, port);
        idle.push_back(std::move(socket));
    }
    for (const auto &socket : idle) {
        if (socket->state() == QAbstractSocket::ConnectingState)
            socket->waitForConnected(5000);
        socket->write(partial);
    }
    QTest::qWait(200);

    // The page's own requests are answered all the while.
    for (int i = 0; i < 5; ++i) {
        const std::optional<QJsonObject> document = stats(*address, secret);
        QVERIFY2(document && document->contains(u"live"_s), "the statistics are served during the flood");
        const QByteArray page = get(*address, secret, "/", "localhost:" + QByteArray::number(port));
        QVERIFY2(page.startsWith("HTTP/1.1 200 OK\r\n") && page.contains("</html>"),
                 page.left(200).constData());
    }

    // Requests addressed to any other name are refused, token or not: a page
    // of another site, reaching this port through a rebound DNS name, reads nothing.
    const QByteArray portText = QByteArray::number(port);
    const QList<QByteArray> foreignHosts = {
        "evil.example:" + portText,       "127.0.0.1.nip.io:" + portText, "localhost:1", "127.0.0.1", " ",
        "localhost:" + portText + ".evil"};
    for (const QByteArray &host : foreignHosts) {
        const QByteArray answer = get(*address, secret, "/api/stats", host);
        QVERIFY2(answer.startsWith("HTTP/1.1 403 Forbidden\r\n"), answer.constData());
        QVERIFY(!answer.contains("statusText"));
    }
    // Two Hosts name no one server: refused whole, whichever is ours.
    for (const QByteArray &hosts :
         QByteArrayList{"127.0.0.1:" + portText + "\r\nHost: evil.example:" + portText,
                        "evil.example:" + portText + "\r\nHost: 127.0.0.1:" + portText,
                        "127.0.0.1:" + portText + "\r\nHost: 127.0.0.1:" + portText}) {
        const QByteArray answer = get(*address, secret, "/api/stats", hosts);
        QVERIFY2(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"), answer.constData());
        QVERIFY(!answer.contains("statusText"));
    }

    // The idle connections are let go (the oldest make room, the rest time
    // out), and none of them stays open in the process.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(idle.cbegin(), idle.cend(),
                    [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; }),
        30000);
    QTRY_VERIFY2_WITH_TIMEOUT(velvora.connectionsOn(port) == 0,
                              qPrintable(u"%1 connections stay open"_s.arg(velvora.connectionsOn(port))),
                              15000);
    QVERIFY(waitForStatus(*address, secret, healthy, 15000));
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
}

void DashboardDrillsTest::demoTablesCoverTheirRanges()
{
    // The demo as a new user meets it: the ranges' spend comes from the
    // proxy's daily activity, the tables beside it must hold the same
    // traffic, and the list price is weighed against what its models cost.
    TempHome home;
    VelvoraProcess velvora({u"--demo"_s, u"--headless"_s}, home.environment());
    const std::optional<QUrl> printed = velvora.dashboardAddressWithToken(30000);
    QVERIFY2(printed, qPrintable(velvora.errors()));
    const QByteArray cookie = cookieSetBy(browse(*printed));
    QVERIFY(!cookie.isEmpty());
    const QUrl statsAddress(u"http://127.0.0.1:%1/api/stats"_s.arg(printed->port()));
    const auto rangesNow = [&] {
        const QByteArray answer = browse(statsAddress, cookie);
        return QJsonDocument::fromJson(answer.sliced(answer.indexOf("\r\n\r\n") + 4))
            .object()
            .value(u"ranges"_s)
            .toObject();
    };
    const auto sumOf = [](const QJsonArray &lines) {
        double sum = 0;
        for (const QJsonValue &line : lines)
            sum += line.toObject().value(u"spend"_s).toDouble();
        return sum;
    };
    // Until the month's days and today are read from the proxy and the models filled in.
    QJsonObject ranges;
    const QDeadlineTimer deadline(60000);
    const auto ready = [&] {
        const QJsonObject month = ranges.value(u"1 Month"_s).toObject();
        const QJsonArray days = month.value(u"daily"_s).toArray();
        return days.size() == 30 &&
               std::all_of(
                   days.begin(), days.end(),
                   [](const QJsonValue &day) { return day.toObject().value(u"spend"_s).toDouble() > 0; }) &&
               sumOf(month.value(u"models"_s).toArray()) >= month.value(u"spend"_s).toDouble() * 0.99;
    };
    for (ranges = rangesNow(); !ready() && !deadline.hasExpired(); ranges = rangesNow())
        QTest::qWait(500);

    // Within the first half hour of a UTC day, the requests seen live after
    // the report was read weigh more than 1% of the day.
    const bool youngDay = std::fmod(QDateTime::currentSecsSinceEpoch(), 86400.0) < 1800;
    for (const QString &key : {u"1 Day"_s, u"1 Week"_s, u"1 Month"_s}) {
        if (key == u"1 Day" && youngDay)
            continue;
        const QJsonObject range = ranges.value(key).toObject();
        const double spend = range.value(u"spend"_s).toDouble();
        QVERIFY2(spend > 0, qPrintable(key));
        const double models = sumOf(range.value(u"models"_s).toArray());
        const double apps = sumOf(range.value(u"apps"_s).toArray());
        const QString figures = key + u": models $%1, sources $%2 of $%3"_s.arg(models).arg(apps).arg(spend);
        QVERIFY2(std::abs(models - spend) <= spend * 0.01, qPrintable(figures));
        QVERIFY2(std::abs(apps - spend) <= spend * 0.01, qPrintable(figures));
        QCOMPARE(range.value(u"modelSpend"_s).toDouble(), models);
        QCOMPARE(range.value(u"savings"_s).toDouble(),
                 std::max(0.0, range.value(u"directListPrice"_s).toDouble() - models));
        QVERIFY2(range.value(u"modelScope"_s).isNull() && range.value(u"sourceScope"_s).isNull(),
                 qPrintable(key));
    }
    // Over days the report splits, "other" is no longer nearly everything.
    for (const QString &key : {u"1 Week"_s, u"1 Month"_s}) {
        const QJsonObject range = ranges.value(key).toObject();
        for (const QJsonValue &app : range.value(u"apps"_s).toArray()) {
            if (app.toObject().value(u"name"_s).toString() == u"other")
                QVERIFY2(app.toObject().value(u"spend"_s).toDouble() <
                             range.value(u"spend"_s).toDouble() * 0.05,
                         qPrintable(key));
        }
    }
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
}

QTEST_GUILESS_MAIN(DashboardDrillsTest)
#include "tst_dashboarddrills.moc"
