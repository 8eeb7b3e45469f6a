// SPDX-License-Identifier: MIT
#include "history/activitymerge.h"
#include "history/activityrules.h"
#include "history/daykey.h"
#include "history/historycodec.h"

#include <QTest>

#include <limits>

namespace {

// Tests the way daily activity reports from a proxy reach the stored history. ActivityPage::parse
// reads one page of JSON, ActivityMerge sums the pages of a walk and holds back days that may be
// incomplete, and ActivityRules writes the outcome into a DayMap. Other tests cover when a walk
// stops, when a report lower than the stored figures is believed, and which days are fetched
// again. The helpers build pages and reduce results to tokens per day, and a fixed today keeps the
// day keys independent of the clock.
ActivityPage page(const QList<std::pair<QString, double>> &tokensByDay, std::optional<bool> hasMore = true,
                  std::optional<int> totalPages = std::nullopt)
{
    ActivityPage result;
    // One number per day is enough for a test, the rest is derived: 100 tokens give 10 completion
    // tokens, 0.1 spend and one request.
    for (const auto &[day, tokens] : tokensByDay)
        result.results.append({day, {tokens, tokens / 10, tokens / 1000, 1}});
    result.hasMore = hasMore;
    result.totalPages = totalPages;
    return result;
}

// Returns a sorted map, so comparisons do not depend on the order of the days. If a day occurred
// twice, its last entry would win.
QMap<QString, double> tokensOf(const DatedFigures &days)
{
    QMap<QString, double> tokens;
    for (const auto &[day, figures] : days)
        tokens.insert(day, figures.tokens);
    return tokens;
}

using TokenMap = QMap<QString, double>;
// This is midnight UTC at the start of the day; the tests step back from it in whole days of 86400
// seconds.
constexpr Instant today = 1'764'979'200; // 2025-12-06
const QString todayKey = u"2025-12-06"_qs;
const QString yesterday = u"2025-12-05"_qs;

} // namespace

// Lets these types be columns of a test table. The macro takes a single argument, so a type with a
// comma in it, such as QMap<QString, double>, needs an alias like TokenMap.
Q_DECLARE_METATYPE(ActivityPage)
Q_DECLARE_METATYPE(DayRec)

Q_DECLARE_METATYPE(TokenMap)
Q_DECLARE_METATYPE(std::optional<DayFigures>)

class ActivityRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesPagesLeniently();
    void pageCount_data();
    void pageCount();
    void mergeSumsDaysOverPages();
    void absurdReportsLeaveTheHistoryWritable();
    void hostileEntriesAreLeftOut_data();
    void hostileEntriesAreLeftOut();
    void mergeHoldsBackCutDays_data();
    void mergeHoldsBackCutDays();
    void walkSteps_data();
    void walkSteps();
    void countChangedBetweenPagesIsDrift_data();
    void countChangedBetweenPagesIsDrift();
    void todayIsOverwrittenPastDaysOnlyGrow();
    void dayReports_data();
    void dayReports();
    void lowerReportsNeedTwoMatchingReadsInARow_data();
    void lowerReportsNeedTwoMatchingReadsInARow();
    void backfillPlan_data();
    void backfillPlan();
    void verificationTakesTwoDaysAtATime();
};

