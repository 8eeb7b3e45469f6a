// The dashboard of a real velvora process under a slow-loris flood of idle
// connections and requests addressed to other hosts: it keeps answering the
// page's own requests, refuses the others and keeps no descriptor behind.

#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

SimOptions busyProxy()
{
    SimOptions options;
    options.requestsPerSecond = 4;
    options.historyDays = 3;
    return options;
}

// Sends one request head and returns everything the server answered before it closed.
QByteArray exchange(quint16 port, const QByteArray &head)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, port);
    if (!socket.waitForConnected(5000))
        return "(no connection)";
    socket.write(head);
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(10);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    return deadline.hasExpired() ? QByteArray("(still open)") : answer;
}

} // namespace

class DashboardDrillsTest : public QObject
{
    Q_OBJECT

private slots:
    void slowLorisAndForeignHosts();
};

void DashboardDrillsTest::slowLorisAndForeignHosts()
{
    SimHome home(busyProxy());
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const auto url = velvora.dashboardURL(30000);
    QVERIFY2(url, qPrintable(velvora.errors()));
    const auto port = quint16(url->port());
    const QRegularExpression healthy(u"^LiteLLM · 127\\.0\\.0\\.1 · polled \\d+s ago$"_s);
    QVERIFY(velvora.waitForStatus(healthy, 30000));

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
        const auto document = velvora.stats(10000);
        QVERIFY2(document && document->contains(u"live"_s), "the statistics are served during the flood");
        const QByteArray page =
            exchange(port, "GET / HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n");
        QVERIFY2(page.startsWith("HTTP/1.1 200 OK\r\n") && page.contains("</html>"),
                 page.left(200).constData());
    }

    // Requests addressed to any other name are closed unanswered: a page of
    // another site, reaching this port through a rebound DNS name, reads nothing.
    const QByteArray portText = QByteArray::number(port);
    const QList<QByteArray> foreignHosts = {
        "evil.example:" + portText,       "127.0.0.1.nip.io:" + portText, "localhost:1", "127.0.0.1", "",
        "localhost:" + portText + ".evil"};
    for (const QByteArray &host : foreignHosts) {
        const QByteArray head = "GET /api/stats HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        QCOMPARE(exchange(port, head), QByteArray());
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
    QVERIFY(velvora.waitForStatus(healthy, 15000));
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
}

QTEST_GUILESS_MAIN(DashboardDrillsTest)
#include "tst_dashboarddrills.moc"
