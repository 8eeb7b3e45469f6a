#include "live/litellmsource.h"
#include "livetesting.h"
#include "support/simhome.h"

#include <QTest>

using namespace LiveTesting;

namespace {

// The outcome of one fetchPages call.
struct Outcome
{
    bool finished = false;
    std::optional<QString> message;
    auto sink()
    {
        return [this](const std::optional<QString> &result) {
            QVERIFY(!finished); // exactly once
            finished = true;
            message = result;
        };
    }
};

struct Fixture
{
    ManualClock clock{t0};
    SimHome home{quietProxy(), &clock};
    LiteLLMSource source{home.config(), clock};
    Simulator &proxy() { return home.simulator(); }
    void fetch(Outcome &outcome, int max, bool fast)
    {
        source.fetchPages(t0 - 3600, t0 + 300, proxy().key(), max, fast, outcome.sink());
    }
};

constexpr char16_t logPath[] = u"/spend/logs/ui";

} // namespace

class LiveFetchTest : public QObject
{
    Q_OBJECT

private slots:
    void requestShape();
    void failures_data();
    void failures();
    void fastReadsTwoPages();
    void deepReadsUpToTheCap();
    void laterPageFailsPartially();
    void totalPages_data();
    void totalPages();
};

void LiveFetchTest::requestShape()
{
    Fixture f;
    addRequests(f.proxy(), 3, t0 - 5);
    Outcome outcome;
    f.source.fetchPages(t0 - 420, t0 + 300, f.proxy().key(), 2, true, outcome.sink());
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.source.reqs().size(), 3);

    const QList<LoggedHttpRequest> log = f.proxy().requestLog();
    QCOMPARE(log.size(), 1);
    const LoggedHttpRequest &request = log.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/spend/logs/ui"));
    const QList<std::pair<QString, QString>> expected = {{"start_date", "2025-12-06 05:39:40"},
                                                         {"end_date", "2025-12-06 05:51:40"},
                                                         {"page", "1"},
                                                         {"page_size", "100"}};
    QCOMPARE(request.query.queryItems(QUrl::FullyDecoded), expected);
    QCOMPARE(request.headers.value("authorization"), "Bearer " + f.proxy().key().toUtf8());
    QVERIFY(!request.headers.contains("cookie"));
}

void LiveFetchTest::failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<BodyFault>("fault");
    QTest::addColumn<QString>("message"); // empty: a transport error, in the network layer's words

    const QString unparseable = QStringLiteral("unparseable response (HTTP 200, body not JSON)");
    QTest::newRow("401") << 401 << BodyFault::none << "auth rejected (HTTP 401) — check LITELLM_API_KEY in ";
    QTest::newRow("403") << 403 << BodyFault::none << "auth rejected (HTTP 403) — check LITELLM_API_KEY in ";
    QTest::newRow("404") << 404 << BodyFault::none << "endpoint not found (HTTP 404) — check baseURL";
    QTest::newRow("500") << 500 << BodyFault::none << "LiteLLM returned HTTP 500";
    QTest::newRow("503") << 503 << BodyFault::none << "LiteLLM returned HTTP 503";
    QTest::newRow("empty body") << 0 << BodyFault::empty << "empty response body (HTTP 200)";
    QTest::newRow("not JSON") << 0 << BodyFault::notJson << unparseable;
    QTest::newRow("cut short") << 0 << BodyFault::truncated << unparseable;
    QTest::newRow("data not an array") << 0 << BodyFault::dataNotArray << unparseable;
    QTest::newRow("dropped connection") << -1 << BodyFault::none << QString();
}

void LiveFetchTest::failures()
{
    QFETCH(int, status);
    QFETCH(BodyFault, fault);
    QFETCH(QString, message);
    Fixture f;
    addRequests(f.proxy(), 3, t0 - 5);
    if (status > 0)
        f.proxy().failWith(QString::fromUtf16(logPath), status);
    else if (status < 0)
        f.proxy().setDropConnection(QString::fromUtf16(logPath), true);
    f.proxy().setBodyFault(QString::fromUtf16(logPath), fault);

    Outcome outcome;
    f.fetch(outcome, 60, false);
    QTRY_VERIFY(outcome.finished);
    QVERIFY(outcome.message);
    if (message.isEmpty())
        QVERIFY2(!outcome.message->isEmpty() && !outcome.message->contains(u"HTTP"),
                 qPrintable(*outcome.message));
    else if (message.endsWith(u" in "))
        QCOMPARE(*outcome.message, message + f.home.envFilePath());
    else
        QCOMPARE(*outcome.message, message);
    QVERIFY(f.source.reqs().isEmpty());
}

void LiveFetchTest::fastReadsTwoPages()
{
    Fixture f;
    addRequests(f.proxy(), 450, t0 - 1); // five pages
    Outcome outcome;
    f.fetch(outcome, Config::fastPageCap, true);
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.proxy().hitCount(QString::fromUtf16(logPath)), 2);
    QCOMPARE(f.source.reqs().size(), 200);
    QVERIFY(!f.source.truncated()); // only deep sweeps judge truncation
}

void LiveFetchTest::deepReadsUpToTheCap()
{
    Fixture f;
    addRequests(f.proxy(), 450, t0 - 1);
    setPageCap(f.home.settingsPath(), 3);
    Outcome outcome;
    f.fetch(outcome, f.home.config().pageCap(), false);
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.proxy().hitCount(QString::fromUtf16(logPath)), 3);
    QCOMPARE(f.source.reqs().size(), 300);
    QVERIFY(f.source.truncated());

    setPageCap(f.home.settingsPath(), 5);
    Outcome all;
    f.fetch(all, f.home.config().pageCap(), false);
    QTRY_VERIFY(all.finished);
    QCOMPARE(f.source.reqs().size(), 450);
    QVERIFY(!f.source.truncated());
}

void LiveFetchTest::laterPageFailsPartially()
{
    Fixture f;
    addRequests(f.proxy(), 250, t0 - 1); // three pages
    f.proxy().failPagesFrom(3, 500);
    Outcome outcome;
    f.fetch(outcome, 60, false);
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, u"1 of 2 pages failed (LiteLLM returned HTTP 500) — partial data"_qs);
    QCOMPARE(f.source.reqs().size(), 200);
}

void LiveFetchTest::totalPages_data()
{
    QTest::addColumn<QJsonValue>("totalPages");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<int>("pagesRead");
    QTest::newRow("absent, deep") << QJsonValue(QJsonValue::Undefined) << false << 1;
    QTest::newRow("text 3, deep") << QJsonValue("3") << false << 3;
    QTest::newRow("text abc, deep") << QJsonValue("abc") << false << 1;
    QTest::newRow("negative, deep") << QJsonValue(-2) << false << 1;
    QTest::newRow("zero, fast") << QJsonValue(0) << true << 1;
    QTest::newRow("text 3, fast") << QJsonValue("3") << true << 2;
}

void LiveFetchTest::totalPages()
{
    QFETCH(QJsonValue, totalPages);
    QFETCH(bool, fast);
    QFETCH(int, pagesRead);
    Fixture f;
    addRequests(f.proxy(), 250, t0 - 1);
    f.proxy().setTotalPagesOverride(totalPages);
    Outcome outcome;
    f.fetch(outcome, fast ? 2 : 60, fast);
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.proxy().hitCount(QString::fromUtf16(logPath)), pagesRead);
    QCOMPARE(f.source.reqs().size(), qMin(250, pagesRead * 100));
    QCOMPARE(f.source.truncated(), false);
}

QTEST_GUILESS_MAIN(LiveFetchTest)
#include "tst_livefetch.moc"
