// SPDX-License-Identifier: MIT
// Fault drills against a real velvora process: the proxy dies, refuses the
// key, stalls, breaks its answers or runs its clock ahead. Each drill checks
// what the user sees (the proxy status line the menu and the dashboard show)
// and, at the end, that every request the proxy served was credited to the
// history exactly once.

#include "drillhistory.h"
#include "history/daykey.h"
#include "requestlog.h"
#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(BodyFault)

namespace {

// Only the requests the drill logs: the tokens credited can be checked exactly.
SimOptions quietProxy()
{
    SimOptions options;
    options.requestsPerSecond = 0;
    options.historyDays = 3;
    return options;
}

QRegularExpression status(const QString &pattern)
{
    return QRegularExpression(u'^' + pattern + u'$');
}

const QRegularExpression polled = status(u"LiteLLM · 127\\.0\\.0\\.1 · polled \\d+s ago"_s);
const QRegularExpression reconnecting = status(u"Reconnecting · next try \\d+s"_s);
const QRegularExpression recovered = status(u"Reconnected \u2713"_s);
const QRegularExpression healthy(recovered.pattern() + u'|' + polled.pattern());

bool showsTraffic(VelvoraProcess &velvora)
{
    const auto document = velvora.stats();
    if (!document)
        return false;
    const QJsonArray apps = document->value(QLatin1StringView("liveApps")).toArray();
    return !apps.isEmpty() &&
           apps.first().toObject().value(QLatin1StringView("name")).toString() == u"drill-key";
}

// Stands at the default proxy address, as another local user's program
// could: it records every byte sent to it.
class DefaultAddressListener
{
public:
    static constexpr quint16 port = 4000;

    // False when 127.0.0.1:4000 is taken, so the drill cannot stand there.
    bool listen()
    {
        if (!listenOn(QHostAddress::LocalHost))
            return false;
        listenOn(QHostAddress::LocalHostIPv6); // where there is IPv6, "localhost" may mean ::1 first
        return true;
    }
    // Every byte sent to it so far, once what is under way has come in.
    QByteArray received()
    {
        QTest::qWait(200);
        return m_received;
    }

private:
    bool listenOn(const QHostAddress &address)
    {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, port))
            return false;
        QTcpServer *raw = server.get();
        QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw] {
            while (QTcpSocket *socket = raw->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { m_received += socket->readAll(); });
            }
        });
        m_servers.push_back(std::move(server));
        return true;
    }

    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    QByteArray m_received;
};

} // namespace

class ProxyDrillsTest : public QObject
{
    Q_OBJECT

private slots:
    void proxyKilledAndRestarted();
    void rejectedKeyThenEnvFileRewritten();
    void answersSlowerThanTheFastTimeout();
    void brokenAnswers_data();
    void brokenAnswers();
    void laterPagesFail();
    void floodedPage();
    void proxyClockRunsAhead();
    void malformedBaseURLSendsNothing_data();
    void malformedBaseURLSendsNothing();
    void unreadableBudgetWarnsAtStart_data();
    void unreadableBudgetWarnsAtStart();

private:
    // Stops the log, lets a few good polls pick up its last requests, ends
    // velvora as a session manager would and compares the history it saved
    // with what the proxy served, each request on the day of the stamp it
    // was credited by (`RequestLog::tokensByDay`).
    void nothingLost(VelvoraProcess &velvora, RequestLog &log, SimHome &home, double skew = 0,
                     int skewed = 0);
};

void ProxyDrillsTest::nothingLost(VelvoraProcess &velvora, RequestLog &log, SimHome &home, double skew,
                                  int skewed)
{
    log.stop();
    QVERIFY2(velvora.waitForStatus(healthy, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    const int polls = home.simulator().hitCount(u"/spend/logs/v2"_s);
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) >= polls + 3, 15000);
    QVERIFY(velvora.waitForStatus(healthy, 10000));
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
    const auto days = readHistoryFile(home.config().historyFilePath());
    QVERIFY2(days, "the history file is complete and readable");
    QCOMPARE(creditedTokensByDay(*days), log.tokensByDay(skew, skewed));
}