void ActivityRulesTest::parsesPagesLeniently()
{
    // Numbers written as text are accepted (12 tokens, 3 pages). The entry whose date is a number
    // is dropped, metrics of the wrong type count as zeros, and a has_more that is no boolean is
    // treated as absent.
    const auto parsed = ActivityPage::parse(
        R"({"results":[{"date":"2025-12-06","metrics":{"total_tokens":"12","completion_tokens":3,"spend":0.5,"api_requests":2}},)"
        R"({"date":7},{"date":"2025-12-05","metrics":[]}],"metadata":{"has_more":"yes","total_pages":"3"}})");
    QVERIFY(parsed);
    QCOMPARE(parsed->results.size(), 2);
    QCOMPARE(parsed->results[0].second, (DayFigures{12, 3, 0.5, 2}));
    QCOMPARE(parsed->results[1].second, DayFigures());
    QCOMPARE(parsed->hasMore, std::nullopt);
    QCOMPARE(parsed->totalPages, std::optional(3));
    // The outer shape is strict: the root must be an object and results an array of objects. A
    // single entry that is no object refuses the whole page, unlike an entry with a bad date.
    QVERIFY(!ActivityPage::parse("[]"));
    QVERIFY(!ActivityPage::parse(R"({"results":{}})"));
    QVERIFY(!ActivityPage::parse(R"({"results":[1]})"));
    QVERIFY(!ActivityPage::parse("<html>"));
}

void ActivityRulesTest::pageCount_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("count");
    // Zero stands for no usable count, whether the value is absent, negative or not finite. A
    // fraction is cut, 2.9 to 2, and 1e9 is capped at 10000.
    QTest::newRow("number") << QJsonValue(120) << 120;
    QTest::newRow("text") << QJsonValue(u"3"_qs) << 3;
    QTest::newRow("fraction") << QJsonValue(2.9) << 2;
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0;
    QTest::newRow("zero") << QJsonValue(0) << 0;
    QTest::newRow("negative") << QJsonValue(-1) << 0;
    QTest::newRow("not finite text") << QJsonValue(u"inf"_qs) << 0;
    QTest::newRow("huge") << QJsonValue(1e9) << 10000;
}

void ActivityRulesTest::pageCount()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, count);
    QCOMPARE(ActivityPage::pageCount(value), count);
}

void ActivityRulesTest::mergeSumsDaysOverPages()
{
    ActivityMerge merge;
    merge.addPage(page({{todayKey, 100}, {yesterday, 10}}));
    merge.addPage(page({{yesterday, 20}}));
    merge.addPage(page({{yesterday, 30}, {u"2025-12-04"_qs, 5}}, false));
    // The argument says that the walk reached its end, so the oldest day is kept too. Yesterday is
    // spread over three pages: 10 + 20 + 30 = 60 tokens, and one request from each makes 3.
    const DatedFigures days = merge.days(true);
    QCOMPARE(tokensOf(days), (TokenMap{{todayKey, 100}, {yesterday, 60}, {u"2025-12-04"_qs, 5}}));
    QCOMPARE(days[1].second.requests, 3.0);
    // The result lists the newest day first, which the index 1 for yesterday above relies on as
    // well.
    QCOMPARE(days[0].first, todayKey);
}

// Found by the daily-activity fuzz target: the parts of a day, each finite,
// summed to infinity, and from then on every save of the history failed.
// Figures no day can have are now left out of the page, the day's other
// parts kept.
void ActivityRulesTest::absurdReportsLeaveTheHistoryWritable()
{
    // Two entries for the same day: the first must be dropped by the parser, the second kept.
    // Added together, two values of 1e308 exceed the largest double, about 1.8e308, and become
    // infinity.
    const QByteArray body =
        R"({"results":[{"date":"2025-12-05","metrics":{"total_tokens":1e308,"spend":1e308}},
                                           {"date":"2025-12-05","metrics":{"total_tokens":7000,"spend":3}}]})";
    const std::optional<ActivityPage> part = ActivityPage::parse(body);
    QVERIFY(part);
    ActivityMerge merge;
    merge.addPage(*part);
    merge.addPage(*part);
    DayMap days{{yesterday, DayRec(5000, 100, 2, 10)}};
    ActivityRules::applyResults(days, merge.days(true), todayKey);
    // The page was added twice, so 7000 tokens and 3 spend become 14000 and 6. Both exceed the
    // stored 5000 and 2, so the past day takes them.
    QCOMPARE(days.value(yesterday).tokens, 14000.0);
    QCOMPARE(days.value(yesterday).spend, 6.0);
    // encode() returns a variant, and holding a QByteArray means that the history could be
    // written.
    QVERIFY(std::holds_alternative<QByteArray>(HistoryCodec::encode(days)));
}

