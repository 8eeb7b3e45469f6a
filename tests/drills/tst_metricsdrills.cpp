// SPDX-License-Identifier: MIT
// /metrics of a real velvora process against the simulated proxy: a scrape
// that Prometheus's checker accepts, whose figures are the ones /api/stats
// gives at the same moment, behind the same refusals as the other routes.

#include "support/exposition.h"
#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

// Runs one velvora process for all the drills and talks to it in raw HTTP. A Request becomes bytes
// in send, and bodyOf, statsNow and scrape reduce the answer to a body, a JSON object or parsed
// samples. The address and secret they share are set in initTestCase, which also waits for
// traffic, since empty figures would leave nothing to compare. Because the figures move between
// any two reads, the statistics are read between two scrapes and held against both.
struct Request
{
    QByteArray method = "GET";
    QByteArray target;
    QByteArray host;       // empty: the server's own
    bool withToken = true; // the token file's secret as "Authorization: Bearer", as a scraper sends it
};

// Where the dashboard listens and the secret its token file holds.
struct Dashboard
{
    QUrl address;
    QByteArray secret;
};

// Writes the request by hand, so a drill can send a foreign Host or leave the token out. The whole
// answer comes back, status line and headers included.
QByteArray send(const Dashboard &dashboard, const Request &request)
{
    const QUrl &address = dashboard.address;
    const QByteArray port = QByteArray::number(address.port());
    const QByteArray &token = dashboard.secret;
    QByteArray head = request.method + ' ' + request.target +
                      " HTTP/1.1\r\nHost: " + (request.host.isEmpty() ? "127.0.0.1:" + port : request.host) +
                      "\r\n";
    if (request.withToken)
        head += "Authorization: Bearer " + token + "\r\n";
    // The extra line end makes the blank line that closes the head; no body is ever sent, not even
    // with POST.
    return exchangeRaw(quint16(address.port()), head + "\r\n");
}

// The body starts four bytes past the start of the first blank line. An answer without one gives
// an empty body.
QByteArray bodyOf(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.sliced(end + 4);
}

// An answer that is not a JSON object gives an empty object, whose members read as zero, false or
// empty.
QJsonObject statsNow(const Dashboard &address)
{
    return QJsonDocument::fromJson(bodyOf(send(address, {"GET", "/api/stats", {}, true}))).object();
}

Exposition::Parsed scrape(const Dashboard &address)
{
    return Exposition::parse(bodyOf(send(address, {"GET", "/metrics", {}, true})));
}

using Labels = QMap<QByteArray, QString>;

// A missing sample reads as -1, so checks for a positive figure fail on it. Missing from both
// scrapes, it fails between for any figure of zero or more.
double valueOf(const Exposition::Parsed &metrics, const QByteArray &name, const Labels &labels = {})
{
    return Exposition::value(metrics, name, labels).value_or(-1);
}

// Figures that only grow while the day goes on: the statistics read between
// two scrapes must lie between them.
bool between(double before, double stats, double after)
{
    return before <= stats && stats <= after;
}

// A rate over the live window moves a little as requests come and go.
bool closeRate(double before, double stats, double after)
{
    // The rate may fall as well as rise between the scrapes, so the bounds are sorted first.
    const double low = std::min(before, after);
    const double high = std::max(before, after);
    // With scrapes of 100 and 120, statistics from 80 to 150 pass. The tiny constant absorbs
    // rounding when the rates are zero.
    return stats >= low * 0.8 - 1e-9 && stats <= high * 1.25 + 1e-9;
}

} // namespace

class MetricsDrillsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scrapeIsValidAndMatchesTheStatistics();
    void refusesAsTheOtherRoutes_data();
    void refusesAsTheOtherRoutes();

private:
    // Declared before the process, so it is destroyed after it: velvora runs in this home's
    // environment.
    std::unique_ptr<SimHome> m_home;
    std::unique_ptr<VelvoraProcess> m_velvora;
    Dashboard m_address;
};