void ProxyDrillsTest::proxyKilledAndRestarted()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(40, wallClock() - 300, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));

    home.stopProxy();
    QVERIFY2(velvora.waitForStatus(reconnecting, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // Requests keep arriving at the proxy's database while it is down.
    const int before = log.size();
    QTest::qWait(3000);
    QVERIFY(log.size() > before);
    QVERIFY(home.restartProxy());
    log.replay();

    QVERIFY2(velvora.waitForStatus(recovered, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // Three good polls, counted on the way.
    QVERIFY2(velvora.statusesSeen().contains(u"Reconnecting · confirming recovery 1/3"_s) ||
                 velvora.statusesSeen().contains(u"Reconnecting · confirming recovery 2/3"_s),
             qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

void ProxyDrillsTest::rejectedKeyThenEnvFileRewritten()
{
    SimHome home(quietProxy());
    home.writeFile(u".corvane/.env"_s, "LITELLM_API_KEY=sk-not-this-one\n");
    RequestLog log(home);
    log.addSpread(20, wallClock() - 200, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const QString rejected =
        u"\u26A0\uFE0E auth rejected (HTTP 401) — check LITELLM_API_KEY in "_s + home.envFilePath();
    QVERIFY2(velvora.waitForStatus(status(QRegularExpression::escape(rejected)), 30000),
             qPrintable(velvora.statusesSeen().join(u'\n')));

    // The user puts the right key in the file; the running copy takes it.
    home.writeFile(u".corvane/.env"_s,
                   "export LITELLM_API_KEY=\"" + home.simulator().key().toUtf8() + "\"\n");
    const int requestsBefore = int(home.simulator().requestLog().size());
    QVERIFY2(velvora.waitForStatus(healthy, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    QVERIFY(velvora.running());
    const QList<LoggedHttpRequest> requests = home.simulator().requestLog().mid(requestsBefore);
    const auto usesNewKey = [&home](const LoggedHttpRequest &request) {
        return request.path == "/spend/logs/v2" &&
               request.headers.value("authorization") == "Bearer " + home.simulator().key().toUtf8();
    };
    QVERIFY(std::any_of(requests.cbegin(), requests.cend(), usesNewKey));
    nothingLost(velvora, log, home);
    // Neither key ever reaches the terminal.
    QVERIFY(!velvora.output().contains(u"sk-"_s) && !velvora.errors().contains(u"sk-"_s));
}

void ProxyDrillsTest::answersSlowerThanTheFastTimeout()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(30, wallClock() - 300, wallClock() - 5);
    log.start();
    // Past the fast polls' 20 s, within the deep sweeps' 60 s.
    home.simulator().setDelay(u"/spend/logs/ui"_s, 21);
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY2(velvora.waitForStatus(reconnecting, 90000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // The slow deep sweep still brought the rows: the dashboard shows the traffic.
    QTRY_VERIFY_WITH_TIMEOUT(showsTraffic(velvora), 30000);
    home.simulator().setDelay(u"/spend/logs/ui"_s, 0);
    QVERIFY2(velvora.waitForStatus(recovered, 90000), qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

void ProxyDrillsTest::brokenAnswers_data()
{
    QTest::addColumn<bool>("drop");
    QTest::addColumn<BodyFault>("body");
    QTest::newRow("connection dropped mid-body") << true << BodyFault::none;
    QTest::newRow("truncated JSON") << false << BodyFault::truncated;
    QTest::newRow("an HTML page instead of JSON") << false << BodyFault::notJson;
    QTest::newRow("an empty body") << false << BodyFault::empty;
}

void ProxyDrillsTest::brokenAnswers()
{
    QFETCH(bool, drop);
    QFETCH(BodyFault, body);
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(30, wallClock() - 300, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));

    home.simulator().setDropConnection(u"/spend/logs/ui"_s, drop);
    home.simulator().setBodyFault(u"/spend/logs/ui"_s, body);
    QVERIFY2(velvora.waitForStatus(reconnecting, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    QVERIFY(velvora.running());
    home.simulator().clearFaults();
    QVERIFY2(velvora.waitForStatus(recovered, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

void ProxyDrillsTest::laterPagesFail()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    // More than a page of 1000 in the band 128 to 256 s back: its second page fails.
    log.addSpread(2500, wallClock() - 300, wallClock() - 5);
    log.start();
    home.simulator().failPagesFrom(2, 500);
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY2(velvora.waitForStatus(reconnecting, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    // The first page's rows are shown meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(showsTraffic(velvora), 15000);
    home.simulator().clearFaults();
    QVERIFY2(velvora.waitForStatus(recovered, 60000), qPrintable(velvora.statusesSeen().join(u'\n')));
    nothingLost(velvora, log, home);
}

// A page of 400,000 tiny rows where a hundred were asked for: it is refused
// as a faulty page, none of its rows is credited, and a stop signal meanwhile
// ends velvora at once, the history saved.
void ProxyDrillsTest::floodedPage()
{
    SimHome home(quietProxy());
    RequestLog log(home);
    log.addSpread(20, wallClock() - 300, wallClock() - 5);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));
    log.stop();
    // Every request is in (the debounced saves show it; a slow build reads
    // the first hour for a while) before the pages start to flood.
    const QString file = home.config().historyFilePath();
    const auto credited = [&file] { return creditedTokensByDay(readHistoryFile(file).value_or(DayMap())); };
    QTRY_COMPARE_WITH_TIMEOUT(credited(), log.tokensByDay(), 60000);

    home.simulator().setBodyFault(u"/spend/logs/ui"_s, BodyFault::flood);
    const int before = home.simulator().hitCount(u"/spend/logs/v2"_s);
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) >= before + 2, 30000);
    // Each refused page is 13 MB read to its end first: slow under the sanitizers.
    QVERIFY2(velvora.waitForStatus(reconnecting, 90000), qPrintable(velvora.statusesSeen().join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) >= before + 4, 30000);
    velvora.terminate();
    QCOMPARE(velvora.finish(10000), 0);
    const auto days = readHistoryFile(file);
    QVERIFY2(days, "the history file is complete and readable");
    QCOMPARE(creditedTokensByDay(*days), log.tokensByDay());
}

void ProxyDrillsTest::proxyClockRunsAhead()
{
    SimHome home(quietProxy());
    const double skew = 240;
    home.simulator().setClockSkew(skew);
    RequestLog log(home);
    // Stamped up to 20 s ago by the proxy's clock: due now, and credited to
    // the day of that stamp, which near midnight is the next day of ours.
    log.addSpread(60, wallClock() - 400, wallClock() - 260);
    const int dueCount = log.size();
    const QHash<QString, double> due = log.tokensByDay(skew, dueCount);
    // Stamped minutes ahead of ours: not yet. A few are there from the start,
    // so the check below never runs before the first of them is logged.
    log.addSpread(3, wallClock() - 3, wallClock() - 1);
    log.start();
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.waitForStatus(polled, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(showsTraffic(velvora), 15000);

    // The debounced saves show what was credited: in the end the due requests,
    // none stamped ahead (those stay minutes away). A save may come while the
    // older rows are still being read, so the first one may hold fewer.
    const QString file = home.config().historyFilePath();
    const auto credited = [&file] { return creditedTokensByDay(readHistoryFile(file).value_or(DayMap())); };
    QTRY_COMPARE_WITH_TIMEOUT(credited(), due, 30000);
    const double savedBy = wallClock();
    const DayMap days = *readHistoryFile(file);
    QCOMPARE(creditedTokensByDay(days), due);
    for (const DayRec &day : days) {
        if (day.creditedWatermark)
            QVERIFY2(DayKey::watermarkInstant(*day.creditedWatermark).value_or(0) <= savedBy,
                     qPrintable(*day.creditedWatermark));
    }

    // The proxy's clock is set right: the requests held back arrive, once
    // each, on the days of their new stamps; the due ones stay where they were.
    home.simulator().setClockSkew(0);
    nothingLost(velvora, log, home, skew, dueCount);
}

void ProxyDrillsTest::malformedBaseURLSendsNothing_data()
{
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<bool>("once"); // --once, else --headless
    for (const QString &url : {u"ftp://localhost:4000"_s, u"file:///etc/passwd"_s, u"htp://proxy.corp:4000"_s,
                               u"https//127.0.0.1:4002"_s, u"localhost:4000"_s}) {
        QTest::addRow("%s, --once", qPrintable(url)) << url << true;
        QTest::addRow("%s, --headless", qPrintable(url)) << url << false;
    }
}

// A base URL that cannot be used must not send the key to the default
// address instead: nothing reaches a listener there (nor the real proxy),
// and every mode says what is wrong, naming the value.
void ProxyDrillsTest::malformedBaseURLSendsNothing()
{
    QFETCH(QString, baseURL);
    QFETCH(bool, once);
    DefaultAddressListener listener;
    if (!listener.listen())
        QSKIP("127.0.0.1:4000 is in use: the drill needs to stand at the default proxy address");
    SimHome home(busyProxy());
    QSettings(home.settingsPath(), QSettings::IniFormat).setValue(u"baseURL"_s, baseURL);
    // A key of this run alone: other programs on the machine may knock at the
    // default address (the suite runs tests side by side), but none has it.
    const QByteArray key = "sk-drill-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    home.writeFile(u".corvane/.env"_s, "LITELLM_API_KEY=" + key + '\n');
    const QString message =
        u"Invalid base URL \""_s + baseURL +
        u"\": it must be an http:// or https:// URL with a host; no request is sent until "
        u"it is fixed"_s;

    if (once) {
        VelvoraProcess velvora({u"--once"_s}, home.environment());
        // The report would come after fifteen seconds of polls; the error comes at once.
        QCOMPARE(velvora.finish(30000), 1);
        QCOMPARE(velvora.errors(), u"Velvora --once: "_s + message + u'\n');
        QCOMPARE(velvora.output(), QString());
    } else {
        VelvoraProcess velvora({u"--headless"_s}, home.environment());
        QVERIFY2(velvora.waitForError(
                     QRegularExpression(u"^velvora: "_s + QRegularExpression::escape(message) + u'$',
                                        QRegularExpression::MultilineOption),
                     15000),
                 qPrintable(velvora.errors()));
        // The status the menu and the dashboard show; several polls' time to send nothing.
        QVERIFY2(
            velvora.waitForStatus(status(QRegularExpression::escape(u"\u26A0\uFE0E "_s + message)), 30000),
            qPrintable(velvora.statusesSeen().join(u'\n')));
        QTest::qWait(3000);
        velvora.terminate();
        QCOMPARE(velvora.finish(20000), 0);
    }
    const QByteArray received = listener.received();
    QVERIFY2(!received.contains(key), received.constData());
    QCOMPARE(home.simulator().requestLog().size(), 0);
}

void ProxyDrillsTest::unreadableBudgetWarnsAtStart_data()
{
    QTest::addColumn<QByteArray>("budget"); // as typed into the settings file
    for (const char *budget : {"-5", "NaN", "abc", "60,5", "0x10"})
        QTest::addRow("%s", budget) << QByteArray(budget);
}

// A budget that cannot be read gives no alert: standard error says so as
// the program starts, for each budget, naming the value.
void ProxyDrillsTest::unreadableBudgetWarnsAtStart()
{
    QFETCH(QByteArray, budget);
    SimHome home(quietProxy());
    {
        QFile settings(home.settingsPath());
        QVERIFY(settings.open(QIODevice::Append));
        settings.write("dailyBudget=" + budget + "\nmonthlyBudget=" + budget + '\n');
    }
    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const QString tail = u"\" is not an amount in dollars (e.g. 60 or 12.50): no alert comes for it until it "
                         u"is fixed\n"_s;
    const QString warnings = u"velvora: warning: Daily budget \""_s + QString::fromUtf8(budget) + tail +
                             u"velvora: warning: Monthly budget \""_s + QString::fromUtf8(budget) + tail;
    QVERIFY2(velvora.waitForError(QRegularExpression(QRegularExpression::escape(warnings)), 15000),
             qPrintable(velvora.errors()));
    // Only the budgets are at fault: polling goes on.
    QVERIFY2(velvora.waitForStatus(polled, 30000), qPrintable(velvora.statusesSeen().join(u'\n')));
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
}

QTEST_GUILESS_MAIN(ProxyDrillsTest)
#include "tst_proxydrills.moc"
