// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "sim/proxytime.h"
#include "sim/simulator.h"
#include "sim/trafficgenerator.h"
#include "support/manualclock.h"
#include "support/simhome.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <optional>

// Drives the simulated proxy as a client would: a typical test sets a ManualClock to T, builds a
// Simulator on it, calls listen(), and then reads pages over HTTP through get(). Rows come either
// from addRequest() on a quiet simulator or from seeded traffic, which a second TrafficGenerator
// with the same options can repeat as a reference. Because the clock moves only when a test moves
// it, the tests can say which requests are logged at a given moment. The metatypes are declared
// first because the data-driven tests carry these types in their QTest columns.
Q_DECLARE_METATYPE(SimRequest)
Q_DECLARE_METATYPE(SimOptions::Release)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// A whole second, 05:46:40 UTC, so window bounds written to the second are exact.
constexpr Instant T = 1'765'000'000;
// get() sends this key unless told otherwise. quiet() sets no key of its own, so it has to match
// the one a Simulator accepts by default; otherwise the tests would meet 401 instead of what they
// check. Kept as bytes because raw headers take bytes.
const QByteArray defaultKey = "sk-velvora-sim";

// What is left of one HTTP exchange once its reply is gone. The helpers parse the body again on
// each call, and a body that is not a JSON object gives an empty object and so no rows. An empty
// list therefore proves little until the status has been checked too.
struct Answer
{
    // Stays 0 when no HTTP status arrived, for example after a timeout or a dropped connection,
    // because an unset attribute converts to 0.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray rows() const { return object().value(u"data").toArray(); }
    // Keeps the order in which the rows were sent, so comparing with an expected list checks the
    // sorting as well as the selection.
    QStringList ids() const
    {
        QStringList ids;
        for (const QJsonValue row : rows())
            ids << row[u"request_id"].toString();
        return ids;
    }
};

// The cast cuts off a fraction of a second, so bounds have to be whole seconds to be exact. T
// becomes "2025-12-06 05:46:40".
QString queryTime(Instant at)
{
    return QDateTime::fromSecsSinceEpoch(qint64(at), Qt::UTC).toString(u"yyyy-MM-dd HH:mm:ss");
}

// Builds path and query together. Other tests turn the result into the v2 route by replacing
// "/ui?" in the text, so that part has to stay as it is written here.
QString spendQuery(Instant from, Instant to, int page = 1, int pageSize = 100)
{
    QUrlQuery query;
    query.addQueryItem(u"start_date"_qs, queryTime(from));
    query.addQueryItem(u"end_date"_qs, queryTime(to));
    query.addQueryItem(u"page"_qs, QString::number(page));
    query.addQueryItem(u"page_size"_qs, QString::number(pageSize));
    // Full encoding turns the blank between date and time into %20, which a URL needs.
    return u"/spend/logs/ui?"_qs + query.toString(QUrl::FullyEncoded);
}

// Takes whole days rather than instants. The dates go in unescaped, which holds as long as callers
// pass only digits and hyphens.
QString activityQuery(const QString &from, const QString &to, int page, int pageSize)
{
    return u"/user/daily/activity?start_date="_qs + from + u"&end_date="_qs + to + u"&page="_qs +
           QString::number(page) + u"&page_size="_qs + QString::number(pageSize);
}

// A finished, unstreamed request with fixed figures. Other tests build on these numbers: 1000
// prompt and 200 completion tokens make 1200 a row, so two rows give 2400 tokens and a spend of
// 0.0084. Changing a figure here means changing those sums.
SimRequest request(const QString &id, Instant start, Instant end)
{
    SimRequest r;
    r.requestId = id;
    r.start = start;
    r.end = end;
    // The first token coming at the very end is how a request that was not streamed looks. Tests
    // of streaming overwrite this member.
    r.completionStart = end;
    r.prompt = 1000;
    r.completion = 200;
    r.cached = 300;
    r.spend = 0.0042;
    r.model = u"claude-sonnet-4-5"_qs;
    r.modelGroup = r.model;
    r.keyAlias = u"web-app"_qs;
    r.userAgent = u"claude-cli/2.4.1 (external, cli)"_qs;
    return r;
}

// A stamp of a row, "2026-12-03T14:05:22.417000+00:00" or without the fraction, in seconds.
Instant stampTime(const QString &text)
{
    // Keeps 19 characters, "2026-12-03T14:05:22", or 23 when a fraction follows, which adds
    // ".417". The remaining zeros and the offset are cut off.
    QDateTime at = QDateTime::fromString(text.left(text.indexOf(u'.') < 0 ? 19 : 23), Qt::ISODateWithMs);
    // With its offset cut off, the text parses as local time. This relabels the same clock digits
    // as UTC without shifting them; without it the result would depend on the time zone of the
    // machine.
    at.setTimeSpec(Qt::UTC);
    return double(at.toMSecsSinceEpoch()) / 1000;
}

// No generated traffic, so a page holds only what a test added by hand and exact counts can be
// expected.
SimOptions quiet(SimOptions::Release release = SimOptions::Release::current)
{
    SimOptions options;
    options.requestsPerSecond = 0;
    options.release = release;
    return options;
}

} // namespace

// Each private slot is a test that builds its own simulator, so no rows or faults carry over from
// one to the next. QTest pairs a slot with the one of the same name ending in _data and runs it
// once per row; the column names there have to match the QFETCH names.
class SimulatorTest : public QObject
{
    Q_OBJECT

private:
    // Shared by get() and by the tests that send requests themselves. It owns its replies until
    // deleteLater() removes them, so it has to outlive each exchange.
    QNetworkAccessManager m_network;

