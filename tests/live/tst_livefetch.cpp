// SPDX-License-Identifier: MIT
#include "live/litellmsource.h"
#include "livetesting.h"
#include "support/simhome.h"

#include <QTest>

using namespace LiveTesting;

namespace {

// The outcome of one fetchPages call.
struct Outcome
{
    // Set by the callback; the tests wait for it before they look at anything else.
    bool finished = false;
    // No value means that the fetch succeeded; otherwise the text shown for the failure.
    std::optional<QString> message;
    auto sink()
    {
        // The callback keeps a pointer to this object, which must therefore stay in place until
        // the fetch is over. A failed QVERIFY returns from the lambda, so a second call fails the
        // test and leaves the first result as it was.
        return [this](const std::optional<QString> &result) {
            QVERIFY(!finished); // exactly once
            finished = true;
            message = result;
        };
    }
};

struct Fixture
{
    // The order matters: the proxy and the source are built on the clock, and the source on the
    // proxy's config. Destruction runs backwards, so the source goes first, while the other two
    // still exist.
    ManualClock clock{t0};
    SimHome home{quietProxy(), &clock};
    LiteLLMSource source{home.config(), clock};
    Simulator &proxy() { return home.simulator(); }
    // Asks for the last hour and five minutes beyond now, reading at most `max` pages. Rows that a
    // test adds must fall into that window to be found.
    void fetch(Outcome &outcome, int max)
    {
        source.fetchPages(t0 - 3600, t0 + 300, proxy().key(), max, outcome.sink());
    }
};

} // namespace

class LiveFetchTest : public QObject
{
    Q_OBJECT

private slots:
    void requestShape();
    void failures_data();
    void failures();
    void deepReadsUpToTheCap();
    void cappedCountReadsOnToThePageCap_data();
    void cappedCountReadsOnToThePageCap();
    void laterPageFailsPartially();
    void totalPages_data();
    void totalPages();
    void sourceGoneMidFetch();
    void rowsOfEveryRelease_data();
    void rowsOfEveryRelease();
    void proxyClockAhead();
};

void LiveFetchTest::requestShape()
{
    // Two pages are allowed, but three rows fit on one, so a single request must go out.
    Fixture f;
    addRequests(f.proxy(), 3, t0 - 5);
    double credited = 0;
    f.source.setOnCredit([&](const Req &, double tokens, double, bool) { credited += tokens; });
    Outcome outcome;
    f.source.fetchPages(t0 - 420, t0 + 300, f.proxy().key(), 2, outcome.sink());
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.source.reqs().size(), 3);
    // Each added request stands for 120 tokens, prompt and completion together.
    QCOMPARE(credited, 3 * 120.0);

    const QList<LoggedHttpRequest> log = f.proxy().requestLog();
    QCOMPARE(log.size(), 1);
    const LoggedHttpRequest &request = log.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/spend/logs/v2"));
    // The window runs from 420 s before t0 to 300 s after it, 12 minutes in all, which is 05:39:40
    // to 05:51:40 with t0 at 05:46:40. Comparing lists fixes the order of the parameters too.
    const QList<std::pair<QString, QString>> expected = {{"start_date", "2025-12-06 05:39:40"},
                                                         {"end_date", "2025-12-06 05:51:40"},
                                                         {"page", "1"},
                                                         {"page_size", "100"},
                                                         {"exclude_internal_health_checks", "true"}};
    QCOMPARE(request.query.queryItems(QUrl::FullyDecoded), expected);
    QCOMPARE(request.headers.value("authorization"), "Bearer " + f.proxy().key().toUtf8());
    QVERIFY(!request.headers.contains("cookie"));
}

