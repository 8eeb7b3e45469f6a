// SPDX-License-Identifier: MIT
// The dashboard of a real velvora process: other local users are refused,
// and under a slow-loris flood of idle connections and requests addressed to
// other hosts it keeps answering the page's own requests, refuses the others
// and keeps no descriptor behind.

#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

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

QByteArray get(const QUrl &address, const QByteArray &target, const QByteArray &host = {})
{
    const QByteArray port = QByteArray::number(address.port());
    const QByteArray request = "GET " + target +
                               " HTTP/1.1\r\nHost: " + (host.isEmpty() ? "127.0.0.1:" + port : host) +
                               "\r\nAuthorization: Bearer " + tokenOf(address) + "\r\n\r\n";
    return exchangeRaw(quint16(address.port()), request);
}

// The statistics as the page fetches them, with the token.
std::optional<QJsonObject> stats(const QUrl &address)
{
    const QByteArray answer = get(address, "/api/stats");
    if (!answer.startsWith("HTTP/1.1 200 OK\r\n"))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(answer.sliced(answer.indexOf("\r\n\r\n") + 4));
    return document.isObject() ? std::optional(document.object()) : std::nullopt;
}

bool waitForStatus(const QUrl &address, const QRegularExpression &pattern, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const std::optional<QJsonObject> document = stats(address);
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
    void slowLorisAndForeignHosts();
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
    // is: only the token file's own mode keeps the token from other users.
    const QString folder = home.path() + u"/.config/Velvora"_s;
    for (const QString &path : QStringList{home.path(), home.path() + u"/.config"_s, folder})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    QProcessEnvironment environment = home.environment();
    environment.insert(u"VELVORA_TRACE"_s, u"1"_s);
    VelvoraProcess velvora({u"--headless"_s}, environment);
    const std::optional<QUrl> address = velvora.dashboardAddressWithToken(30000);
    QVERIFY2(address, qPrintable(velvora.errors()));
    const QByteArray token = tokenOf(*address);
    QVERIFY(waitForStatus(*address, QRegularExpression(u"^LiteLLM · 127\\.0\\.0\\.1 · polled \\d+s ago$"_s),
                          30000));

    // The token is kept beside the settings, for this user alone.
    const QString tokenFile = folder + u"/dashboard-token"_s;
    struct stat status
    {};
    QCOMPARE(::lstat(QFile::encodeName(tokenFile).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(status.st_uid, ::geteuid());
    QFile file(tokenFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), token + '\n');

    // Another user sees the file but cannot read it.
    QCOMPARE(asNobody({u"test"_s, u"-e"_s, tokenFile}).exitCode, 0);
    const Run read = asNobody({u"cat"_s, tokenFile});
    QVERIFY(read.exitCode > 0);
    QVERIFY2(read.errors.contains("Permission denied"), read.errors.constData());
    QCOMPARE(read.output, QByteArray());

    // Nor can it read the dashboard without the token, however it asks.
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
    };
    for (const QStringList &request : requests) {
        const Run curl = asNobody(
            QStringList{u"curl"_s, u"-s"_s, u"-o"_s, u"-"_s, u"-w"_s, u"\n%{http_code}"_s} + request);
        QCOMPARE(curl.exitCode, 0);
        QVERIFY2(curl.output.endsWith("\n403"),
                 qPrintable(request.join(u' ') + u": "_s + QString::fromUtf8(curl.output)));
        QVERIFY(!curl.output.contains("statusText"));
    }
    // The refusals are the token's doing: with it, the same user is let in.
    const Run allowed =
        asNobody({u"curl"_s, u"-s"_s, u"-o"_s, u"-"_s, u"-w"_s, u"\n%{http_code}"_s, u"-H"_s,
                  u"Authorization: Bearer "_s + QString::fromLatin1(token), origin + u"api/stats"_s});
    QVERIFY2(allowed.output.endsWith("\n200") && allowed.output.contains("statusText"),
             allowed.output.constData());

    // The token is shown once, on the notice the user needs; not in the trace, not in the titles.
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
    QVERIFY2(velvora.errors().contains(u"applicationDidFinishLaunching"_s), "the trace was written");
    QCOMPARE(velvora.errors().count(QString::fromLatin1(token)), 1);
    QVERIFY(!velvora.output().contains(QString::fromLatin1(token)));
}

void DashboardDrillsTest::slowLorisAndForeignHosts()
{
    SimHome home(busyProxy());
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const std::optional<QUrl> address = velvora.dashboardAddressWithToken(30000);
    QVERIFY2(address, qPrintable(velvora.errors()));
    const auto port = quint16(address->port());
    const QRegularExpression healthy(u"^LiteLLM · 127\\.0\\.0\\.1 · polled \\d+s ago$"_s);
    QVERIFY(waitForStatus(*address, healthy, 30000));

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
        const std::optional<QJsonObject> document = stats(*address);
        QVERIFY2(document && document->contains(u"live"_s), "the statistics are served during the flood");
        const QByteArray page = get(*address, "/", "localhost:" + QByteArray::number(port));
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
        const QByteArray answer = get(*address, "/api/stats", host);
        QVERIFY2(answer.startsWith("HTTP/1.1 403 Forbidden\r\n"), answer.constData());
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
    QVERIFY(waitForStatus(*address, healthy, 15000));
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
}

QTEST_GUILESS_MAIN(DashboardDrillsTest)
#include "tst_dashboarddrills.moc"
