// SPDX-License-Identifier: MIT
#include "history/coverage.h"
#include "history/daykey.h"

#include <QTest>

#include <limits>

namespace {

// Checks when Coverage::note() gives a note: when the credits of a recent, successful read today
// exceed the daily report by a clear margin. Each row describes the report, the credits and the
// read, and rule() builds a history from them and checks whether the note is there. A second test
// checks how Coverage::creditsOf() adds up a day's sources. The fixed moment here sets both day
// keys, so no row depends on the real clock.
constexpr Instant now = 1'765'000'000; // 2025-12-06 05:46:40 UTC
const QString today = DayKey::dayKey(now);
const QString yesterday = DayKey::dayKey(now - DayKey::secondsPerDay);

// Figures as the daily report gives them and as the live credits add up.
struct Figures
{
    double tokens = 0;
    double spend = 0;
};

} // namespace

Q_DECLARE_METATYPE(Figures)

class CoverageTest : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void creditsAddUpTheSources();
};

void CoverageTest::rule_data()
{
    QTest::addColumn<std::optional<Figures>>("reported"); // today's record; none: the proxy had nothing
    QTest::addColumn<Figures>("credited");
    QTest::addColumn<QString>("readDay");
    QTest::addColumn<double>("readAgo"); // negative: never read
    QTest::addColumn<bool>("readFailed");
    QTest::addColumn<bool>("noted");

    // Wraps the figures in the optional type of the column, since QtTest does not accept a row
    // value of another type.
    const auto report = [](double tokens, double spend) { return std::optional(Figures{tokens, spend}); };
    QTest::newRow("a team's traffic on top of the user's")
        << report(100'000, 0.20) << Figures{500'000, 1.00} << today << 60.0 << false << true;
    // A missing record counts as zero, so the 5,000 credited tokens are all in excess.
    QTest::newRow("the user idle, the team busy")
        << std::optional<Figures>() << Figures{5'000, 0.05} << today << 60.0 << false << true;
    QTest::newRow("the same traffic")
        << report(100'000, 0.20) << Figures{100'000, 0.20} << today << 60.0 << false << false;
    QTest::newRow("the report ahead: Velvora started mid-day")
        << report(900'000, 9.00) << Figures{100'000, 1.00} << today << 60.0 << false << false;
    // The 4,000 extra tokens are past the fixed margin of 1,000 but only 4% over, and the spend is
    // 4.5% over. A figure has to pass both its percentage and its fixed margin.
    QTest::newRow("within 5%") << report(100'000, 0.20) << Figures{104'000, 0.209} << today << 60.0 << false
                               << false;
    // 900 tokens over is 9%, yet below the fixed margin. The next row, 1,100 over, passes both.
    QTest::newRow("tokens past 5% by fewer than 1,000")
        << report(10'000, 0.20) << Figures{10'900, 0.20} << today << 60.0 << false << false;
    QTest::newRow("tokens past 5% and by more than 1,000")
        << report(10'000, 0.20) << Figures{11'100, 0.20} << today << 60.0 << false << true;
    QTest::newRow("spend past 5% by less than a cent")
        << report(100'000, 0.10) << Figures{100'000, 0.109} << today << 60.0 << false << false;
    // One figure is enough: the tokens are equal, but the spend is 20% and two cents over.
    QTest::newRow("spend alone past 5% and a cent")
        << report(100'000, 0.10) << Figures{100'000, 0.12} << today << 60.0 << false << true;
    QTest::newRow("a report read nearly ten minutes ago")
        << report(100'000, 0.20) << Figures{500'000, 1.00} << today << 599.0 << false << true;
    // The age limit is exclusive: 599 seconds still gives a note, 600 does not.
    QTest::newRow("a report read ten minutes ago")
        << report(100'000, 0.20) << Figures{500'000, 1.00} << today << 600.0 << false << false;
    QTest::newRow("never read") << report(100'000, 0.20) << Figures{500'000, 1.00} << today << -1.0 << false
                                << false;
    QTest::newRow("the last read failed")
        << report(100'000, 0.20) << Figures{500'000, 1.00} << today << 60.0 << true << false;
    QTest::newRow("credits of yesterday's read")
        << report(100'000, 0.20) << Figures{500'000, 1.00} << yesterday << 60.0 << false << false;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("credits that are not numbers")
        << report(100'000, 0.20) << Figures{nan, nan} << today << 60.0 << false << false;
    QTest::newRow("a report that is not a number counts as nothing")
        << report(nan, nan) << Figures{5'000, 0.05} << today << 60.0 << false << true;
}

void CoverageTest::rule()
{
    QFETCH(std::optional<Figures>, reported);
    QFETCH(Figures, credited);
    QFETCH(QString, readDay);
    QFETCH(double, readAgo);
    QFETCH(bool, readFailed);
    QFETCH(bool, noted);
    DayMap days;
    days.insert(yesterday, DayRec(1e9, 0, 1000, 10)); // other days play no part
    if (reported)
        days.insert(today, DayRec(reported->tokens, 0, reported->spend, 10));
    // A negative age becomes an empty time, the case of a report that was never read.
    const std::optional<Instant> lastFetched = readAgo < 0 ? std::nullopt : std::optional(now - readAgo);
    // The credits carry the same moment as the last read. The 0 only fills the field when there
    // was no read.
    const Coverage::ReadCredits credits{readDay, lastFetched.value_or(0), credited.tokens, credited.spend};
    const std::optional<QString> note = Coverage::note(days, credits, lastFetched, readFailed, now);
    QCOMPARE(note.has_value(), noted);
    // The text is compared only when there is one. A note missing where a row expects it has
    // already ended the test at the check above.
    if (note)
        QCOMPARE(*note, Coverage::noteText());
    // Without credits there is nothing to compare.
    QVERIFY(!Coverage::note(days, std::nullopt, lastFetched, readFailed, now));
}

void CoverageTest::creditsAddUpTheSources()
{
    DayRec day(10, 0, 1, 1);
    // Without sources the credits are empty, even though the record itself has 10 tokens and $1 of
    // spend.
    QCOMPARE(Coverage::creditsOf(day), Coverage::ReadCredits());
    day.bySource = SourceMap{{u"claude-code"_qs, {3000, 1.5}},
                             {u"batch"_qs, {500, 0.25}},
                             {u"odd"_qs, {std::numeric_limits<double>::quiet_NaN(), -2}}};
    // The NaN tokens and the negative spend of the third source add nothing: 3000 + 500 = 3500 and
    // 1.5 + 0.25 = 1.75. The record's own figures stay out of the sum.
    const Coverage::ReadCredits credits = Coverage::creditsOf(day);
    QCOMPARE(credits.tokens, 3500.0);
    QCOMPARE(credits.spend, 1.75);
}

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(CoverageTest)
#include "tst_coverage.moc"