void LiveFetchTest::failures_data()
{
    // Above zero, the HTTP status to answer with; below zero, the connection is dropped; zero
    // leaves the answer to the body fault.
    QTest::addColumn<int>("status");
    QTest::addColumn<BodyFault>("fault");
    QTest::addColumn<QString>("message"); // empty: a transport error, in the network layer's words

    // Shared by three faults: a page whose `data` is no array is reported in the same words as a
    // body that does not parse.
    const QString unparseable = QStringLiteral("unparseable response (HTTP 200, body not JSON)");
    QTest::newRow("401") << 401 << BodyFault::none
                         << "auth rejected (HTTP 401) — check LITELLM_API_KEY in %1";
    // The simulator's key without the rights to read the spend logs.
    QTest::newRow("403: role not enough")
        << 403 << BodyFault::none
        << "auth rejected (HTTP 401): the key works, but its role (internal_user) may not read the spend "
           "logs — set LITELLM_API_KEY in %1 to a proxy admin key (role proxy_admin) or the master key";
    // This text has a %2 but no %1. The test fills them in with replace(), because arg() takes the
    // lowest number left and would put the settings file's path where the URL belongs.
    QTest::newRow("404") << 404 << BodyFault::none
                         << "endpoint not found (HTTP 404) — check baseURL (%2) in Preferences";
    QTest::newRow("500") << 500 << BodyFault::none << "LiteLLM returned HTTP 500 at %2";
    QTest::newRow("503") << 503 << BodyFault::none << "LiteLLM returned HTTP 503 at %2";
    // Statuses that the network layer names as errors of its own still reach the rule.
    for (const int status : {400, 405, 407, 408, 409, 418, 422, 429, 502, 504})
        QTest::addRow("%d", status) << status << BodyFault::none
                                    << QStringLiteral("LiteLLM returned HTTP %1 at %2").arg(status);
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
        f.proxy().failWith(legacySpendLogs, status);
    else if (status < 0)
        f.proxy().setDropConnection(legacySpendLogs, true);
    // Set for each table row; with `none` the body is left alone and the status or the dropped
    // connection decides.
    f.proxy().setBodyFault(legacySpendLogs, fault);

    Outcome outcome;
    f.fetch(outcome, 60);
    QTRY_VERIFY(outcome.finished);
    // Each row of the table is a failure, so a fetch that ends without a message is wrong.
    QVERIFY(outcome.message);
    // A dropped connection is said in the network layer's words, then where.
    if (message.isEmpty())
        QVERIFY2(
            !outcome.message->contains(u"HTTP") &&
                outcome.message->contains(" at " + f.proxy().baseURL() + " — is the proxy running there?"),
            qPrintable(*outcome.message));
    else
        QCOMPARE(
            *outcome.message,
            QString(message).replace(u"%1"_qs, f.home.envFilePath()).replace(u"%2"_qs, f.proxy().baseURL()));
    // None of these faults may leave requests behind, not even the body that was cut short.
    QVERIFY(f.source.reqs().isEmpty());
}

void LiveFetchTest::deepReadsUpToTheCap()
{
    Fixture f;
    addRequests(f.proxy(), 450, t0 - 1);
    // Written to the settings file and read back through the config, so the cap takes the way a
    // user's setting would. Three pages of 100 rows cover 300 of the 450.
    setPageCap(f.home.settingsPath(), 3);
    Outcome outcome;
    f.fetch(outcome, f.home.config().pageCap());
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.proxy().hitCount(spendLogs), 3);
    QCOMPARE(f.source.reqs().size(), 300);
    QVERIFY(f.source.truncated());

    // 450 rows need five pages. The first 300 are read a second time and must not be counted
    // twice, and the truncated mark of the earlier fetch has to go.
    setPageCap(f.home.settingsPath(), 5);
    Outcome all;
    f.fetch(all, f.home.config().pageCap());
    QTRY_VERIFY(all.finished);
    QCOMPARE(f.source.reqs().size(), 450);
    QVERIFY(!f.source.truncated());
}

void LiveFetchTest::cappedCountReadsOnToThePageCap_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("read");
    QTest::addColumn<bool>("truncated");
    // The proxy counts at most 10,000 rows and says so; its total_pages then reads 100.
    QTest::newRow("12,000 rows, all read") << 12'000 << 12'000 << false;
    // The cap set below is 150 pages, or 15,000 rows, so 1,000 are left over; 12,000 rows need
    // just 120 pages.
    QTest::newRow("16,000 rows, the cap reached") << 16'000 << 15'000 << true;
}