void ActivityRulesTest::hostileEntriesAreLeftOut_data()
{
    // The date is a piece of JSON with its own quotes, because it is pasted into the body as it
    // stands.
    QTest::addColumn<QByteArray>("date"); // as JSON
    QTest::addColumn<QByteArray>("metrics");
    QTest::addColumn<bool>("kept");
    const QByteArray plain = R"({"total_tokens":5000,"completion_tokens":100,"spend":1.5,"api_requests":20})";
    QTest::newRow("a day") << QByteArray(R"("2025-12-05")") << plain << true;
    QTest::newRow("the first day kept") << QByteArray(R"("2000-01-01")") << plain << true;
    // The text itself contains a closing parenthesis followed by a quote, which would end a plain
    // raw string; the x delimiter prevents that.
    QTest::newRow("a formula") << QByteArray(R"x("=HYPERLINK(\"http://x\",\"y\")")x") << plain << false;
    QTest::newRow("a sum") << QByteArray(R"("+1+1")") << plain << false;
    QTest::newRow("a cell") << QByteArray(R"("@A1")") << plain << false;
    QTest::newRow("markup") << QByteArray(R"("<script>alert(1)</script>")") << plain << false;
    QTest::newRow("a path") << QByteArray(R"("../../etc")") << plain << false;
    // Shape alone is not enough: this has the digits and dashes of a day key but names no day of
    // the calendar.
    QTest::newRow("no such day") << QByteArray(R"("9999-99-99")") << plain << false;
    QTest::newRow("before 2000") << QByteArray(R"("1999-12-31")") << plain << false;
    QTest::newRow("after 2099") << QByteArray(R"("2100-01-01")") << plain << false;
    QTest::newRow("a time too") << QByteArray(R"("2025-12-05T00:00:00")") << plain << false;
    QTest::newRow("1e308 tokens") << QByteArray(R"("2025-12-05")") << QByteArray(R"({"total_tokens":1e308})")
                                  << false;
    QTest::newRow("1e308 dollars") << QByteArray(R"("2025-12-05")") << QByteArray(R"({"spend":1e308})")
                                   << false;
    // One impossible figure drops the whole entry, although its spend of 1 would be acceptable by
    // itself.
    QTest::newRow("negative tokens") << QByteArray(R"("2025-12-05")")
                                     << QByteArray(R"({"total_tokens":-5,"spend":1})") << false;
    QTest::newRow("negative spend") << QByteArray(R"("2025-12-05")") << QByteArray(R"({"spend":-0.5})")
                                    << false;
    // Text that is not a finite number is read as if the figure were absent, so the day stays,
    // with zero tokens and its spend.
    QTest::newRow("NaN as text, read as nothing")
        << QByteArray(R"("2025-12-05")") << QByteArray(R"({"total_tokens":"NaN","spend":1})") << true;
}

// Whatever the proxy (or something posing as it) sends as a day's "date" and
// figures, only real days with figures a day can hold reach the history.
void ActivityRulesTest::hostileEntriesAreLeftOut()
{
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, metrics);
    QFETCH(bool, kept);
    // The good entry for 2025-12-04 follows the one under test. It must survive in every row,
    // which shows that a bad entry takes only itself out: one result remains instead of two.
    const QByteArray body = R"({"results":[{"date":)" + date + R"(,"metrics":)" + metrics +
                            R"(},{"date":"2025-12-04","metrics":{"total_tokens":7}}]})";
    const std::optional<ActivityPage> page = ActivityPage::parse(body);
    QVERIFY(page);
    QCOMPARE(page->results.size(), kept ? 2 : 1);
    QCOMPARE(page->results.last().first, u"2025-12-04"_qs);
    DayMap days;
    ActivityRules::applyResults(days, page->results, todayKey);
    // Checks the history itself and not just the parsed page, so a bad day or figure would be
    // noticed even if it came in while the results were applied.
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        QVERIFY2(DayKey::isHistoryDay(it.key()), qPrintable(it.key()));
        QVERIFY(std::isfinite(it->tokens) && it->tokens >= 0 && std::isfinite(it->spend) && it->spend >= 0);
    }
    QVERIFY(std::holds_alternative<QByteArray>(HistoryCodec::encode(days)));
}