    // Sends one GET and waits for the answer by running the event loop, which the reply needs in
    // order to make progress. After 10 s it only warns and returns what there is, so a lost answer
    // shows up as a wrong status in the calling test.
    Answer get(const Simulator &simulator, const QString &target, std::optional<QByteArray> key = defaultKey)
    {
        QNetworkRequest networkRequest(QUrl(simulator.baseURL() + target));
        // No key at all leaves the header out, which is a different case from a wrong key;
        // keyCheck() tests both.
        if (key)
            networkRequest.setRawHeader("Authorization", "Bearer " + *key);
        QNetworkReply *reply = m_network.get(networkRequest);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that is already finished will not signal again, and waiting for it would use up
        // the whole 10 s.
        if (!reply->isFinished() && !finished.wait(10'000))
            qWarning("no answer from the simulator");
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        // Qt also reports HTTP error statuses such as 401 or 503 here, so an error does not by
        // itself mean that the connection failed.
        answer.error = reply->error();
        reply->deleteLater();
        return answer;
    }

    // Four logged requests around T; "late" ends after T and is not logged yet.
    static void addFour(Simulator &simulator)
    {
        // The starts and ends are in different orders. Newest start first gives middle, early,
        // long, while newest end first would give long, middle, early, so a page sorted by the
        // wrong stamp is noticed.
        simulator.addRequest(request(u"early"_qs, T - 100, T - 90));
        simulator.addRequest(request(u"middle"_qs, T - 50, T - 10));
        simulator.addRequest(request(u"long"_qs, T - 200, T - 5));
        simulator.addRequest(request(u"late"_qs, T - 20, T + 30));
    }

private slots:
    void spendLogPaging_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("totalPages");

        // "late" starts inside the window but ends 30 s after the clock's time, so it is missing
        // from both the rows and the total.
        QTest::newRow("newest start first, unfinished left out")
            << T - 300 << T << 1 << 100 << QStringList{u"middle"_qs, u"early"_qs, u"long"_qs} << 3 << 1;
        // "early" starts exactly at the lower bound and "middle" exactly at the upper one; an
        // exclusive comparison at either end would lose a row.
        QTest::newRow("both ends inclusive")
            << T - 100 << T - 50 << 1 << 100 << QStringList{u"middle"_qs, u"early"_qs} << 2 << 1;
        // "long" ends at T - 5, inside the window, but starts at T - 200. Only its start counts,
        // so it stays out.
        QTest::newRow("filtered on start, not end")
            << T - 60 << T << 1 << 100 << QStringList{u"middle"_qs} << 1 << 1;
        // Three rows at two a page make two pages, and the second holds the one left over.
        QTest::newRow("page 2 of size 2") << T - 300 << T << 2 << 2 << QStringList{u"long"_qs} << 3 << 2;
        // Asking too far is no error: the answer is 200 with no rows, and the totals still
        // describe the whole window.
        QTest::newRow("past the last page") << T - 300 << T << 3 << 2 << QStringList{} << 3 << 2;
        // No rows means 0 pages, not 1.
        QTest::newRow("empty window") << T - 1000 << T - 900 << 1 << 50 << QStringList{} << 0 << 0;
    }
    void spendLogPaging()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, page);
        QFETCH(int, pageSize);
        QFETCH(QStringList, ids);
        QFETCH(int, total);
        QFETCH(int, totalPages);

        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        addFour(simulator);
        const Answer answer = get(simulator, spendQuery(from, to, page, pageSize));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.ids(), ids);
        const QJsonObject envelope = answer.object();
        QCOMPARE(envelope.value(u"total").toInt(), total);
        // The default of -1 tells a missing member from the 0 that the empty window expects.
        QCOMPARE(envelope.value(u"total_pages").toInt(-1), totalPages);
        QCOMPARE(envelope.value(u"page").toInt(), page);
        QCOMPARE(envelope.value(u"page_size").toInt(), pageSize);
        QCOMPARE(envelope.value(u"total_is_capped"), QJsonValue(false));
    }

    // Pages found through the per-bucket index hold exactly the rows, in the
    // order, that reading every request of the window and sorting them gives.
    void pagesMatchAFullReading_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("median"); // 0: the built-in durations
        QTest::addColumn<bool>("added");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<double>("batch"); // seconds between the proxy's writes; 0: none

        // Twenty requests a second over 2400 s give about 48,000 rows, far more than the 10,000
        // the total stops at, so this case also checks pages beyond the counted part.
        QTest::newRow("settled hour") << 20.0 << 0.0 << false << T - 3600 << T - 1200 << 1000 << 0.0;
        QTest::newRow("reaching past now") << 20.0 << 0.0 << false << T - 600 << T + 300 << 100 << 0.0;
        // Longer durations leave many requests unfinished near the end of the window, so rows have
        // to be passed over while the pages are counted out.
        QTest::newRow("long tails still running") << 50.0 << 4.0 << false << T - 900 << T + 60 << 250 << 0.0;
        QTest::newRow("hand-logged merged in") << 20.0 << 0.0 << true << T - 600 << T + 300 << 100 << 0.0;
        // Seven rows a page puts many page boundaries among generated and hand-logged rows that
        // lie close together.
        QTest::newRow("hand-logged, small pages") << 5.0 << 4.0 << true << T - 300 << T << 7 << 0.0;
        QTest::newRow("only hand-logged") << 0.0 << 0.0 << true << T - 300 << T << 2 << 0.0;
        QTest::newRow("written every 10 s") << 50.0 << 4.0 << false << T - 900 << T + 60 << 250 << 10.0;
        // Combines delayed writes of generated traffic with hand-logged rows, which the reference
        // expects to see as soon as they have ended.
        QTest::newRow("written every 60 s") << 50.0 << 4.0 << true << T - 300 << T << 100 << 60.0;
    }
    // Builds the expected rows on its own, by walking a second generator and sorting, and then
    // compares chosen pages with what the simulator serves. Seed, rate, durations and batch
    // interval have to be the same on both sides, or the two would describe different traffic.
    void pagesMatchAFullReading()
    {
        QFETCH(double, rate);
        QFETCH(double, median);
        QFETCH(bool, added);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, pageSize);
        QFETCH(double, batch);

        ManualClock clock(T + 0.5);
        SimOptions options;
        options.seed = 11;
        options.requestsPerSecond = rate;
        options.durationMedian = median;
        // The tail is 25 times the median: 4 s gives 100 s. A median of 0 gives a tail of 0 as
        // well, which keeps the built-in durations.
        options.durationTail = median * 25;
        options.batchWrite = batch;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());

        // The reading: every request starting in the window, its row as logged by now.
        QList<SimRequest> reference;
        TrafficGenerator generator(options.seed, rate, DurationShape{median, median * 25},
                                   BatchWrites(options.seed, batch));
        generator.forEachStartingIn(from, to, [&](const GeneratedRequest &generated) {
            // A request that is not logged by now gives no row and must not count in the reference
            // either.
            if (auto row = generator.rowAt(generated, clock.now()))
                reference.append(*row);
        });
        if (added) {
            addFour(simulator);
            // Two rows share the id "grows". The clock stands at T + 0.5, so the one ending at T -
            // 10 is logged and the one ending at T + 20 is not; the reference therefore holds the
            // early one once.
            SimRequest early = request(u"grows"_qs, T - 30, T + 20);
            early.end = T - 10;
            SimRequest grown = request(u"grows"_qs, T - 30, T + 20);
            for (const SimRequest &row : {early, grown})
                simulator.addRequest(row);
            // "late" is left out because it has not ended yet. The others are listed whatever the
            // batch interval is, as batching is expected to hold back generated rows only.
            reference << request(u"early"_qs, T - 100, T - 90) << request(u"middle"_qs, T - 50, T - 10)
                      << request(u"long"_qs, T - 200, T - 5) << early;
            // Same start as a generated request: the request id decides.
            if (!reference.isEmpty()) {
                // With a rate of 0 the first row is the hand-made "early" instead, and
                // "chatcmpl-twin" has to come before it.
                SimRequest twin = request(u"chatcmpl-twin"_qs, reference.first().start, T - 1);
                simulator.addRequest(twin);
                reference << twin;
            }
        }
        // Keeps rows that start exactly on either bound, the same rule that spendLogPaging()
        // checks.
        reference.removeIf([&](const SimRequest &row) { return row.start < from || row.start > to; });
        // The id settles equal starts. Without it std::sort could leave such rows in any order and
        // the comparison of pages would not be stable.
        std::sort(reference.begin(), reference.end(), [](const SimRequest &a, const SimRequest &b) {
            return a.start != b.start ? a.start > b.start : a.requestId < b.requestId;
        });

        // Rounds up: five rows at two a page give (5 + 1) / 2 = 3 pages. The count comes from the
        // full reference, not from the capped total.
        const int pages = int((reference.size() + pageSize - 1) / pageSize);
        // Looks at both ends, the middle and one page past the last, which has to be empty. The
        // set drops repeats: with three pages it holds 1, 2, 3 and 4. With few pages some entries
        // fall below 1 and are skipped.
        for (const int page : QSet<int>{1, 2, pages / 2, pages - 1, pages, pages + 1}) {
            if (page < 1)
                continue;
            const Answer answer = get(simulator, spendQuery(from, to, page, pageSize));
            QCOMPARE(answer.status, 200);
            // Only the count stops at 10,000; the rows behind it are still compared below.
            QCOMPARE(answer.object().value(u"total").toInteger(),
                     std::min<qsizetype>(reference.size(), 10'000));
            QStringList expected;
            // Sessions are counted over the whole window, because a row reports the size of its
            // session there and not just the part that fell on its page.
            QHash<QString, int> sessionCounts;
            for (const SimRequest &row : std::as_const(reference))
                sessionCounts[row.sessionId] += 1;
            // For page 3 of five rows at two a page, i runs from 4 to min(6, 5), which leaves one
            // row. A page past the end gives an empty list.
            for (qsizetype i = qsizetype(page - 1) * pageSize;
                 i < std::min<qsizetype>(page * pageSize, reference.size()); ++i)
                expected << reference.at(i).requestId;
            QCOMPARE(answer.ids(), expected);
            for (const QJsonValue row : answer.rows()) {
                const QString session = row[u"session_id"].toString();
                // Rows without a session all share the empty key in the counts above, so that sum
                // says nothing about any one of them.
                if (!session.isEmpty())
                    QCOMPARE(row[u"session_total_count"].toInt(), sessionCounts.value(session));
            }
        }
    }

    // Checks the generator directly, without HTTP or a clock, by measuring a large sample against
    // the shape it was asked for.
    void durationsFollowTheOptions()
    {
        // Median 4 s, 99th percentile 100 s; output at 40 to 140 tokens a second.
        TrafficGenerator generator(3, 20, DurationShape{4, 100});
        QList<double> durations;
        int outsideRate = 0;
        generator.forEachStartingIn(T - 1000, T, [&](const GeneratedRequest &request) {
            // Failed requests are left out, so the figures describe completed ones only.
            if (request.failed)
                return;
            const double duration = request.end - request.start;
            durations << duration;
            QVERIFY(duration <= TrafficGenerator::longestRequest);
            const double output = request.end - request.completionStart;
            // Over a short output a single token moves the rate too much: in 0.1 s one token more
            // is 10 a second more. Only outputs longer than a second are judged.
            if (output > 1) {
                const double perSecond = request.completion / output;
                // The limits lie 5 tokens a second outside the range of 40 to 140, which leaves
                // room for rounding. The comparison adds 1 for each request outside them.
                outsideRate += perSecond < 35 || perSecond > 145;
            }
        });
        // About 20 requests a second over 1000 s make some 20,000, so the quantiles below rest on
        // enough values even without the failed ones.
        QVERIFY(durations.size() > 15'000);
        std::sort(durations.begin(), durations.end());
        const double median = durations.at(durations.size() / 2);
        // With 20,000 sorted values this reads index 19,800, so about one percent lie above it.
        // The tail is estimated from few requests, hence the wide band around 100.
        const double tail = durations.at(durations.size() * 99 / 100);
        QVERIFY2(median > 3 && median < 5, qPrintable(QString::number(median)));
        QVERIFY2(tail > 60 && tail < 160, qPrintable(QString::number(tail)));
        QCOMPARE(outsideRate, 0);
    }

    // /sim/truth adds up what /spend/logs/ui sends for a window whose requests all completed.
    void truthIsTheSumOfTheRows()
    {
        ManualClock clock(T);
        SimOptions options;
        options.requestsPerSecond = 10;
        options.durationMedian = 4;
        options.durationTail = 100;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        // The window ended 1200 s before the clock's time, twice the 600 s a request can last, so
        // nothing that started in it is still running.
        const Instant from = T - 1500, to = T - 1200;
        const QString truthTarget = u"/sim/truth?from=%1&to=%2"_qs.arg(qint64(from)).arg(qint64(to));
        // The truth route checks the key as the proxy's own routes do.
        QCOMPARE(get(simulator, truthTarget, "sk-wrong").status, 401);
        const QJsonObject truth = get(simulator, truthTarget).object();

        // Every row that can end in the window starts at most 600 s before it.
        QHash<QString, QHash<QString, double>> sources;
        double output = 0;
        qint64 requests = 0;
        // Reads about 900 s of starts at 10 a second, some nine pages of 1000. The first page that
        // is not full ends the loop, and so does a failed answer, since it has no rows.
        for (int page = 1;; ++page) {
            const Answer answer = get(simulator, spendQuery(from - 600, to, page, 1000));
            for (const QJsonValue row : answer.rows()) {
                const Instant start = stampTime(row[u"startTime"].toString());
                const Instant end = stampTime(row[u"endTime"].toString());
                const Instant genStart = stampTime(row[u"completionStartTime"].toString());
                const double completion = row[u"completion_tokens"].toDouble();
                // A streamed row gave its tokens between the first token and the end. An
                // unstreamed one has both stamps equal, so its tokens are spread over the whole
                // request; this also avoids dividing by zero below.
                const Instant outputFrom = genStart < end ? genStart : start;
                // Adds the share of the tokens that falls into the window, taken as evenly spread.
                // With 200 tokens from 10 s before the window to 10 s into it, the overlap is 10
                // of 20 s and 100 tokens count. The lower limit of 0 keeps rows outside the window
                // from subtracting.
                output += completion * std::max(std::min(to, end) - std::max(from, outputFrom), 0.0) /
                          (end - outputFrom);
                // Requests, tokens and spend belong to the window in which a row ended. The skip
                // has to come after the output sum, because a row ending after the window may
                // still have given part of its output inside it.
                if (end < from || end > to)
                    continue;
                ++requests;
                QString agent;
                const QJsonArray tags =
                    QJsonDocument::fromJson(row[u"request_tags"].toString().toUtf8()).array();
                // The first User-Agent tag decides. For "claude-cli/2.4.1 (external, cli)" that is
                // the short "User-Agent: claude-cli", as rowShape_data() shows.
                for (const QJsonValue tag : tags) {
                    if (agent.isEmpty() && tag.toString().startsWith(u"User-Agent:"))
                        agent = tag.toString();
                }
                // Labels come from the program's own Config::sourceLabel, so the truth has to
                // group its figures under the same names.
                auto &figures =
                    sources[Config::sourceLabel(row[u"metadata"][u"user_api_key_alias"].toString(), agent)];
                figures[u"requests"_qs] += 1;
                figures[u"prompt"_qs] += row[u"prompt_tokens"].toDouble();
                figures[u"completion"_qs] += completion;
                figures[u"total"_qs] += row[u"total_tokens"].toDouble();
                figures[u"spend"_qs] += row[u"spend"].toDouble();
            }
            if (answer.rows().size() < 1000)
                break;
        }
        // About 3000 requests are expected in 300 s. The bound keeps the comparisons from passing
        // on a nearly empty window.
        QVERIFY(requests > 2000);
        QCOMPARE(truth.value(u"requests").toInteger(), requests);
        const QJsonObject truthSources = truth.value(u"sources").toObject();
        const QStringList labels = truthSources.keys();
        // Compared as sets because a QHash has no fixed key order.
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()),
                 QSet<QString>(sources.keyBegin(), sources.keyEnd()));
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            const QJsonObject served = truthSources.value(it.key()).toObject();
            for (const QString &member : {u"requests"_qs, u"prompt"_qs, u"completion"_qs, u"total"_qs})
                QCOMPARE(served.value(member).toDouble(), it->value(member));
            // Spends are fractions, and adding them in another order rounds differently, so a
            // small tolerance is allowed. The token figures are whole numbers that a double holds
            // exactly and are compared as such.
            QVERIFY(qAbs(served.value(u"spend").toDouble() - it->value(u"spend"_qs)) < 1e-6);
        }
        // Stamps carry milliseconds, so the rate read from rows agrees closely.
        QVERIFY(qAbs(truth.value(u"outputRate").toDouble() - output / (to - from)) <
                1e-3 * output / (to - from));
        QCOMPARE(truth.value(u"trueOutputRate").toDouble(), truth.value(u"outputRate").toDouble());

        const QJsonObject stats = get(simulator, u"/sim/stats"_qs).object();
        // Each spend log page so far was asked for with size 1000, so the count for that size has
        // to equal the count of pages.
        QVERIFY(stats.value(u"spendLogPages").toInteger() >= 3);
        QCOMPARE(stats.value(u"pageSizes")[u"1000"].toInteger(), stats.value(u"spendLogPages").toInteger());
        // The pages also carried the rows from the 600 s before the window, hence more rows than
        // requests counted.
        QVERIFY(stats.value(u"rowsSent").toInteger() > requests);
        QCOMPARE(get(simulator, u"/sim/other"_qs).status, 404);
    }

    // A proxy that writes in batches shows finished rows in bursts, each at
    // most the interval and its jitter after its request ended, never before.
    void batchWritesComeInBursts()
    {
        ManualClock clock(T);
        SimOptions options;
        options.seed = 5;
        options.requestsPerSecond = 40;
        options.batchWrite = 10;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        QHash<QString, Instant> firstSeen;
        QList<qint64> totals;
        for (int second = 0; second < 90; ++second) {
            // Only the newest 1000 rows come back, about 25 s of starts at 40 a second, but the
            // total covers the whole window. By the last look that is at most some 8400 rows,
            // still under the 10,000 at which the count would stop and hide the bursts.
            const Answer answer = get(simulator, spendQuery(T - 120, T + 120, 1, 1000));
            QCOMPARE(answer.status, 200);
            totals << answer.object().value(u"total").toInteger();
            for (const QJsonValue row : answer.rows()) {
                const Instant end = stampTime(row[u"endTime"].toString());
                QVERIFY2(end <= clock.now(), "a row appeared before its request ended");
                const QString id = row[u"request_id"].toString();
                // Only the first sight of a row tells when it was written. The limit below is 15
                // s, the interval of 10 with its jitter, plus 1 s because the rows are looked at
                // once a second.
                if (!firstSeen.contains(id)) {
                    firstSeen.insert(id, clock.now());
                    // Rows already there at the first look may be older than one batch.
                    if (second > 0)
                        QVERIFY2(clock.now() - end <= 15 + 1, qPrintable(id));
                }
            }
            clock.advance(1);
        }
        // 90 s of steady traffic, yet the count grew only at the writes: every 10 to 15 s.
        int bursts = 0;
        // Counts the seconds at which the total changed. Writes every 15 s would make 6 in 90 s
        // and writes every 10 s would make 9; the limits leave one more on either side.
        for (qsizetype i = 1; i < totals.size(); ++i)
            bursts += totals.at(i) != totals.at(i - 1);
        QVERIFY2(bursts >= 5 && bursts <= 10, qPrintable(QString::number(bursts)));
        // Some 3600 requests start during the 90 s, so this makes sure the checks above saw real
        // traffic.
        QVERIFY(firstSeen.size() > 2000);
    }

    // Rows that share a start time come back in another order on each query,
    // as the proxy orders by start time alone; the rows themselves are the same.
    void tiedStartsHaveNoOrder()
    {
        ManualClock clock(T);
        SimOptions options = quiet();
        options.tiesUnordered = true;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        QStringList tied;
        for (int i = 0; i < 12; ++i) {
            tied << u"tie"_qs + QString::number(i);
            simulator.addRequest(request(tied.constLast(), T - 60.5, T - 30));
        }
        // These two frame the tied run. Their starts differ from it, so they have to stay first
        // and last however the twelve rows between them are ordered.
        simulator.addRequest(request(u"newer"_qs, T - 20, T - 10));
        simulator.addRequest(request(u"older"_qs, T - 90, T - 80));
        // Sorted as text, "tie10" comes before "tie2". That is harmless, since the served ids are
        // sorted in the same way before they are compared.
        tied.sort();
        QSet<QStringList> orders;
        bool repeatedAcrossPages = false;
        for (int query = 0; query < 20; ++query) {
            QStringList ids = get(simulator, spendQuery(T - 300, T)).ids();
            // Taking off the two framing rows leaves just the tied ones, whose order is recorded
            // before the sorting below destroys it.
            QCOMPARE(ids.takeFirst(), u"newer"_qs);
            QCOMPARE(ids.takeLast(), u"older"_qs);
            orders.insert(ids);
            ids.sort();
            QCOMPARE(ids, tied);
            // Two pages whose boundary falls inside the run: each query orders it anew.
            const QStringList first = get(simulator, spendQuery(T - 300, T, 1, 7)).ids();
            // Fourteen rows in two pages: the first holds "newer" and six tied rows, the second
            // six tied rows and "older". The two show different tied rows only if both queries
            // happen to split the twelve alike; otherwise some row comes twice and another is
            // missed.
            const QStringList second = get(simulator, spendQuery(T - 300, T, 2, 7)).ids();
            QCOMPARE(first.size() + second.size(), 14);
            repeatedAcrossPages |= QSet<QString>(first.cbegin(), first.cend())
                                       .intersects(QSet<QString>(second.cbegin(), second.cend()));
        }
        // Asks for more than 10 different orders in 20 queries, so an occasional repeat does not
        // fail the test.
        QVERIFY(orders.size() > 10);
        QVERIFY(repeatedAcrossPages);
    }

    // With batched writes the truth can count by when rows were written:
    // what a client reading over an interval can have read in it.
    void truthByWrittenTime()
    {
        ManualClock clock(T);
        SimOptions options;
        options.seed = 9;
        options.requestsPerSecond = 30;
        options.batchWrite = 10;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        const Instant from = T - 300, to = T - 200;
        // Repeats the simulator's traffic: same seed, rate and batch interval, with the durations
        // left at their defaults on both sides.
        TrafficGenerator generator(options.seed, options.requestsPerSecond, {},
                                   BatchWrites(options.seed, 10));
        qint64 ended = 0, written = 0;
        // Starts 700 s early. A request can last 600 s and be written up to 15 s after its end, so
        // one that was written at the start of the window may have begun 615 s before it.
        generator.forEachStartingIn(from - 700, to, [&](const GeneratedRequest &request) {
            // The two counts differ at the edges: a request ending at T - 201 and written at T -
            // 195 is in the first but not in the second.
            ended += request.end >= from && request.end <= to;
            written += request.written >= from && request.written <= to;
            QVERIFY(request.written >= request.end && request.written <= request.end + 15);
        });
        // Asks for the same window each time; the argument adds the parameter that selects the
        // time to count by.
        const auto count = [&](const QString &by) {
            return get(simulator, u"/sim/truth?from=%1&to=%2%3"_qs.arg(qint64(from)).arg(qint64(to)).arg(by))
                .object()
                .value(u"requests")
                .toInteger();
        };
        QCOMPARE(count(QString()), ended);
        QCOMPARE(count(u"&by=written"_qs), written);
        // Were both counts equal, the test could not tell whether the parameter had any effect.
        QVERIFY(ended != written);
    }

    // The clock is moved to exactly T + 30, the end of "late": a row counts as logged from that
    // very moment. It has the newest start and so comes first.
    void unfinishedRequestAppearsOnceLogged()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        addFour(simulator);
        clock.advance(30);
        QCOMPARE(get(simulator, spendQuery(T - 300, T)).ids(),
                 (QStringList{u"late"_qs, u"middle"_qs, u"early"_qs, u"long"_qs}));
    }

    void refusedQueries_data()
    {
        QTest::addColumn<SimOptions::Release>("release");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");

        // Encoded by hand, because refusedQueries() sends these strings as they are; that lets
        // other rows try a plus sign or a malformed date.
        const QString window = u"start_date=2025-12-06%2005:00:00&end_date=2025-12-06%2006:00:00"_qs;
        const auto current = SimOptions::Release::current;
        const auto mid2025 = SimOptions::Release::mid2025;
        // The largest page size depends on the release, 1000 on a current proxy and 100 on a
        // mid-2025 one. Each limit is tried at the last size allowed and the first one refused.
        QTest::newRow("page size 1000 on a current proxy")
            << current << window + u"&page_size=1000"_qs << 200;
        QTest::newRow("page size 1001 on a current proxy")
            << current << window + u"&page_size=1001"_qs << 422;
        QTest::newRow("page size 100 on a mid-2025 proxy") << mid2025 << window + u"&page_size=100"_qs << 200;
        QTest::newRow("page size 101 on a mid-2025 proxy") << mid2025 << window + u"&page_size=101"_qs << 422;
        QTest::newRow("page size 0") << current << window + u"&page_size=0"_qs << 422;
        QTest::newRow("page 0") << current << window + u"&page=0"_qs << 422;
        QTest::newRow("page not a number") << current << window + u"&page=two"_qs << 422;
        QTest::newRow("no page size: 50") << current << window << 200;
        // In a query string a plus stands for a blank, so this is the same window written another
        // way.
        QTest::newRow("blank as plus")
            << current << u"start_date=2025-12-06+05:00:00&end_date=2025-12-06+06:00:00"_qs << 200;
        QTest::newRow("date without time")
            << current << u"start_date=2025-12-06&end_date=2025-12-07"_qs << 400;
        QTest::newRow("ISO date with T")
            << current << u"start_date=2025-12-06T05:00:00&end_date=2025-12-06%2006:00:00"_qs << 400;
        // The text has the right form, but November has 30 days, so checking the pattern alone
        // would let it through.
        QTest::newRow("31 November") << current
                                     << u"start_date=2025-11-31%2005:00:00&end_date=2025-12-06%2006:00:00"_qs
                                     << 400;
        QTest::newRow("no end date") << current << u"start_date=2025-12-06%2005:00:00"_qs << 400;
        // The same mistake gives 400 on a current proxy; the older release answers 500.
        QTest::newRow("bad date on a mid-2025 proxy")
            << mid2025 << u"start_date=2025-12-06T05:00:00&end_date=2025-12-06%2006:00:00"_qs << 500;
    }
    void refusedQueries()
    {
        QFETCH(SimOptions::Release, release);
        QFETCH(QString, query);
        QFETCH(int, status);

        ManualClock clock(T);
        Simulator simulator(quiet(release), &clock);
        QVERIFY(simulator.listen());
        const Answer answer = get(simulator, u"/spend/logs/ui?"_qs + query);
        QCOMPARE(answer.status, status);
        const QJsonObject body = answer.object();
        // The shape of the body follows the status: 422 has a list under "detail", 400 and 500
        // have an "error" object with the code as text, and a good answer repeats the page size it
        // used, 50 if none was asked for.
        if (status == 422)
            QVERIFY(body.value(u"detail").isArray());
        else if (status == 400 || status == 500)
            QCOMPARE(body[u"error"][u"code"], QJsonValue(QString::number(status)));
        else
            QCOMPARE(body.value(u"page_size").toInt(),
                     query.contains(u"page_size="_qs) ? query.section(u"page_size="_qs, 1).toInt() : 50);
        // The message repeats the date as it was received. The mid-2025 row with the same query is
        // kept out by its status of 500.
        if (status == 400 && query.startsWith(u"start_date=2025-12-06T"))
            QCOMPARE(
                body[u"error"][u"message"],
                QJsonValue(u"Invalid date format: 2025-12-06T05:00:00. Expected: 'YYYY-MM-DD HH:MM:SS'"_qs));
    }

    void keyCheck_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QByteArray>>("key");
        QTest::addColumn<int>("status");

        const QString spend =
            u"/spend/logs/ui?start_date=2025-12-06%2005:00:00&end_date=2025-12-06%2006:00:00"_qs;
        const QString activity = u"/user/daily/activity?start_date=2025-12-06&end_date=2025-12-06"_qs;
        // An empty optional makes get() leave the header out.
        const std::optional<QByteArray> none;
        QTest::newRow("spend logs, right key") << spend << std::optional(defaultKey) << 200;
        QTest::newRow("spend logs, wrong key") << spend << std::optional<QByteArray>("sk-wrong") << 401;
        QTest::newRow("spend logs, no key") << spend << none << 401;
        QTest::newRow("daily activity, wrong key")
            << activity << std::optional<QByteArray>("sk-wrong") << 401;
        QTest::newRow("models, right key") << u"/v1/models"_qs << std::optional(defaultKey) << 200;
        QTest::newRow("models, wrong key")
            << u"/v1/models"_qs << std::optional<QByteArray>("sk-wrong") << 401;
        QTest::newRow("liveliness needs no key") << u"/health/liveliness"_qs << none << 200;
        // The start of a served path is not enough. The key is right here, so the 404 is about the
        // path alone.
        QTest::newRow("unknown path") << u"/spend/logs"_qs << std::optional(defaultKey) << 404;
    }
    void keyCheck()
    {
        QFETCH(QString, path);
        QFETCH(std::optional<QByteArray>, key);
        QFETCH(int, status);

        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        const Answer answer = get(simulator, path, key);
        QCOMPARE(answer.status, status);
        if (status == 401) {
            const QJsonObject error = answer.object().value(u"error").toObject();
            // The code is text, not a number, and QJsonValue tells the two apart.
            QCOMPARE(error.value(u"code"), QJsonValue(u"401"_qs));
            QCOMPARE(error.value(u"type"), QJsonValue(u"auth_error"_qs));
            QVERIFY(error.value(u"message").toString().startsWith(u"Authentication Error"));
        }
        // The body is a bare JSON string, so the quotation marks belong to it. Comparing the raw
        // bytes checks them too.
        if (path == u"/health/liveliness")
            QCOMPARE(answer.body, QByteArray("\"I'm alive!\""));
    }

    void sameSeedSameTraffic()
    {
        ManualClock clock(T);
        SimOptions options;
        options.seed = 7;
        Simulator first(options, &clock), second(options, &clock);
        options.seed = 8;
        Simulator other(options, &clock);
        // All three listen at the same time, so each needs a port of its own.
        QVERIFY(first.listen() && second.listen() && other.listen());
        const QString target = spendQuery(T - 600, T, 1, 1000);
        const Answer a = get(first, target);
        QCOMPARE(a.status, 200);
        QVERIFY(a.rows().size() > 500); // about 2 requests a second
        // Comparing bytes rather than ids covers each figure, stamp and the formatting as well.
        QCOMPARE(get(second, target).body, a.body);
        QVERIFY(get(other, target).ids() != a.ids());
    }

    void generatedTrafficLooksReal()
    {
        ManualClock clock(T);
        Simulator simulator(SimOptions{}, &clock);
        QVERIFY(simulator.listen());
        // Half an hour at two requests a second is about 3600 rows, of which the newest 1000 are
        // sampled. That is enough for rarer things such as failures to turn up.
        const Answer answer = get(simulator, spendQuery(T - 1800, T, 1, 1000));
        QSet<QString> models, aliases, agents;
        int failures = 0, cached = 0, endsBeforeStart = 0;
        // Sorts after any stamp beginning with "2", so the first row passes the order check.
        QString previousStart = u"9"_qs;
        for (const QJsonValue row : answer.rows()) {
            models << row[u"model"].toString();
            aliases << row[u"metadata"][u"user_api_key_alias"].toString();
            agents << row[u"metadata"][u"user_agent"].toString();
            failures += row[u"status"] == u"failure"_qs;
            cached += row[u"metadata"][u"additional_usage_values"][u"cache_read_input_tokens"].toInt() > 0;
            // Stamps of one day in one style sort as text.
            const QString start = row[u"startTime"].toString();
            // Also holds for stamps without a fraction: "40+00:00" sorts before "40.417000+00:00",
            // because a plus comes before a dot.
            QVERIFY(start <= previousStart);
            previousStart = start;
            endsBeforeStart += row[u"endTime"].toString() > start ? 0 : 1;
        }
        QVERIFY(models.size() >= 5);
        QVERIFY(aliases.size() >= 4);
        QVERIFY(agents.size() >= 4);
        QVERIFY(failures > 0);
        QVERIFY(cached > 0);
        QCOMPARE(endsBeforeStart, 0);
        // Small spends come in exponent form, as Python writes them.
        QVERIFY(QRegularExpression(uR"("spend":[0-9.]+e-0[5-9])"_qs)
                    .match(QString::fromLatin1(answer.body))
                    .hasMatch());
    }

    void streamingRowGrows()
    {
        // Generated: some request shows a smaller row first and the full one later.
        ManualClock clock(T);
        // Uses the default traffic, since what is looked for here is something the generator does
        // by itself.
        Simulator simulator(SimOptions{}, &clock);
        QVERIFY(simulator.listen());
        // Watched every 10 s for two minutes, nothing shrinks and something grows.
        QHash<QString, QPair<int, QString>> first, last;
        // Keeps the first and the latest sight of each id. Thirteen looks 10 s apart cover the two
        // minutes.
        for (int step = 0; step <= 12; ++step) {
            // The window reaches to the last look. It covers 420 s, about 840 requests at two a
            // second, so one page holds it whole; the check below makes sure, since a row pushed
            // to page 2 would go unwatched.
            const Answer answer = get(simulator, spendQuery(T - 300, T + 120, 1, 1000));
            QVERIFY(answer.rows().size() < 1000);
            for (const QJsonValue row : answer.rows()) {
                const QString id = row[u"request_id"].toString();
                const QPair<int, QString> seen{row[u"completion_tokens"].toInt(), row[u"endTime"].toString()};
                if (last.contains(id))
                    QVERIFY(seen.first >= last.value(id).first);
                else
                    first.insert(id, seen);
                last.insert(id, seen);
            }
            clock.advance(10);
        }
        int grown = 0;
        for (auto it = first.begin(); it != first.end(); ++it) {
            const auto &latest = last.value(it.key());
            // More tokens have to go with a later end, as both come from the same fuller row.
            if (latest.first > it->first) {
                QVERIFY(latest.second > it->second);
                ++grown;
            }
        }
        QVERIFY(grown > 0);

        // By hand: the same id logged again later with bigger figures.
        SimRequest small = request(u"stream"_qs, T + 300, T + 310);
        small.completionStart = T + 301;
        small.completion = 50;
        // A copy, so id, start and first token are the same and only the end and the tokens
        // differ. That makes it a later state of the same request.
        SimRequest full = small;
        full.end = T + 330;
        full.completion = 900;
        simulator.addRequest(small);
        simulator.addRequest(full);
        // A window of a single second still finds the row, because both ends are inclusive.
        const QString target = spendQuery(T + 300, T + 300);
        // Between the two ends, T + 310 and T + 330, so only the small row is logged yet.
        clock.setWall(T + 320);
        QCOMPARE(get(simulator, target).rows().at(0)[u"completion_tokens"].toInt(), 50);
        clock.setWall(T + 330);
        const QJsonArray rows = get(simulator, target).rows();
        // The full row takes the place of the small one instead of appearing beside it.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0)[u"completion_tokens"].toInt(), 900);
    }

    void rowShape_data()
    {
        QTest::addColumn<SimRequest>("row");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");

        // T is 05:46:40, so this request starts at 05:45:40 and ends at 05:46:10. The variants
        // below each change one aspect of it.
        SimRequest base = request(u"r1"_qs, T - 60, T - 30);
        SimRequest streamed = base;
        // T - 59.583 is 05:45:40.417, and T - 58.75 in the next line is 05:45:41.250. Both have a
        // fraction, which selects the longer form of the stamp.
        streamed.start = T - 59.583;
        streamed.completionStart = T - 58.75;
        SimRequest failed = base;
        failed.failed = true;
        failed.errorCode = u"429"_qs;
        SimRequest noAgent = base;
        noAgent.userAgent.clear();
        SimRequest curl = base;
        curl.userAgent = u"curl"_qs;
        SimRequest noAlias = base;
        noAlias.keyAlias.clear();
        // Moves the 300 cached tokens to another place in the row. The details are then expected
        // to be null rather than to hold a zero.
        SimRequest usageOnly = base;
        usageOnly.cachedIn = CachedIn::usageObject;

        // Current releases send the tags as JSON text.
        const QString agentTags =
            uR"x(["User-Agent: claude-cli","User-Agent: claude-cli/2.4.1 (external, cli)"])x"_qs;
        QTest::newRow("stamp without fraction")
            << base << u"startTime"_qs << QJsonValue(u"2025-12-06T05:45:40+00:00"_qs);
        QTest::newRow("stamp with milliseconds")
            << streamed << u"startTime"_qs << QJsonValue(u"2025-12-06T05:45:40.417000+00:00"_qs);
        QTest::newRow("streamed: first token before the end")
            << streamed << u"completionStartTime"_qs << QJsonValue(u"2025-12-06T05:45:41.250000+00:00"_qs);
        QTest::newRow("not streamed: first token at the end")
            << base << u"completionStartTime"_qs << QJsonValue(u"2025-12-06T05:46:10+00:00"_qs);
        QTest::newRow("user-agent tags") << base << u"request_tags"_qs << QJsonValue(agentTags);
        QTest::newRow("no agent, no tags") << noAgent << u"request_tags"_qs << QJsonValue(u"[]"_qs);
        // Tags are made only from an agent with a slash. The agent itself is still reported in the
        // metadata, as the next row checks.
        QTest::newRow("agent without slash, no tags") << curl << u"request_tags"_qs << QJsonValue(u"[]"_qs);
        QTest::newRow("agent in metadata") << curl << u"metadata.user_agent"_qs << QJsonValue(u"curl"_qs);
        QTest::newRow("alias") << base << u"metadata.user_api_key_alias"_qs << QJsonValue(u"web-app"_qs);
        QTest::newRow("no alias: null")
            << noAlias << u"metadata.user_api_key_alias"_qs << QJsonValue(QJsonValue::Null);
        // Dots separate the steps that rowShape() takes through nested objects.
        QTest::newRow("cached tokens")
            << base << u"metadata.usage_object.prompt_tokens_details.cached_tokens"_qs << QJsonValue(300);
        QTest::newRow("cache reads outside the details")
            << usageOnly << u"metadata.usage_object.prompt_tokens_details"_qs << QJsonValue(QJsonValue::Null);
        QTest::newRow("cache reads in the usage object")
            << usageOnly << u"metadata.usage_object.cache_read_input_tokens"_qs << QJsonValue(300);
        QTest::newRow("failure status") << failed << u"status"_qs << QJsonValue(u"failure"_qs);
        // The request was built with 1200 tokens and a spend, but a failed one has to report zero
        // for both.
        QTest::newRow("failure tokens") << failed << u"total_tokens"_qs << QJsonValue(0);
        QTest::newRow("failure spend") << failed << u"spend"_qs << QJsonValue(0.0);
        QTest::newRow("failure usage")
            << failed << u"metadata.usage_object"_qs << QJsonValue(QJsonValue::Null);
        QTest::newRow("failure code")
            << failed << u"metadata.error_information.error_code"_qs << QJsonValue(u"429"_qs);
        QTest::newRow("session members") << base << u"session_total_count"_qs << QJsonValue(1);
        QTest::newRow("no agent id") << base << u"agent_id"_qs << QJsonValue(QJsonValue::Null);
        // Undefined means that the member is absent. A member present with null would not pass.
        for (const QString &gone : {u"messages"_qs, u"response"_qs, u"proxy_server_request"_qs})
            QTest::addRow("no %s", qPrintable(gone)) << base << gone << QJsonValue(QJsonValue::Undefined);
    }
    void rowShape()
    {
        QFETCH(SimRequest, row);
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);

        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        simulator.addRequest(row);
        const QJsonArray rows = get(simulator, spendQuery(T - 300, T)).rows();
        QCOMPARE(rows.size(), 1);
        QJsonValue found = rows.at(0);
        // Indexing a missing member gives Undefined, and so does each step after it, so a wrong
        // path ends in a failed comparison.
        for (const QString &part : member.split(u'.'))
            found = found[part];
        QCOMPARE(found, value);
    }

    void mid2025Shape()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(SimOptions::Release::mid2025), &clock);
        QVERIFY(simulator.listen());
        SimRequest row = request(u"r1"_qs, T - 60, T - 30);
        simulator.addRequest(row);
        const Answer answer = get(simulator, spendQuery(T - 300, T));
        // QJsonObject returns its keys sorted, so the list has to be alphabetical. The exact match
        // also rules out "total_is_capped", which current releases send.
        QCOMPARE(answer.object().keys(),
                 (QStringList{u"data"_qs, u"page"_qs, u"page_size"_qs, u"total"_qs, u"total_pages"_qs}));
        // The older stamp has six digits after the dot even at a whole second and ends in Z.
        QCOMPARE(answer.rows().at(0)[u"startTime"], QJsonValue(u"2025-12-06T05:45:40.000000Z"_qs));
        // Tags as a list, and the members current releases dropped or added.
        const QJsonObject first = answer.rows().at(0).toObject();
        QCOMPARE(first.value(u"request_tags").toArray().size(), 2);
        QVERIFY(first.contains(u"messages"));
        QVERIFY(!first.contains(u"litellm_call_id") && !first.contains(u"agent_id"));
        // There is no /spend/logs/v2 yet.
        QCOMPARE(get(simulator, spendQuery(T - 300, T).replace(u"/ui?"_qs, u"/v2?"_qs)).status, 404);
    }

    // Every row has a call id of its own, the same on every read.
    void callIds()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        simulator.addRequest(request(u"r1"_qs, T - 60, T - 30));
        simulator.addRequest(request(u"r2"_qs, T - 50, T - 20));
        // Reads the page again on each call, so comparing two results shows whether the ids stay
        // the same.
        auto callIds = [&] {
            QStringList ids;
            for (const QJsonValue row : get(simulator, spendQuery(T - 300, T)).rows())
                ids << row[u"litellm_call_id"].toString();
            return ids;
        };
        const QStringList first = callIds();
        QCOMPARE(first.size(), 2);
        QVERIFY(first.at(0) != first.at(1));
        // QUuid also reads the form in braces, so that form has to be ruled out separately.
        for (const QString &id : first)
            QVERIFY2(!QUuid::fromString(id).isNull() && !id.startsWith(u'{'), qPrintable(id));
        QCOMPARE(callIds(), first);
    }

    // /spend/logs/v2 is the same handler: the same page, and the same
    // accounting; the health-check switch changes nothing here.
    void v2Route()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        addFour(simulator);
        const Answer ui = get(simulator, spendQuery(T - 300, T, 1, 3));
        // The same parameters under the other path, so the two bodies may be compared byte for
        // byte.
        const QString v2Query = spendQuery(T - 300, T, 1, 3).replace(u"/ui?"_qs, u"/v2?"_qs);
        const Answer v2 = get(simulator, v2Query);
        QCOMPARE(v2.status, 200);
        QCOMPARE(v2.body, ui.body);
        QCOMPARE(get(simulator, v2Query + u"&exclude_internal_health_checks=true"_qs).body, ui.body);
        // Three queries so far, each with the three logged rows, make 9 rows. The v2 ones are
        // counted like those of the ui route.
        QCOMPARE(simulator.accounting().requests, qint64(3));
        QCOMPARE(simulator.accounting().rows, qint64(9));
        // Faults of the ui route hold for v2, unless v2 has its own.
        simulator.failWith(u"/spend/logs/ui"_qs, 503);
        QCOMPARE(get(simulator, v2Query).status, 503);
        // From here on v2 has a fault of its own, which takes precedence there and leaves the ui
        // route at 503.
        simulator.failWith(u"/spend/logs/v2"_qs, 405);
        QCOMPARE(get(simulator, v2Query).status, 405);
        QCOMPARE(get(simulator, spendQuery(T - 300, T)).status, 503);
    }

    void metadataAsText()
    {
        ManualClock clock(T);
        SimOptions options = quiet();
        options.metadataAsText = true;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        simulator.addRequest(request(u"r1"_qs, T - 60, T - 30));
        const QJsonObject row = get(simulator, spendQuery(T - 300, T)).rows().at(0).toObject();
        // The whole object arrives as one string and has to be parsed a second time to reach the
        // alias.
        QVERIFY(row.value(u"metadata").isString());
        QCOMPARE(QJsonDocument::fromJson(row.value(u"metadata").toString().toUtf8())[u"user_api_key_alias"],
                 QJsonValue(u"web-app"_qs));
        QVERIFY(row.value(u"request_tags").isString());
        QCOMPARE(QJsonDocument::fromJson(row.value(u"request_tags").toString().toUtf8()).array().size(), 2);
    }

    void dailyActivitySplitsDaysOverPages()
    {
        ManualClock clock(T);
        SimOptions options;
        // Three days of history and today make four days. At seven rows each that is 28 rows, and
        // at five a page six pages.
        options.historyDays = 3;
        options.activityRowsPerDay = 7;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        // Four days of seven rows, five rows a page: today fills page 1 and part of page 2.
        QList<QJsonObject> pages;
        for (int page = 1; page <= 6; ++page) {
            // The range begins long before the history does; days without rows add neither results
            // nor pages.
            const Answer answer = get(simulator, activityQuery(u"2023-10-01"_qs, u"2025-12-07"_qs, page, 5));
            QCOMPARE(answer.status, 200);
            pages << answer.object();
        }
        const auto dates = [](const QJsonObject &page) {
            QStringList keys;
            for (const QJsonValue result : page.value(u"results").toArray())
                keys << result[u"date"].toString();
            return keys;
        };
        QCOMPARE(dates(pages.at(0)), QStringList{u"2025-12-06"_qs});
        // Page 2 holds the last two rows of today and the first three of the day before, so one
        // date can appear on two pages.
        QCOMPARE(dates(pages.at(1)), (QStringList{u"2025-12-06"_qs, u"2025-12-05"_qs}));
        QCOMPARE(dates(pages.at(5)), QStringList{u"2025-12-03"_qs});
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(pages.at(i)[u"metadata"][u"total_pages"].toInt(), 6);
            // Only the sixth and last page says that nothing follows.
            QCOMPARE(pages.at(i)[u"metadata"][u"has_more"].toBool(), i < 5);
        }
        // The parts of today add up to what a single-day query reports.
        const double today = pages.at(0)[u"results"][0][u"metrics"][u"api_requests"].toDouble() +
                             pages.at(1)[u"results"][0][u"metrics"][u"api_requests"].toDouble();
        // Seven rows fit on one page of 100, so this answer has the day in one piece.
        const Answer single = get(simulator, activityQuery(u"2025-12-06"_qs, u"2025-12-06"_qs, 1, 100));
        const QJsonArray results = single.object().value(u"results").toArray();
        QCOMPARE(results.size(), 1);
        QVERIFY(today > 10'000); // since midnight at two a second
        QCOMPARE(results.at(0)[u"metrics"][u"api_requests"].toDouble(), today);
    }

    void dailyActivityCountsLoggedRequests()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        SimRequest failed = request(u"f"_qs, T - 40, T - 39);
        failed.failed = true;
        simulator.addRequest(request(u"a"_qs, T - 100, T - 90));
        simulator.addRequest(request(u"b"_qs, T - 80, T - 70));
        simulator.addRequest(failed);
        simulator.addRequest(request(u"yesterday"_qs, T - 86400, T - 86390));
        // Still running at T, so it must not be counted although it started today.
        simulator.addRequest(request(u"running"_qs, T - 10, T + 60));
        const Answer answer = get(simulator, activityQuery(u"2025-12-01"_qs, u"2025-12-07"_qs, 1, 50));
        const QJsonArray results = answer.object().value(u"results").toArray();
        QCOMPARE(results.size(), 2);
        const QJsonObject today = results.at(0).toObject();
        QCOMPARE(today[u"date"], QJsonValue(u"2025-12-06"_qs));
        // The failed request counts as a request but adds no tokens: the sums below are those of
        // "a" and "b" alone, 2 × 1200 tokens and 2 × 200 completion tokens.
        QCOMPARE(today[u"metrics"][u"api_requests"].toInt(), 3);
        QCOMPARE(today[u"metrics"][u"failed_requests"].toInt(), 1);
        QCOMPARE(today[u"metrics"][u"total_tokens"].toInt(), 2400);
        QCOMPARE(today[u"metrics"][u"completion_tokens"].toInt(), 400);
        QCOMPARE(today[u"metrics"][u"spend"].toDouble(), 0.0084);
        QCOMPARE(results.at(1)[u"date"], QJsonValue(u"2025-12-05"_qs));
        // There is no month 13; the range is refused instead of being cut to what can be read.
        QCOMPARE(get(simulator, activityQuery(u"2025-12-06"_qs, u"2025-13-06"_qs, 1, 50)).status, 400);
    }

    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        // A small language that faults() reads: a plain word names a check of the whole body,
        // "error.code=500" asks for an exact member of the error object, and "~" in place of "="
        // asks only for the beginning of the text.
        QTest::addColumn<QString>("check");

        QTest::newRow("status 500") << u"fail500"_qs << 500 << u"error.code=500"_qs;
        // A key whose role may not read the spend logs: the proxy says 401.
        QTest::newRow("status 403: role not enough")
            << u"fail403"_qs << 401
            << u"error.message~Authentication Error, Only proxy admin can be used to generate, delete, update info for new keys/users/teams. Route=/spend/logs/ui. Your role=internal_user."_qs;
        QTest::newRow("status 401") << u"fail401"_qs << 401 << u"error.type=auth_error"_qs;
        QTest::newRow("status 404") << u"fail404"_qs << 404 << u"detail=Not Found"_qs;
        QTest::newRow("later pages fail, page 1") << u"pages1"_qs << 200 << u"json"_qs;
        QTest::newRow("later pages fail, page 2") << u"pages2"_qs << 502 << u"error.code=502"_qs;
        QTest::newRow("empty body") << u"empty"_qs << 200 << u"empty"_qs;
        QTest::newRow("not JSON") << u"notJson"_qs << 200 << u"not json"_qs;
        QTest::newRow("truncated") << u"truncated"_qs << 200 << u"not json"_qs;
        QTest::newRow("data not an array") << u"dataNotArray"_qs << 200 << u"data object"_qs;
        // No status is compared in this case, because the check ends as soon as the transport
        // error is seen.
        QTest::newRow("dropped connection") << u"drop"_qs << 200 << u"transport error"_qs;
        QTest::newRow("total_pages as text") << u"pagesText"_qs << 200 << u"total_pages=3"_qs;
        QTest::newRow("total_pages left out") << u"pagesAbsent"_qs << 200 << u"no total_pages"_qs;
        QTest::newRow("cleared") << u"cleared"_qs << 200 << u"json"_qs;
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, check);

        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        addFour(simulator);
        const QString path = u"/spend/logs/ui"_qs;
        int page = 1;
        // The digits after "fail" are the status to answer with, so "fail403" sets 403. The
        // expected status may differ from it, as that row shows.
        if (fault.startsWith(u"fail"))
            simulator.failWith(path, fault.mid(4).toInt());
        else if (fault.startsWith(u"pages") && fault.size() == 6) {
            // The length of 6 separates "pages1" and "pages2" from "pagesText" and "pagesAbsent".
            // The last digit is the page asked for, while the fault itself starts at page 2 in
            // both cases.
            simulator.failPagesFrom(2, 502);
            page = fault.mid(5).toInt();
        } else if (fault == u"empty")
            simulator.setBodyFault(path, BodyFault::empty);
        else if (fault == u"notJson")
            simulator.setBodyFault(path, BodyFault::notJson);
        else if (fault == u"truncated")
            simulator.setBodyFault(path, BodyFault::truncated);
        else if (fault == u"dataNotArray")
            simulator.setBodyFault(path, BodyFault::dataNotArray);
        else if (fault == u"drop")
            simulator.setDropConnection(path, true);
        else if (fault == u"pagesText")
            simulator.setTotalPagesOverride(u"3"_qs);
        else if (fault == u"pagesAbsent")
            simulator.setTotalPagesOverride(QJsonValue(QJsonValue::Undefined));
        else if (fault == u"cleared") {
            // Sets three kinds of fault at once, so one that clearFaults() left behind would spoil
            // the ordinary answer expected below.
            simulator.failWith(path, 500);
            simulator.setBodyFault(path, BodyFault::empty);
            simulator.setDropConnection(path, true);
            simulator.clearFaults();
        }

        // Three logged rows at two a page make two pages, so page 1 is full and a second page
        // exists that can fail.
        const Answer answer = get(simulator, spendQuery(T - 300, T, page, 2));
        if (check == u"transport error") {
            QVERIFY(answer.error != QNetworkReply::NoError);
            return;
        }
        // A 200 must arrive without any error. Other statuses are excused, since Qt reports them
        // as errors as well.
        QCOMPARE(answer.error == QNetworkReply::NoError || status != 200, true);
        QCOMPARE(answer.status, status);
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
        const QJsonObject body = document.object();
        if (check == u"json") {
            QCOMPARE(answer.ids().size(), 2);
            QCOMPARE(body.value(u"total_pages").toInt(), 2);
        } else if (check == u"empty") {
            QVERIFY(answer.body.isEmpty());
        } else if (check == u"not json") {
            QVERIFY(!answer.body.isEmpty());
            // "notJson" and "truncated" both end here: something was sent, but it cannot be
            // parsed.
            QVERIFY(parseError.error != QJsonParseError::NoError);
        } else if (check == u"data object") {
            QVERIFY(body.value(u"data").isObject());
        } else if (check == u"no total_pages") {
            QVERIFY(!body.contains(u"total_pages"));
            QCOMPARE(answer.ids().size(), 2);
        } else if (check == u"total_pages=3") {
            // Has to be the text "3"; the number 3 is a different QJsonValue.
            QCOMPARE(body.value(u"total_pages"), QJsonValue(u"3"_qs));
        } else if (check.startsWith(u"detail=")) {
            QCOMPARE(body.value(u"detail").toString(), check.mid(7));
        } else {
            // Splits at the first "=" or "~". In "error.code=500" that is position 10, so the four
            // characters from position 6 give "code" and the rest is the expected value. Later "="
            // signs, such as the one in "Route=", stay part of the value.
            const qsizetype split = check.indexOf(QRegularExpression(u"[=~]"_qs));
            const QString found = body[u"error"][check.mid(6, split - 6)].toString();
            if (check.at(split) == u'=')
                QCOMPARE(found, check.mid(split + 1));
            else
                QVERIFY(found.startsWith(check.mid(split + 1)));
        }
    }

    void activityFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");

        // This route reports a failure of its own under "detail", whereas a refused key in the
        // next row has the general "error" object.
        QTest::newRow("status 500") << u"fail500"_qs << 500 << u"detail.error"_qs
                                    << QJsonValue(u"Failed to fetch analytics: Internal Server Error"_qs);
        QTest::newRow("status 401") << u"fail401"_qs << 401 << u"error.code"_qs << QJsonValue(u"401"_qs);
        QTest::newRow("total_pages as text")
            << u"pages"_qs << 200 << u"metadata.total_pages"_qs << QJsonValue(u"3"_qs);
        // Expects the member to be missing, which a client has to tell apart from false.
        QTest::newRow("has_more left out")
            << u"hasMore"_qs << 200 << u"metadata.has_more"_qs << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("results not an array")
            << u"dataNotArray"_qs << 200 << u"results.rows"_qs << QJsonValue(1);
    }
    void activityFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);

        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        simulator.addRequest(request(u"a"_qs, T - 100, T - 90));
        const QString path = u"/user/daily/activity"_qs;
        if (fault.startsWith(u"fail"))
            simulator.failWith(path, fault.mid(4).toInt());
        else if (fault == u"pages")
            simulator.setTotalPagesOverride(path, u"3"_qs);
        else if (fault == u"hasMore")
            simulator.setHasMoreOverride(QJsonValue(QJsonValue::Undefined));
        else if (fault == u"dataNotArray")
            simulator.setBodyFault(path, BodyFault::dataNotArray);
        const Answer answer = get(simulator, activityQuery(u"2025-12-06"_qs, u"2025-12-06"_qs, 1, 50));
        QCOMPARE(answer.status, status);
        QJsonValue found = answer.object();
        // Walks the dotted path as rowShape() does; "results.rows" can only be found because the
        // fault turns the array into an object.
        for (const QString &part : member.split(u'.'))
            found = found[part];
        QCOMPARE(found, value);
    }

    // The aggregated route sums every stored row of a day once; the paged
    // route gives the same days in parts. Mid-2025 releases have no such route.
    void aggregatedActivity_data()
    {
        QTest::addColumn<SimOptions::Release>("release");
        QTest::newRow("current") << SimOptions::Release::current;
        QTest::newRow("mid-2025") << SimOptions::Release::mid2025;
    }
    void aggregatedActivity()
    {
        QFETCH(SimOptions::Release, release);
        ManualClock clock(T);
        SimOptions options = quiet(release);
        // Three days of 70 rows are 210, so at 100 a page the days are cut as 70 + 30, 40 + 60 and
        // 10.
        options.activityRowsPerDay = 70;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        // One request for each of the last three days, the same time of day each, so each day's
        // total is 1200 tokens.
        for (int ago = 0; ago < 3; ++ago)
            simulator.addRequest(
                request(u"r%1"_qs.arg(ago), T - ago * 86400.0 - 100, T - ago * 86400.0 - 90));
        const Answer aggregated =
            get(simulator, u"/user/daily/activity/aggregated?start_date=2025-12-04&end_date=2025-12-07"_qs);
        if (release == SimOptions::Release::mid2025) {
            QCOMPARE(aggregated.status, 404);
            return;
        }
        QCOMPARE(aggregated.status, 200);
        QCOMPARE(aggregated.object()[u"metadata"][u"has_more"], QJsonValue(false));
        QMap<QString, qint64> whole;
        for (const QJsonValue result : aggregated.object().value(u"results").toArray()) {
            // A date coming twice would mean that a day was split, which this route must not do.
            QVERIFY(!whole.contains(result[u"date"].toString()));
            whole.insert(result[u"date"].toString(), result[u"metrics"][u"total_tokens"].toInteger());
        }
        QCOMPARE(whole, (QMap<QString, qint64>{
                            {u"2025-12-04"_qs, 1200}, {u"2025-12-05"_qs, 1200}, {u"2025-12-06"_qs, 1200}}));
        QMap<QString, qint64> paged;
        for (int page = 1; page <= 3; ++page) {
            for (const QJsonValue result :
                 get(simulator, activityQuery(u"2025-12-04"_qs, u"2025-12-07"_qs, page, 100))
                     .object()
                     .value(u"results")
                     .toArray())
                paged[result[u"date"].toString()] += result[u"metrics"][u"total_tokens"].toInteger();
        }
        QCOMPARE(paged, whole);
    }

    // With drift on, each page answered stores a row for today: it sorts
    // before the earlier days, so the next page starts one row early and
    // the row at the edge is counted twice.
    void activityDriftRepeatsTheEdgeRow()
    {
        ManualClock clock(T);
        SimOptions options = quiet();
        // Two days of 60 rows at 100 a page put the page boundary inside yesterday, which is where
        // a shift by one row can be seen.
        options.activityRowsPerDay = 60;
        Simulator simulator(options, &clock);
        QVERIFY(simulator.listen());
        simulator.addRequest(request(u"today"_qs, T - 100, T - 90));
        simulator.addRequest(request(u"yesterday"_qs, T - 86400 - 100, T - 86400 - 90));
        simulator.setActivityDrift(true);
        // Each call with drift on also changes the table, so page 1 has to be read before page 2
        // and each only once.
        const auto tokensByDay = [&](int page) {
            QMap<QString, qint64> tokens;
            const QJsonObject answer =
                get(simulator, activityQuery(u"2025-12-05"_qs, u"2025-12-06"_qs, page, 100)).object();
            for (const QJsonValue result : answer.value(u"results").toArray())
                tokens[result[u"date"].toString()] += result[u"metrics"][u"total_tokens"].toInteger();
            return tokens;
        };
        // Each day's 1200 tokens over 60 rows: 20 rows of 21 tokens, 20 of 20, 20 of 19.
        // Page 1: today's 60 rows and yesterday's first 40; then a new row of today.
        QCOMPARE(tokensByDay(1), (QMap<QString, qint64>{{u"2025-12-06"_qs, 1200}, {u"2025-12-05"_qs, 820}}));
        // Page 2 starts at yesterday's 40th row again: 20 tokens too many over the two pages.
        QCOMPARE(tokensByDay(2), (QMap<QString, qint64>{{u"2025-12-05"_qs, 400}}));
        const QJsonObject whole =
            get(simulator, u"/user/daily/activity/aggregated?start_date=2025-12-05&end_date=2025-12-06"_qs)
                .object();
        // Two pages answered: two new rows of one request each.
        QCOMPARE(whole[u"results"][0][u"metrics"][u"total_tokens"].toInteger(), 1200 + 2 * 1100);
        QCOMPARE(whole[u"results"][1][u"metrics"][u"total_tokens"].toInteger(), 1200);
        // Switched off, the table holds still.
        simulator.setActivityDrift(false);
        // Reads the same page twice; with drift still on, the first read would add a row and the
        // second would differ.
        QCOMPARE(tokensByDay(1), tokensByDay(1));
    }

    // The handler's own errors carry {"detail": {"error": ...}}; mid-2025
    // releases turned each into 500 "Failed to fetch analytics".
    void activityErrors_data()
    {
        QTest::addColumn<SimOptions::Release>("release");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("fault"); // 0: a badly written date instead
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString paged = u"/user/daily/activity"_qs;
        const QString aggregated = u"/user/daily/activity/aggregated"_qs;
        const auto current = SimOptions::Release::current;
        const auto mid2025 = SimOptions::Release::mid2025;
        QTest::newRow("bad date") << current << paged << 0 << 400 << u"time data '2025-13-01'"_qs;
        QTest::newRow("bad date, aggregated") << current << aggregated << 0 << 400 << u"time data"_qs;
        // The older release wraps its own error: the real status appears only inside the text and
        // the answer itself is 500.
        QTest::newRow("bad date, mid-2025")
            << mid2025 << paged << 0 << 500 << u"Failed to fetch analytics: 400: time data"_qs;
        QTest::newRow("403") << current << paged << 403 << 403 << u"User=sim is not an admin"_qs;
        QTest::newRow("403, aggregated") << current << aggregated << 403 << 403 << u"User=sim"_qs;
        QTest::newRow("403, mid-2025")
            << mid2025 << paged << 403 << 500 << u"Failed to fetch analytics: 403: User=sim"_qs;
        QTest::newRow("500, mid-2025")
            << mid2025 << paged << 500 << 500 << u"Failed to fetch analytics: Internal Server Error"_qs;
    }
    void activityErrors()
    {
        QFETCH(SimOptions::Release, release);
        QFETCH(QString, path);
        QFETCH(int, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        ManualClock clock(T);
        Simulator simulator(quiet(release), &clock);
        QVERIFY(simulator.listen());
        if (fault != 0)
            simulator.failWith(path, fault);
        // With a fault set the date has to be valid, so that only the fault can cause the error.
        // Without one the month 13 does.
        const QString day = fault != 0 ? u"2025-12-06"_qs : u"2025-13-01"_qs;
        const Answer answer = get(simulator, path + u"?start_date="_qs + day + u"&end_date=2025-12-06"_qs);
        QCOMPARE(answer.status, status);
        const QString found = answer.object()[u"detail"][u"error"].toString();
        // Compares the beginning only, as the table gives shortened messages.
        QVERIFY2(found.startsWith(error), qPrintable(found));
    }

    void countCappedAtTenThousand()
    {
        ManualClock clock(T);
        Simulator simulator(SimOptions{}, &clock);
        QVERIFY(simulator.listen());
        // Two hours at two requests a second: more rows than the proxy counts.
        const QJsonObject envelope = get(simulator, spendQuery(T - 7200, T, 1, 1000)).object();
        QCOMPARE(envelope.value(u"total").toInt(), 10'000);
        QCOMPARE(envelope.value(u"total_is_capped"), QJsonValue(true));
        QCOMPARE(envelope.value(u"total_pages").toInt(), 10);
        // Page 12 begins after row 11,000, beyond the reported last page, and still has rows.
        // Someone who stops at total_pages would miss them.
        QVERIFY(get(simulator, spendQuery(T - 7200, T, 12, 1000)).rows().size() > 0);
    }

    void delayNeverBlocks()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        // The manual clock is never advanced in this test and the delayed answer still has to
        // arrive, so the delay must not depend on that clock.
        simulator.setDelay(u"/v1/models"_qs, 1.0);
        QList<QString> finished;
        QNetworkRequest slow(QUrl(simulator.baseURL() + u"/v1/models"_qs));
        slow.setRawHeader("Authorization", "Bearer " + defaultKey);
        QNetworkReply *slowReply = m_network.get(slow);
        // Notes the order in which the answers finish. The slow request is sent first, so the fast
        // one can only come first if it does not have to wait.
        connect(slowReply, &QNetworkReply::finished, this, [&] { finished << u"models"_qs; });
        QNetworkReply *fastReply =
            m_network.get(QNetworkRequest(QUrl(simulator.baseURL() + u"/health/liveliness"_qs)));
        connect(fastReply, &QNetworkReply::finished, this, [&] { finished << u"liveliness"_qs; });
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10'000);
        QCOMPARE(finished, (QList<QString>{u"liveliness"_qs, u"models"_qs}));
        QCOMPARE(slowReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(simulator.hitCount(u"/v1/models"_qs), 1);
        slowReply->deleteLater();
        fastReply->deleteLater();
    }

    void clockSkewShiftsStamps()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        simulator.addRequest(request(u"r1"_qs, T - 60, T - 30));
        // Set after the row was added, so the shift has to apply when a row is served and not only
        // when it is logged.
        simulator.setClockSkew(120);
        // The proxy's window and stamps are its own time, two minutes ahead.
        QVERIFY(get(simulator, spendQuery(T - 70, T - 50)).ids().isEmpty());
        // The row started at T - 60, which the proxy now calls T + 60. Its end, T - 30, becomes T
        // + 90, or 05:48:10.
        const QJsonArray rows = get(simulator, spendQuery(T + 50, T + 70)).rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0)[u"endTime"], QJsonValue(u"2025-12-06T05:48:10+00:00"_qs));
    }

    void requestLogRecordsWhatWasAsked()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        get(simulator, spendQuery(T - 300, T, 2, 100));
        QCOMPARE(simulator.hitCount(u"/spend/logs/ui"_qs), 1);
        const LoggedHttpRequest logged = simulator.requestLog().constLast();
        QCOMPARE(logged.method, QByteArray("GET"));
        // The log keeps the query in decoded form, so the blank is back: T - 300 is 05:41:40.
        QCOMPARE(logged.query.queryItemValue(u"start_date"_qs), u"2025-12-06 05:41:40"_qs);
        QCOMPARE(logged.query.queryItemValue(u"page"_qs), u"2"_qs);
        // Header names are looked up in lower case, although the request wrote "Authorization".
        QCOMPARE(logged.headers.value("authorization"), "Bearer " + defaultKey);
    }

    // Uses a bare socket to control exactly what goes into one connection and to see the raw
    // answers.
    void pipelinedRequestsOnOneConnection()
    {
        ManualClock clock(T);
        Simulator simulator(quiet(), &clock);
        QVERIFY(simulator.listen());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, simulator.port());
        QVERIFY(socket.waitForConnected(5000));
        // Both requests go out in one write, so the second may already be there while the first is
        // answered. Only the second asks to close, which also gives the test its end.
        socket.write("GET /health/liveliness HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /health/liveliness HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray received;
        // Each poll first collects what has arrived and then looks at the state, so the loop ends
        // once the other side has closed.
        QTRY_VERIFY_WITH_TIMEOUT(
            (received += socket.readAll(), socket.state() == QAbstractSocket::UnconnectedState), 10'000);
        // Picks up bytes that came between the last read and the close.
        received += socket.readAll();
        QCOMPARE(received.count("HTTP/1.1 200 OK"), 2);
        // The first answer keeps the connection open; the second has to announce something else.
        QCOMPARE(received.count("connection: keep-alive"), 1);
        QVERIFY(received.endsWith("\"I'm alive!\""));
    }

    void stampStyles_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<SimOptions::Release>("release");
        QTest::addColumn<QString>("text");
        // Three decimals are written as six, so .417 becomes .417000, while a whole second on a
        // current release has no fraction at all.
        QTest::newRow("current, milliseconds")
            << T + 0.417 << SimOptions::Release::current << u"2025-12-06T05:46:40.417000+00:00"_qs;
        QTest::newRow("current, whole second")
            << T << SimOptions::Release::current << u"2025-12-06T05:46:40+00:00"_qs;
        QTest::newRow("mid-2025") << T + 0.25 << SimOptions::Release::mid2025
                                  << u"2025-12-06T05:46:40.250000Z"_qs;
        // Midnight on 29 February checks the calendar arithmetic on a day that only leap years
        // have.
        QTest::newRow("leap day") << 1'709'164'800.0 << SimOptions::Release::current
                                  << u"2024-02-29T00:00:00+00:00"_qs;
    }
    void stampStyles()
    {
        QFETCH(double, at);
        QFETCH(SimOptions::Release, release);
        QFETCH(QString, text);
        // Calls the formatter directly, so a failure here points to the stamp itself and not to
        // how rows are built.
        QCOMPARE(ProxyTime::stamp(at, release), text);
    }

    void simHomeGivesAReadyConfig()
    {
        SimHome home(quiet());
        QCOMPARE(home.config().baseURL(), std::optional(home.simulator().baseURL()));
        QCOMPARE(home.config().apiKey(), std::optional(home.simulator().key()));
        // Goes through the key stored in the config, so it shows that the stored value really
        // opens the simulator and is not merely equal to it.
        const Answer answer = get(home.simulator(), u"/v1/models"_qs, home.config().apiKey()->toUtf8());
        QCOMPARE(answer.status, 200);
    }

    // Covers what the other tests bypass: the command line, the line printed at the start and a
    // clean exit.
    void runsAsAProcess()
    {
        QProcess process;
        // Port 0 lets the system choose a free port, so parallel runs do not collide; the printed
        // line is then the only way to learn which one it is.
        process.start(QStringLiteral(VELVORA_SIM_PATH),
                      {u"--port"_qs, u"0"_qs, u"--rate"_qs, u"1"_qs, u"--seed"_qs, u"3"_qs, u"--key"_qs,
                       u"sk-process"_qs, u"--release"_qs, u"mid2025"_qs, u"--history-days"_qs, u"2"_qs});
        QVERIFY(process.waitForStarted(5000));
        // Waits for a whole line, since output can arrive in pieces and half an address would not
        // match.
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10'000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const QRegularExpressionMatch match =
            QRegularExpression(u"^velvora-sim listening on http://127\\.0\\.0\\.1:(\\d+)$"_qs).match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QString base = u"http://127.0.0.1:"_qs + match.captured(1);

        QNetworkRequest models(QUrl(base + u"/v1/models"_qs));
        // The key given on the command line, not the default one, so a 200 shows that the option
        // was taken.
        models.setRawHeader("Authorization", "Bearer sk-process");
        QNetworkReply *reply = m_network.get(models);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10'000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll())[u"object"], QJsonValue(u"list"_qs));
        reply->deleteLater();

        process.terminate();
        QVERIFY(process.waitForFinished(10'000));
        // On Unix a process killed by the signal itself would count as crashed, so the simulator
        // has to handle the request to stop and leave with code 0.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

// Starts an application object without a GUI, which is enough for the event loop and the network.
// The moc output is included below because the Q_OBJECT class is defined in a source file, not in
// a header.
QTEST_GUILESS_MAIN(SimulatorTest)
#include "tst_simulator.moc"