// A page cap above 100 reads on past the capped count, and says the sweep
// was truncated exactly when rows were left unread.
void LiveFetchTest::cappedCountReadsOnToThePageCap()
{
    QFETCH(int, requests);
    QFETCH(int, read);
    QFETCH(bool, truncated);
    Fixture f;
    for (int i = 0; i < requests; ++i) {
        SimRequest request;
        request.requestId = u"c"_qs + QString::number(i);
        // Spaced 0.2 s apart, even 16,000 requests reach back only about 3,200 s and stay within
        // the hour that fetch() asks for.
        request.end = t0 - 1 - i * 0.2;
        request.start = request.end - 2;
        request.completionStart = request.end;
        request.prompt = 10;
        request.completion = 1;
        request.model = u"m"_qs;
        f.proxy().addRequest(request);
    }
    setPageCap(f.home.settingsPath(), 150);
    Outcome outcome;
    f.fetch(outcome, f.home.config().pageCap());
    // Up to 150 pages are read here, hence a longer limit than the macro's usual five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 60000);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.source.reqs().size(), read);
    QCOMPARE(f.source.truncated(), truncated);
}

void LiveFetchTest::laterPageFailsPartially()
{
    Fixture f;
    addRequests(f.proxy(), 250, t0 - 1); // three pages
    // The first two pages arrive and the third fails.
    f.proxy().failPagesFrom(3, 500);
    Outcome outcome;
    f.fetch(outcome, 60);
    QTRY_VERIFY(outcome.finished);
    // The count leaves out page 1: of the two pages that followed it, one failed.
    QCOMPARE(outcome.message, u"1 of 2 pages failed (LiteLLM returned HTTP 500 at "_qs + f.proxy().baseURL() +
                                  u") — partial data"_qs);
    // What pages 1 and 2 brought is kept, 100 rows each.
    QCOMPARE(f.source.reqs().size(), 200);
}

void LiveFetchTest::totalPages_data()
{
    // The value the proxy sends in place of its own count; an undefined one leaves the member out.
    QTest::addColumn<QJsonValue>("totalPages");
    QTest::addColumn<int>("pagesRead");
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 1;
    // A number written as text counts as a number, whereas text that is none, zero and negative
    // values all come down to the one page already read.
    QTest::newRow("text 3") << QJsonValue("3") << 3;
    QTest::newRow("text abc") << QJsonValue("abc") << 1;
    QTest::newRow("negative") << QJsonValue(-2) << 1;
    QTest::newRow("zero") << QJsonValue(0) << 1;
}

void LiveFetchTest::totalPages()
{
    QFETCH(QJsonValue, totalPages);
    QFETCH(int, pagesRead);
    Fixture f;
    // 250 rows would fill three pages, so reading one page is due to the override and not to a
    // lack of rows.
    addRequests(f.proxy(), 250, t0 - 1);
    f.proxy().setTotalPagesOverride(totalPages);
    Outcome outcome;
    f.fetch(outcome, 60);
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    QCOMPARE(f.proxy().hitCount(spendLogs), pagesRead);
    // One page gives 100 rows; three give 250, as the last is half full.
    QCOMPARE(f.source.reqs().size(), qMin(250, pagesRead * 100));
    QCOMPARE(f.source.truncated(), false);
}

void LiveFetchTest::sourceGoneMidFetch()
{
    ManualClock clock{t0};
    SimHome home{quietProxy(), &clock};
    addRequests(home.simulator(), 350, t0 - 1);
    home.simulator().setDelay(legacySpendLogs, 0.2);
    // Held by pointer, and without the fixture, so that the test can destroy the source while the
    // proxy and the clock live on.
    auto source = std::make_unique<LiteLLMSource>(home.config(), clock);
    bool called = false;
    source->fetchPages(t0 - 3600, t0 + 300, home.simulator().key(), 60,
                       [&](const std::optional<QString> &) { called = true; });
    // Page 1 arrived and the later pages are out when the source goes away.
    QTRY_VERIFY(home.simulator().hitCount(spendLogs) >= 2);
    // Destroyed with requests still under way; their replies must not reach the callback, which
    // belongs to whoever called.
    source.reset();
    // Gives late replies time to come in, as a check made at once would pass without having seen
    // one.
    QTest::qWait(400);
    QVERIFY(!called);
}