void ActivityRulesTest::mergeHoldsBackCutDays_data()
{
    QTest::addColumn<QList<int>>("pages"); // 1: page read (as below), 0: page failed
    QTest::addColumn<bool>("complete");
    QTest::addColumn<TokenMap>("applied");
    // Page i holds the day 2025-12-0(7-i) and the start of the day after it.
    QTest::newRow("whole walk") << QList<int>{1, 1, 1} << true
                                << TokenMap{{u"2025-12-06"_qs, 1},
                                            {u"2025-12-05"_qs, 2},
                                            {u"2025-12-04"_qs, 2},
                                            {u"2025-12-03"_qs, 1}};
    // The last page read holds the start of 2025-12-03, and the rest of that day may be on a page
    // that was not read. The day is held back, because a partial sum would look like a real
    // figure.
    QTest::newRow("cut after the last page read")
        << QList<int>{1, 1, 1} << false
        << TokenMap{{u"2025-12-06"_qs, 1}, {u"2025-12-05"_qs, 2}, {u"2025-12-04"_qs, 2}};
    // The day 2025-12-05 may continue on the failed page and 2025-12-04 may begin there, so both
    // are held back. The days 2025-12-06 and 2025-12-03 do not touch the gap and are applied.
    QTest::newRow("failed middle page")
        << QList<int>{1, 0, 1} << true << TokenMap{{u"2025-12-06"_qs, 1}, {u"2025-12-03"_qs, 1}};
}

void ActivityRulesTest::mergeHoldsBackCutDays()
{
    QFETCH(QList<int>, pages);
    QFETCH(bool, complete);
    QFETCH(TokenMap, applied);
    ActivityMerge merge;
    for (int i = 0; i < pages.size(); ++i) {
        if (pages[i] == 0) {
            merge.addFailedPage();
            continue;
        }
        // Neighbouring pages share a day: page 0 holds the 6th and the 5th, page 1 the 5th and the
        // 4th. A shared day therefore sums to 2 when both pages were read.
        const QString day = DayKey::dayKey(today - i * 86400.0);
        const QString next = DayKey::dayKey(today - (i + 1) * 86400.0);
        merge.addPage(page({{day, 1}, {next, 1}}));
    }
    QCOMPARE(tokensOf(merge.days(complete)), applied);
}

void ActivityRulesTest::walkSteps_data()
{
    QTest::addColumn<ActivityPage>("last");
    QTest::addColumn<int>("pageNumber");
    QTest::addColumn<int>("step");
    // The steps are stored as int because no metatype is declared here for the enum.
    const auto next = int(ActivityMerge::Step::next);
    const auto complete = int(ActivityMerge::Step::endComplete);
    const auto cut = int(ActivityMerge::Step::endCut);
    QTest::newRow("has_more true") << page({{todayKey, 1}}, true) << 1 << next;
    QTest::newRow("has_more false") << page({{todayKey, 1}}, false, 120) << 5 << complete;
    // A page without results ends the walk as complete, even though has_more and total_pages both
    // promise more.
    QTest::newRow("empty results") << page({}, true, 120) << 5 << complete;
    // Page 40 is the cap that walkSteps passes in. The proxy still has more, so the walk ends as
    // cut and not as complete.
    QTest::newRow("page cap") << page({{todayKey, 1}}, true, 120) << 40 << cut;
    // The two signs contradict each other, so the walk stops but counts as cut. In the next row
    // has_more is absent and the same count ends it as complete.
    QTest::newRow("total_pages reached, proxy says more") << page({{todayKey, 1}}, true, 3) << 3 << cut;
    QTest::newRow("total_pages reached, no has_more")
        << page({{todayKey, 1}}, std::nullopt, 3) << 3 << complete;
    QTest::newRow("total_pages ahead, no has_more") << page({{todayKey, 1}}, std::nullopt, 3) << 2 << next;
    QTest::newRow("nothing says more") << page({{todayKey, 1}}, std::nullopt) << 1 << complete;
}

