// SPDX-License-Identifier: MIT
#include "live/spendlogpage.h"
#include "platform/httpsession.h"

#include <QTest>
#include <QUrlQuery>

Q_DECLARE_METATYPE(HttpReply)

namespace {

constexpr double t0 = 1'740'837'909.0; // 2025-03-01 14:05:09 UTC
const QString envFile = QStringLiteral("/home/u/.corvane/.env");

HttpReply answer(int status, const QByteArray &body)
{
    return HttpReply{HttpReply::Outcome::completed, status, body, {}};
}

} // namespace

class SpendLogPageTest : public QObject
{
    Q_OBJECT

private slots:
    void failures_data();
    void failures();
    void rowsAndPages();
    void failuresNameTheProxy_data();
    void failuresNameTheProxy();
    void moreRowsThanAskedFor_data();
    void moreRowsThanAskedFor();
    void aPageFarDenserThanItsRows();
    void cancelledIsAnEmptyPage();
    void totalPages_data();
    void totalPages();
    void rowCount_data();
    void rowCount();
    void pageURL();
};

void SpendLogPageTest::failures_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("keyRejected");

    QTest::newRow("transport error") << HttpReply{HttpReply::Outcome::failed, 0, {}, "Connection refused"}
                                     << "Connection refused" << false;
    QTest::newRow("200 without body") << answer(200, {}) << "empty response body (HTTP 200)" << false;
    QTest::newRow("401") << answer(401, R"({"error": {"message": "no", "code": "401"}})")
                         << "auth rejected (HTTP 401) — check LITELLM_API_KEY in " + envFile << true;
    QTest::newRow("403") << answer(403, "{}")
                         << "auth rejected (HTTP 403) — check LITELLM_API_KEY in " + envFile << true;
    // A key the proxy knows, whose role may not read the spend logs: the key
    // is fine and stays cached.
    const QString roleRefused = "auth rejected (HTTP %1): the key works, but its role%2 may not read the "
                                "spend logs — set LITELLM_API_KEY in " +
                                envFile + " to a proxy admin key (role proxy_admin) or the master key";
    QTest::newRow("401, role not enough")
        << answer(401,
                  R"({"error": {"message": "Authentication Error, Only proxy admin can be used to generate, )"
                  R"(delete, update info for new keys/users/teams. Route=/spend/logs/v2. Your )"
                  R"(role=internal_user. Your user_id=u1", "type": "auth_error", "param": "None", )"
                  R"("code": "401"}})")
        << roleRefused.arg(401).arg(" (internal_user)") << false;
    QTest::newRow("403, role not enough, as a printed dict")
        << answer(403,
                  R"({"error": {"message": "{'error': 'Only proxy admin, internal user or view-only users )"
                  R"(can access this route'}", "code": "403"}})")
        << roleRefused.arg(403).arg("") << false;
    QTest::newRow("404") << answer(404, "Not Found") << "endpoint not found (HTTP 404) — check baseURL"
                         << false;
    QTest::newRow("500") << answer(500, "{}") << "LiteLLM returned HTTP 500" << false;
    QTest::newRow("204 with a body") << answer(204, R"({"data": []})") << "LiteLLM returned HTTP 204"
                                     << false;
    QTest::newRow("not JSON") << answer(200, "<html>") << "unparseable response (HTTP 200, body not JSON)"
                              << false;
    QTest::newRow("a JSON array") << answer(200, "[]") << "unparseable response (HTTP 200, body not JSON)"
                                  << false;
    QTest::newRow("no data") << answer(200, R"({"total_pages": 1})")
                             << "unparseable response (HTTP 200, body not JSON)" << false;
    QTest::newRow("data not an array")
        << answer(200, R"({"data": {}})") << "unparseable response (HTTP 200, body not JSON)" << false;
    QTest::newRow("one row not an object") << answer(200, R"({"data": [{"request_id": "a"}, 5]})")
                                           << "unparseable response (HTTP 200, body not JSON)" << false;
    QTest::newRow("over-size body") << HttpReply{HttpReply::Outcome::failed,
                                                 0,
                                                 {},
                                                 "response body too large (over 16000000 bytes)",
                                                 16'000'000}
                                    << "LiteLLM sent a spend-log page of over 16 MB — page ignored" << false;
    QTest::newRow("transport failure") << HttpReply{HttpReply::Outcome::failed, 0, {}, "Connection refused"}
                                       << "Connection refused" << false;
}

void SpendLogPageTest::failures()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, message);
    QFETCH(bool, keyRejected);
    const PageResult result = SpendPage::classify(reply, envFile);
    const auto *failure = std::get_if<FetchFailure>(&result);
    QVERIFY(failure);
    QCOMPARE(failure->message, message);
    QCOMPARE(failure->keyRejected, keyRejected);
}