void LiveFetchTest::rowsOfEveryRelease_data()
{
    QTest::addColumn<SimOptions::Release>("release");
    QTest::addColumn<bool>("asText");
    QTest::addColumn<CachedIn>("cachedIn");
    QTest::newRow("current") << SimOptions::Release::current << false << CachedIn::promptDetails;
    QTest::newRow("mid-2025") << SimOptions::Release::mid2025 << false << CachedIn::promptDetails;
    QTest::newRow("metadata as text") << SimOptions::Release::current << true << CachedIn::promptDetails;
    QTest::newRow("cache reads in the usage object")
        << SimOptions::Release::current << false << CachedIn::usageObject;
    QTest::newRow("cache reads in the additional values")
        << SimOptions::Release::current << false << CachedIn::additionalUsage;
}

void LiveFetchTest::rowsOfEveryRelease()
{
    QFETCH(SimOptions::Release, release);
    QFETCH(bool, asText);
    QFETCH(CachedIn, cachedIn);
    ManualClock clock{t0};
    // The release and the metadata's form are options the proxy is built with, so they are set
    // before it is made and the shared fixture does not fit.
    SimOptions options = quietProxy();
    options.release = release;
    options.metadataAsText = asText;
    SimHome home{options, &clock};
    SimRequest request;
    request.requestId = QStringLiteral("msg_01");
    // The times lie on quarters of a second, which a double holds exactly, so they can be compared
    // after the trip through the proxy's text.
    request.start = t0 - 30.25;
    request.completionStart = t0 - 28.5;
    request.end = t0 - 20;
    request.prompt = 5000;
    request.completion = 700;
    request.cached = 4000;
    request.spend = 0.0123;
    request.model = QStringLiteral("claude-sonnet-4-5-20250929");
    request.modelGroup = QStringLiteral("sonnet");
    request.keyAlias = QStringLiteral("team-a");
    request.userAgent = QStringLiteral("claude-cli/2.4.1 (external, cli)");
    request.cachedIn = cachedIn;
    home.simulator().addRequest(request);

    LiteLLMSource source(home.config(), clock);
    Outcome outcome;
    source.fetchPages(t0 - 420, t0 + 300, home.simulator().key(), 2, outcome.sink());
    QTRY_VERIFY(outcome.finished);
    QCOMPARE(outcome.message, std::nullopt);
    // The same request is expected whatever the release. Its source joins the key's alias to the
    // client's name, with the version and the rest of the user agent cut off, and its model is the
    // group `sonnet` rather than the long model name.
    const Req expected{t0 - 30.25,  t0 - 20, t0 - 28.5, 5000, 700, 4000, 0.0123, u"team-a · claude-cli"_qs,
                       u"sonnet"_qs};
    // value() gives an empty entry for an unknown id, so a row that was not read fails here too.
    QCOMPARE(source.reqs().value(u"msg_01"_qs).req, expected);
}

void LiveFetchTest::proxyClockAhead()
{
    Fixture f;
    f.proxy().setClockSkew(30); // its stamps run 30 s ahead of ours
    // It ended 10 s ago by our clock, but the proxy stamps that end as t0 + 20.
    addRequests(f.proxy(), 1, t0 - 10);
    Outcome early;
    // The window reaches 300 s ahead and so takes in the row's stamp; it is the source that holds
    // the row back.
    f.source.fetchPages(t0 - 420, t0 + 300, f.proxy().key(), 2, early.sink());
    QTRY_VERIFY(early.finished);
    QVERIFY(f.source.reqs().isEmpty()); // it ends 20 s in our future
    // Now it is t0 + 25 and the stamped end lies 5 s in the past, so the next fetch may take the
    // row.
    f.clock.advance(25);
    Outcome later;
    f.source.fetchPages(f.clock.now() - 420, f.clock.now() + 300, f.proxy().key(), 2, later.sink());
    QTRY_VERIFY(later.finished);
    QCOMPARE(f.source.reqs().size(), 1);
    // The end stays as the proxy stamped it and is not shifted back to our clock.
    QCOMPARE(f.source.newestEnd(), std::optional(t0 + 20));
}

QTEST_GUILESS_MAIN(LiveFetchTest)
#include "tst_livefetch.moc"