void ActivityRulesTest::walkSteps()
{
    QFETCH(ActivityPage, last);
    QFETCH(int, pageNumber);
    QFETCH(int, step);
    ActivityMerge merge;
    merge.addPage(last);
    // Just one page is added whatever the page number says, so the step must follow from that
    // page, the number and the cap.
    QCOMPARE(int(merge.stepAfter(pageNumber, 40)), step);
}

void ActivityRulesTest::countChangedBetweenPagesIsDrift_data()
{
    QTest::addColumn<QList<int>>("counts"); // total_pages of each page; 0: absent, -1: the page failed
    QTest::addColumn<QList<int>>("sizes");  // results on each page
    QTest::addColumn<bool>("drifted");
    QTest::newRow("steady") << QList<int>{3, 3, 3} << QList<int>{2, 2, 2} << false;
    QTest::newRow("one page") << QList<int>{1} << QList<int>{2} << false;
    QTest::newRow("grew") << QList<int>{3, 4, 4, 4} << QList<int>{2, 2, 2, 2} << true;
    QTest::newRow("shrank") << QList<int>{3, 2} << QList<int>{2, 2} << true;
    QTest::newRow("no counts") << QList<int>{0, 0, 0} << QList<int>{2, 2, 2} << false;
    // The first page gives no count to compare with, so the 3 that appears later is not a change.
    QTest::newRow("a count after a page without") << QList<int>{0, 3, 3} << QList<int>{2, 2, 2} << false;
    // A failed page brings no count of its own; the 3 before it and the 3 after it agree.
    QTest::newRow("a failed page between equal counts")
        << QList<int>{3, -1, 3} << QList<int>{2, 0, 2} << false;
    // Page 2 of 3 came back empty, so the list became shorter during the walk even though the
    // count stayed the same. In the next row the empty page is the last one counted, which is no
    // drift.
    QTest::newRow("ran out before the count") << QList<int>{3, 3} << QList<int>{2, 0} << true;
    QTest::newRow("empty last page as counted") << QList<int>{2, 2} << QList<int>{2, 0} << false;
}

void ActivityRulesTest::countChangedBetweenPagesIsDrift()
{
    QFETCH(QList<int>, counts);
    QFETCH(QList<int>, sizes);
    QFETCH(bool, drifted);
    ActivityMerge merge;
    for (qsizetype i = 0; i < counts.size(); ++i) {
        if (counts[i] < 0) {
            merge.addFailedPage();
            continue;
        }
        QList<std::pair<QString, double>> results;
        for (int r = 0; r < sizes[i]; ++r)
            results.append({DayKey::dayKey(today - double(i) * 86400.0), 1});
        merge.addPage(page(results, true, counts[i] > 0 ? std::optional(counts[i]) : std::nullopt));
    }
    QCOMPARE(merge.drifted(), drifted);
}