void MetricsDrillsTest::initTestCase()
{
    m_home = std::make_unique<SimHome>(busyProxy());
    m_velvora = std::make_unique<VelvoraProcess>(QStringList{u"--headless"_s}, m_home->environment());
    const std::optional<QUrl> address = m_velvora->dashboardAddressWithToken(30000);
    QVERIFY2(address, qPrintable(m_velvora->errors()));
    m_address = {*address, m_velvora->dashboardSecret()};
    // An empty secret would be found in any text, so the later check that the scrape does not
    // contain it would fail whatever the answer.
    QVERIFY(!m_address.secret.isEmpty());
    // Wait until the live window, today's record and its breakdowns all hold traffic.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            // Fetched anew on each try, so all the conditions are judged on one answer.
            const QJsonObject stats = statsNow(m_address);
            const QJsonObject day = stats[u"ranges"_s][u"1 Day"_s].toObject();
            return stats[u"live"_s][u"tokPerSec"_s].toDouble() > 0 &&
                   !stats[u"live"_s][u"offline"_s].toBool() && day[u"tokens"_s].toDouble() > 0 &&
                   !day[u"apps"_s].toArray().isEmpty() && !day[u"models"_s].toArray().isEmpty();
        }(),
        90000);
}

void MetricsDrillsTest::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase failed, possibly before the process was made.
    if (m_velvora) {
        m_velvora->terminate();
        QCOMPARE(m_velvora->finish(15000), 0);
    }
}