// Where the fault may lie and what to do, never a password from the address.
void SpendLogPageTest::failuresNameTheProxy_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("message");
    const QString nextStep = u" — is the proxy running there? Its address is set in Preferences"_qs;
    QTest::newRow("refused") << HttpReply{HttpReply::Outcome::failed, 0, {}, "Connection refused"}
                             << "Connection refused at http://proxy.example:4000" + nextStep;
    QTest::newRow("silent") << HttpReply{HttpReply::Outcome::failed, 0, {}, "The request timed out."}
                            << "The request timed out at http://proxy.example:4000" + nextStep;
    QTest::newRow("404")
        << answer(404, "Not Found")
        << u"endpoint not found (HTTP 404) — check baseURL (http://proxy.example:4000/litellm) in "
           "Preferences"_qs;
    QTest::newRow("502") << answer(502, "Bad Gateway")
                         << u"LiteLLM returned HTTP 502 at http://proxy.example:4000"_qs;
}

void SpendLogPageTest::failuresNameTheProxy()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, message);
    const PageResult result = SpendPage::classify(reply, envFile, SpendPage::pageSize,
                                                  u"http://ops:hunter2@proxy.example:4000/litellm/?x=1"_qs);
    const auto *failure = std::get_if<FetchFailure>(&result);
    QVERIFY(failure);
    QCOMPARE(failure->message, message);
    QVERIFY(!failure->message.contains(u"hunter2"));
}

void SpendLogPageTest::rowsAndPages()
{
    // Unreadable rows are skipped one by one; the page still counts.
    const PageResult result = SpendPage::classify(
        answer(200, R"({"data": [{"request_id": "a", "startTime": 1740837909}, {"request_id": ""},
                                 {"request_id": "b", "startTime": "2025-03-01T14:05:09+00:00"}],
                        "total": 3, "total_pages": 7})"),
        envFile);
    const auto *page = std::get_if<SpendLogPage>(&result);
    QVERIFY(page);
    QCOMPARE(page->totalPages, 7);
    QCOMPARE(page->rows.size(), 2);
    QCOMPARE(page->rows.at(1).id, u"b"_qs);
    QCOMPARE(page->rows.at(1).req.start, t0);
}