void ActivityRulesTest::todayIsOverwrittenPastDaysOnlyGrow()
{
    DayRec stored(5000, 500, 5, 50);
    stored.models = {{u"m"_qs, 1, 2}};
    stored.creditedWatermark = u"w"_qs;
    // Both days begin with the same record and get the same report, so the differences checked
    // below come from the date alone.
    DayMap days{{todayKey, stored}, {yesterday, stored}};
    const DatedFigures results{
        {todayKey, {100, 600, 1, 1}}, {yesterday, {100, 600, 1, 1}}, {u"2025-12-01"_qs, {1, 1, 1, 1}}};
    // Three days are written: today, yesterday and a day that had no record before.
    QCOMPARE(ActivityRules::applyResults(days, results, todayKey), 3);
    QCOMPARE(days[todayKey].tokens, 100.0);
    QCOMPARE(days[todayKey].completion, 600.0);
    QCOMPARE(days[todayKey].models, stored.models);
    QCOMPARE(days[yesterday].tokens, 5000.0);
    // A past day grows figure by figure: tokens stay at 5000 because 100 is lower, while
    // completion rises from 500 to 600 from the same report. Today takes both reported values.
    QCOMPARE(days[yesterday].completion, 600.0);
    QCOMPARE(days[yesterday].creditedWatermark, stored.creditedWatermark);
    QCOMPARE(days[u"2025-12-01"_qs], DayRec(1, 1, 1, 1));
}

void ActivityRulesTest::dayReports_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<DayRec>("stored"); // tokens -1: no record
    QTest::addColumn<std::optional<DayFigures>>("reported");
    QTest::addColumn<bool>("verification");
    QTest::addColumn<int>("writes");
    QTest::addColumn<double>("tokensAfter"); // -1: no record
    const DayRec busy(5000, 500, 5, 50);
    // The report still counts as zero with 3 requests in it; tokens, completion and spend decide.
    const std::optional<DayFigures> zero = DayFigures{0, 0, 0, 3};
    QTest::newRow("today drops to zero at once") << todayKey << busy << zero << false << 1 << 0.0;
    QTest::newRow("gap fill never zeroes a past day") << yesterday << busy << zero << false << 0 << 5000.0;
    // A single verification read is only remembered. A second read that agrees is needed before
    // the day is lowered, as lowerReportsNeedTwoMatchingReadsInARow shows.
    QTest::newRow("first zero vote only counts") << yesterday << busy << zero << true << 0 << 5000.0;
    QTest::newRow("lower report of a gap fill is never written")
        << yesterday << busy << std::optional(DayFigures{10, 1, 1, 1}) << false << 0 << 5000.0;
    QTest::newRow("first lower verification only counts")
        << yesterday << busy << std::optional(DayFigures{10, 1, 1, 1}) << true << 0 << 5000.0;
    QTest::newRow("higher report is written at once")
        << yesterday << busy << std::optional(DayFigures{6000, 600, 6, 1}) << false << 1 << 6000.0;
    // One lower figure makes the whole report a lower one: spend 4 is below 5, so the 6000 tokens
    // are not taken either. This differs from applyResults, which raises each figure separately.
    QTest::newRow("more tokens, less spend: a lower report")
        << yesterday << busy << std::optional(DayFigures{6000, 600, 4, 1}) << true << 0 << 5000.0;
    QTest::newRow("today is taken lower at once")
        << todayKey << busy << std::optional(DayFigures{10, 1, 1, 1}) << false << 1 << 10.0;
    // A day stored with zero tokens takes the report at once, although its spend of 0.1 is below
    // the stored 0.5.
    QTest::newRow("an empty day takes the report")
        << yesterday << DayRec(0, 0, 0.5, 3) << std::optional(DayFigures{10, 1, 0.1, 1}) << false << 1
        << 10.0;
    QTest::newRow("same figures, other requests")
        << yesterday << busy << std::optional(DayFigures{5000, 500, 5, 51}) << false << 1 << 5000.0;
    QTest::newRow("same figures") << yesterday << busy << std::optional(DayFigures{5000, 500, 5, 50}) << true
                                  << 0 << 5000.0;
    // A day that the proxy does not know gets an empty record, so it is no longer missing from the
    // history. A day that already has a record keeps it, as the next row shows.
    QTest::newRow("not reported, no record")
        << yesterday << DayRec(-1, 0, 0, 0) << std::optional<DayFigures>() << false << 1 << 0.0;
    QTest::newRow("not reported, a record")
        << yesterday << busy << std::optional<DayFigures>() << true << 0 << 5000.0;
}