void MetricsDrillsTest::scrapeIsValidAndMatchesTheStatistics()
{
    const QByteArray answer = send(m_address, {"GET", "/metrics", {}, true});
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    // The line ends on both sides pin the whole header line, not just a part of it.
    QVERIFY(answer.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
    const QByteArray text = bodyOf(answer);
    QVERIFY(!text.contains(m_address.secret));
    const QString problems = Exposition::promtoolProblems(text);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));

    // HEAD: the same head, no body.
    const QByteArray head = send(m_address, {"HEAD", "/metrics", {}, true});
    QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n") && head.endsWith("\r\n\r\n"), head.constData());

    // The order matters: the two scrapes must enclose the statistics for the range checks below to
    // hold.
    const Exposition::Parsed before = scrape(m_address);
    const QJsonObject stats = statsNow(m_address);
    const Exposition::Parsed after = scrape(m_address);
    QVERIFY2(before.error.isEmpty(), qPrintable(before.error));
    QVERIFY2(after.error.isEmpty(), qPrintable(after.error));

    const QJsonObject live = stats[u"live"_s].toObject();
    QVERIFY(closeRate(valueOf(before, "velvora_tokens_per_second"), live[u"tokPerSec"_s].toDouble(),
                      valueOf(after, "velvora_tokens_per_second")));
    QVERIFY(closeRate(valueOf(before, "velvora_spend_dollars_per_hour"), live[u"perHour"_s].toDouble(),
                      valueOf(after, "velvora_spend_dollars_per_hour")));
    // The gauge is the inverse of the offline flag; a missing sample matches neither value.
    QCOMPARE(valueOf(before, "velvora_proxy_up"), live[u"offline"_s].toBool() ? 0.0 : 1.0);
    QVERIFY(valueOf(before, "velvora_output_tokens_per_second") > 0);
    // Zero as the lower bound also rejects the -1 of a missing sample.
    QVERIFY(between(0, valueOf(before, "velvora_last_successful_poll_age_seconds"), 10));
    QVERIFY(valueOf(before, "velvora_polls_total") > 0);
    // Here the second scrape stands in the middle: the counter must not go back, and 1e9 is only a
    // generous ceiling.
    QVERIFY(between(valueOf(before, "velvora_polls_total"), valueOf(after, "velvora_polls_total"), 1e9));
    QVERIFY(valueOf(before, "process_resident_memory_bytes") > 1e6);
    QVERIFY(valueOf(before, "process_open_fds") > 3);
    // The range fits a Unix time in seconds; one in milliseconds would be far above it and an
    // uptime far below.
    QVERIFY(between(1e9, valueOf(before, "process_start_time_seconds"), 1e10));

    const QJsonObject day = stats[u"ranges"_s][u"1 Day"_s].toObject();
    for (const auto &[name, member] : {std::pair{"velvora_today_tokens", u"tokens"_s},
                                       std::pair{"velvora_today_spend_dollars", u"spend"_s},
                                       std::pair{"velvora_today_requests", u"requests"_s}})
        QVERIFY2(between(valueOf(before, name), day[member].toDouble(), valueOf(after, name)), name);
    // A named source's share of the day can shrink as well as grow (the day's
    // unnamed rows take their part of what the report holds beyond the named
    // ones), so it is compared at a moment when two scrapes agree.
    bool settled = false;
    // Figures of 500 and then 520 for a source call for another attempt; 500 twice means the
    // statistics must say 500 too.
    for (int attempt = 0; attempt < 50 && !settled; ++attempt) {
        const Exposition::Parsed first = scrape(m_address);
        const QJsonArray apps = statsNow(m_address)[u"ranges"_s][u"1 Day"_s][u"apps"_s].toArray();
        const Exposition::Parsed second = scrape(m_address);
        // An empty list proves nothing, so it counts as unsettled.
        settled = !apps.isEmpty();
        for (const QJsonValue app : apps) {
            // "other" is what the named sources leave of the day's total.
            if (app[u"name"_s].toString() == u"other")
                continue;
            const Labels labels{{"source", app[u"name"_s].toString()}};
            for (const auto &[name, member] : {std::pair{"velvora_today_source_tokens", u"tokens"_s},
                                               std::pair{"velvora_today_source_spend_dollars", u"spend"_s}}) {
                const double figure = valueOf(first, name, labels);
                if (figure != valueOf(second, name, labels)) {
                    // Movement is no failure, only a reason to try again. This break leaves the
                    // inner loop alone; the check after it leaves the loop over sources.
                    settled = false;
                    break;
                }
                QCOMPARE(app[member].toDouble(), figure);
            }
            if (!settled)
                break;
        }
    }
    QVERIFY2(settled, "the sources never held still between two scrapes");
    // These figures come from the first statistics, so they are held against the scrapes around
    // those, not the later ones.
    for (const QJsonValue model : day[u"models"_s].toArray()) {
        const Labels labels{{"model", model[u"name"_s].toString()}};
        QVERIFY2(between(valueOf(before, "velvora_today_model_tokens", labels), model[u"tokens"_s].toDouble(),
                         valueOf(after, "velvora_today_model_tokens", labels)),
                 qPrintable(labels.first()));
    }
}

// Each row spoils one thing in a request that is otherwise accepted, so the refusal can be put
// down to it. An empty host stands for the server's own.
void MetricsDrillsTest::refusesAsTheOtherRoutes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("no token") << QByteArray("GET") << QByteArray() << false << QByteArray("403 Forbidden");
    QTest::newRow("foreign Host") << QByteArray("GET") << QByteArray("metrics.example:48321") << true
                                  << QByteArray("403 Forbidden");
    QTest::newRow("POST") << QByteArray("POST") << QByteArray() << true
                          << QByteArray("405 Method Not Allowed");
}

void MetricsDrillsTest::refusesAsTheOtherRoutes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, host);
    QFETCH(bool, withToken);
    QFETCH(QByteArray, status);
    const QByteArray answer = send(m_address, {method, "/metrics", host, withToken});
    QVERIFY2(answer.startsWith(QByteArray("HTTP/1.1 " + status + "\r\n")), answer.constData());
    // A refusal must not carry metrics along in its body.
    QVERIFY(!answer.contains("velvora_"));
}

QTEST_GUILESS_MAIN(MetricsDrillsTest)
#include "tst_metricsdrills.moc"