void SpendLogPageTest::moreRowsThanAskedFor_data()
{
    QTest::addColumn<QByteArray>("body");
    const QByteArray row = R"({"request_id": "r%1", "startTime": 1740837909, "completion_tokens": 5})";
    const QByteArray three = "[" + QByteArray(row).replace("%1", "1") + "," +
                             QByteArray(row).replace("%1", "2") + "," + QByteArray(row).replace("%1", "3") +
                             "]";
    QTest::newRow("three rows") << QByteArray(R"({"data": )" + three + "}");
    QTest::newRow("three rows, metadata as text") << QByteArray(
        R"({"data": )" +
        QByteArray(three).replace(R"("completion_tokens")", R"("metadata": "{\"a\": 1}", "x")") + "}");
    QTest::newRow("two rows and an entry that is none")
        << QByteArray(R"({"data": [)" + QByteArray(row).replace("%1", "1") + "," +
                      QByteArray(row).replace("%1", "2") + R"(, {"request_id": ""}]})");
}

// A page holding more rows than were asked for is faulty, whichever reader reads it.
void SpendLogPageTest::moreRowsThanAskedFor()
{
    QFETCH(QByteArray, body);
    const PageResult result = SpendPage::classify(answer(200, body), envFile, 2);
    const auto *failure = std::get_if<FetchFailure>(&result);
    QVERIFY(failure);
    QCOMPARE(failure->message, u"LiteLLM sent 3 rows on a page of 2 — page ignored"_qs);
    QVERIFY(std::holds_alternative<SpendLogPage>(SpendPage::classify(answer(200, body), envFile, 3)));
}

// A megabyte of empty objects costs the parser more than five times its
// size: a page that cannot be the rows asked for is refused unparsed. Long
// texts are no such page.
void SpendLogPageTest::aPageFarDenserThanItsRows()
{
    QByteArray dense = R"({"data": [{})";
    for (int i = 0; i < 400'000; ++i)
        dense += ",{}";
    dense += "]}";
    const PageResult refused = SpendPage::classify(answer(200, dense), envFile, 100);
    QCOMPARE(std::get<FetchFailure>(refused).message,
             u"LiteLLM sent a spend-log page holding far more than 100 rows — page ignored"_qs);

    QByteArray wide = R"({"data": [)";
    for (int i = 0; i < 100; ++i)
        wide += (i ? "," : "") + QByteArray(R"({"request_id": "r)") + QByteArray::number(i) +
                R"(", "startTime": 1740837909, "metadata": {"note": ")" + QByteArray(12'000, ',') + R"("}})";
    wide += "]}";
    QVERIFY(wide.size() > 1'000'000);
    const PageResult read = SpendPage::classify(answer(200, wide), envFile, 100);
    QCOMPARE(std::get<SpendLogPage>(read).rows.size(), 100);
}

void SpendLogPageTest::cancelledIsAnEmptyPage()
{
    const PageResult result =
        SpendPage::classify(HttpReply{HttpReply::Outcome::cancelled, 0, {}, {}}, envFile);
    const auto *page = std::get_if<SpendLogPage>(&result);
    QVERIFY(page);
    QVERIFY(page->rows.isEmpty());
    QCOMPARE(page->totalPages, 1);
}

void SpendLogPageTest::totalPages_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("pages");
    QTest::newRow("number") << QByteArray("3") << 3;
    QTest::newRow("text") << QByteArray("\"3\"") << 3;
    QTest::newRow("text, no number") << QByteArray("\"abc\"") << 1;
    QTest::newRow("absent") << QByteArray() << 1;
    QTest::newRow("null") << QByteArray("null") << 1;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("negative") << QByteArray("-2") << 0;
    QTest::newRow("half") << QByteArray("0.5") << 0;
    QTest::newRow("fraction") << QByteArray("2.9") << 2;
    QTest::newRow("huge") << QByteArray("1e12") << 10'000;
}

void SpendLogPageTest::totalPages()
{
    QFETCH(QByteArray, value);
    QFETCH(int, pages);
    const QByteArray body = value.isEmpty() ? QByteArray(R"({"data": []})")
                                            : QByteArray(R"({"data": [], "total_pages": )") + value + "}";
    const PageResult result = SpendPage::classify(answer(200, body), envFile);
    QVERIFY(std::holds_alternative<SpendLogPage>(result));
    QCOMPARE(std::get<SpendLogPage>(result).totalPages, pages);
}

void SpendLogPageTest::rowCount_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<std::optional<qint64>>("rows");
    QTest::newRow("number") << QByteArray("2500") << std::optional<qint64>(2500);
    QTest::newRow("zero") << QByteArray("0") << std::optional<qint64>(0);
    QTest::newRow("the proxy's cap") << QByteArray("10000") << std::optional<qint64>(10'000);
    QTest::newRow("absent") << QByteArray() << std::optional<qint64>();
    QTest::newRow("text") << QByteArray("\"12\"") << std::optional<qint64>();
    QTest::newRow("negative") << QByteArray("-1") << std::optional<qint64>();
    QTest::newRow("fraction") << QByteArray("2.5") << std::optional<qint64>();
    QTest::newRow("absurd") << QByteArray("1e300") << std::optional<qint64>();
}

// "total" counts the rows of the whole window; the fast poll compares it with
// what it holds, so only a plain whole number counts.
void SpendLogPageTest::rowCount()
{
    QFETCH(QByteArray, value);
    QFETCH(std::optional<qint64>, rows);
    const QByteArray body = value.isEmpty() ? QByteArray(R"({"data": []})")
                                            : QByteArray(R"({"data": [], "total": )") + value + "}";
    const PageResult result = SpendPage::classify(answer(200, body), envFile);
    QVERIFY(std::holds_alternative<SpendLogPage>(result));
    QCOMPARE(std::get<SpendLogPage>(result).total, rows);
    const PageResult general = SpendPage::parsePage(body);
    QCOMPARE(std::get<SpendLogPage>(general).total, rows);
}

void SpendLogPageTest::pageURL()
{
    const auto url = SpendPage::pageURL(QStringLiteral("https://proxy.example/litellm"), t0, t0 + 720.9, 3);
    QVERIFY(url);
    QCOMPARE(url->toString(QUrl::FullyEncoded),
             u"https://proxy.example/litellm/spend/logs/v2?start_date=2025-03-01%2014:05:09"
             u"&end_date=2025-03-01%2014:17:09&page=3&page_size=100&exclude_internal_health_checks=true"_qs);
    const auto legacy = SpendPage::pageURL(QStringLiteral("http://p"), t0, t0, 1, SpendPage::pageSize,
                                           ProxyApi::SpendLogsRoute::legacy);
    QVERIFY(legacy && legacy->toString().startsWith(u"http://p/spend/logs/ui?start_date="));
    QVERIFY(!SpendPage::pageURL(QStringLiteral("not a url"), t0, t0, 1));
    // Only the web carries the key.
    for (const QString &other : {u"ftp://p"_qs, u"file:///p"_qs, u"htp://p:4000"_qs, u"ws://p"_qs})
        QVERIFY2(!SpendPage::pageURL(other, t0, t0, 1), qPrintable(other));
    const auto large = SpendPage::pageURL(QStringLiteral("http://p"), t0, t0, 1, SpendPage::largePageSize);
    QVERIFY(large && large->toString().contains(u"&page=1&page_size=1000&"));
}

QTEST_GUILESS_MAIN(SpendLogPageTest)
#include "tst_spendlogpage.moc"