void ActivityRulesTest::dayReports()
{
    QFETCH(QString, day);
    QFETCH(DayRec, stored);
    QFETCH(std::optional<DayFigures>, reported);
    QFETCH(bool, verification);
    QFETCH(int, writes);
    QFETCH(double, tokensAfter);
    DayMap days;
    if (stored.tokens >= 0)
        days.insert(day, stored);
    // Holds the lower reports that wait for confirmation. It starts empty, so each row shows the
    // effect of a first report.
    QHash<QString, DayFigures> lower;
    QCOMPARE(ActivityRules::applyDayReport(days, lower, day, reported, verification, todayKey), writes);
    QVERIFY(days.contains(day));
    QCOMPARE(days[day].tokens, tokensAfter);
}

void ActivityRulesTest::lowerReportsNeedTwoMatchingReadsInARow_data()
{
    // Verification reads of yesterday, stored as 5000 tokens, one after the other;
    // each report is {tokens, tokens / 10, tokens / 1000}.
    QTest::addColumn<QList<double>>("reports");
    QTest::addColumn<QList<double>>("tokensAfter");
    QTest::newRow("zero twice") << QList<double>{0, 0} << QList<double>{5000, 0};
    QTest::newRow("lower twice") << QList<double>{3000, 3000} << QList<double>{5000, 3000};
    // The 2000 does not confirm the 3000 but takes its place as the report to be confirmed; the
    // second 2000 then matches and is written.
    QTest::newRow("two lower reports that differ")
        << QList<double>{3000, 2000, 2000} << QList<double>{5000, 5000, 2000};
    // Reading the stored 5000 again clears the waiting 3000, so two further reads are needed and
    // only the fourth one lowers the day.
    QTest::newRow("the stored figures in between start again")
        << QList<double>{3000, 5000, 3000, 3000} << QList<double>{5000, 5000, 5000, 3000};
    // The 6000 is written at once and also clears the waiting 3000, so the count of matching reads
    // starts again.
    QTest::newRow("a higher report in between")
        << QList<double>{3000, 6000, 3000, 3000} << QList<double>{5000, 6000, 6000, 3000};
    QTest::newRow("zero, then lower") << QList<double>{0, 3000, 0} << QList<double>{5000, 5000, 5000};
}

// A drifting page walk of an older version stored a day too high; a single
// low read may be a proxy that lost rows for a moment. Two that agree are
// believed, in either direction.
void ActivityRulesTest::lowerReportsNeedTwoMatchingReadsInARow()
{
    QFETCH(QList<double>, reports);
    QFETCH(QList<double>, tokensAfter);
    DayRec stored(5000, 500, 5, 50);
    stored.bySource = SourceMap{{u"cli"_qs, {1, 1}}};
    stored.reportModels = SourceMap{{u"m"_qs, {5000, 5}}};
    DayMap days{{yesterday, stored}};
    // Must outlive the loop: it carries a lower report from one read to the next, and with a new
    // map for each call no report could be confirmed.
    QHash<QString, DayFigures> lower;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const double tokens = reports[i];
        ActivityRules::applyDayReport(days, lower, yesterday,
                                      DayFigures{tokens, tokens / 10, tokens / 1000, 7}, true, todayKey);
        QCOMPARE(days[yesterday].tokens, tokensAfter[i]);
    }
    const DayRec after = days[yesterday];
    // The row "zero, then lower" ends with the stored record unchanged, so there is nothing
    // derived from a report to compare.
    if (after.tokens != stored.tokens) {
        QCOMPARE(after.completion, after.tokens / 10);
        QCOMPARE(after.spend, after.tokens / 1000);
        QCOMPARE(after.requests, 7.0);
    }
    // The live credits and the split of a day the proxy holds as empty go; those of a lower day stay.
    QCOMPARE(after.bySource.has_value(), after.tokens != 0);
    QCOMPARE(after.reportModels.has_value(), after.tokens != 0);
    // A report that was written must not go on waiting; one that is still waiting has to differ
    // from the stored tokens.
    QVERIFY(lower.isEmpty() || lower.value(yesterday).tokens != after.tokens);
}

void ActivityRulesTest::backfillPlan_data()
{
    QTest::addColumn<QList<int>>("presentDaysAgo");
    QTest::addColumn<int>("gapCount");
    QTest::addColumn<QString>("firstGap");
    QTest::newRow("empty history") << QList<int>{} << 0 << QString();
    QTest::newRow("only today") << QList<int>{0} << 0 << QString();
    // The days from 72 days ago to yesterday are missing, but one plan takes at most 30 of them,
    // the oldest first. The record from 200 days ago does not extend the reach.
    QTest::newRow("first day 200 days ago: 72 days back at most")
        << QList<int>{200, 0} << 30 << DayKey::dayKey(today - 72 * 86400.0);
    QTest::newRow("one gap") << QList<int>{3, 1, 0} << 1 << DayKey::dayKey(today - 2 * 86400.0);
    // Today has no record here, yet it is not a gap; gaps lie between the first day and yesterday.
    QTest::newRow("no gap") << QList<int>{2, 1} << 0 << QString();
}

void ActivityRulesTest::backfillPlan()
{
    QFETCH(QList<int>, presentDaysAgo);
    QFETCH(int, gapCount);
    QFETCH(QString, firstGap);
    DayMap days;
    for (int ago : presentDaysAgo)
        days.insert(DayKey::dayKey(today - ago * 86400.0), DayRec(1, 0, 0, 1));
    QList<Instant> cursor;
    const auto plan = ActivityRules::planBackfill(days, today, ActivityRules::firstDay(days), cursor);
    QCOMPARE(plan.gaps.size(), gapCount);
    // value(0) gives an empty string for an empty list, which matches the rows without a gap.
    QCOMPARE(plan.gaps.value(0), firstGap);
    // Filling gaps comes first: while days are missing, none are proposed for verification.
    if (gapCount > 0)
        QVERIFY(plan.verify.isEmpty());
}

void ActivityRulesTest::verificationTakesTwoDaysAtATime()
{
    // The key x is no day; it must neither become the first day nor turn up in a plan.
    DayMap days{{u"x"_qs, DayRec()}};
    for (int ago = 0; ago <= 3; ++ago)
        days.insert(DayKey::dayKey(today - ago * 86400.0), DayRec(1, 0, 0, 1));
    // The same cursor goes through all three calls and remembers which days are still to be
    // verified.
    QList<Instant> cursor;
    const QStringList order{DayKey::dayKey(today - 3 * 86400.0), DayKey::dayKey(today - 2 * 86400.0),
                            DayKey::dayKey(today - 86400.0)};
    // Today is left out and the oldest day comes first. Three days in steps of two give two, then
    // one, and the third call starts over with the first two.
    QCOMPARE(ActivityRules::planBackfill(days, today, ActivityRules::firstDay(days), cursor).verify,
             order.mid(0, 2));
    QCOMPARE(ActivityRules::planBackfill(days, today, ActivityRules::firstDay(days), cursor).verify,
             order.mid(2));
    QCOMPARE(ActivityRules::planBackfill(days, today, ActivityRules::firstDay(days), cursor).verify,
             order.mid(0, 2));
}

QTEST_GUILESS_MAIN(ActivityRulesTest)
#include "tst_activityrules.moc"
