// SPDX-License-Identifier: MIT
#include "history/budgetprojection.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <limits>

namespace {

// Checks budget arithmetic from end to end: a small day history, a moment in UTC and an hourly
// burn rate go through budgetInputs() and projectBudget(), and the results are compared with
// figures worked out by hand. Further tests take single steps: counting today's credits, grading a
// projection against a budget, listing a status for each budget set, wording the status line and
// naming the day or month. The moments are fixed calendar dates, so no result depends on the real
// clock.
Instant utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    return Instant(
        QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()).toSecsSinceEpoch());
}

// Days of the history by key, with their spend only.
DayMap spends(const QList<std::pair<QString, double>> &entries)
{
    // The spend is the third figure of a record. The other three are the same for each day, so
    // only the spend sets one day apart from another.
    DayMap days;
    for (const auto &[key, spend] : entries)
        days.insert(key, DayRec(1000, 250, spend, 10));
    return days;
}

using Spends = QList<std::pair<QString, double>>;

} // namespace

// The alias Spends is needed here and in QFETCH: the comma between the pair's template arguments
// would otherwise split the macro's argument in two.
Q_DECLARE_METATYPE(Spends)
Q_DECLARE_METATYPE(BudgetProjection)
Q_DECLARE_METATYPE(BudgetLevel)
Q_DECLARE_METATYPE(BudgetStatus)

class BudgetProjectionTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the slot ending in _data first to fill a table, then the slot of the same name
    // without that ending once per row.
    void projection_data();
    void projection();
    void spentTodayIncludesCredits_data();
    void spentTodayIncludesCredits();
    void level_data();
    void level();
    void statusesOnlyForBudgetsSet();
    void line_data();
    void line();
    void periodKey();
};

void BudgetProjectionTest::projection_data()
{
    // Rows must stream their values in the order of these columns and with the exact types, so a
    // rate is written 2.0: an int would not match the double column.
    QTest::addColumn<Spends>("days");
    QTest::addColumn<Instant>("now");
    QTest::addColumn<double>("perHour");
    QTest::addColumn<BudgetProjection>("expected");

    // March 2026 has 31 days; nine past days of $10 average $10.
    Spends march;
    // The key has a fixed zero before the day, so this loop gives valid keys only up to day 9.
    for (int day = 1; day <= 9; ++day)
        march.append({QStringLiteral("2026-03-0%1").arg(day), 10.0});

    // Midnight leaves 24 hours at $2, so today ends at $48. The 21 days from the 11th to the 31st
    // each take the $10 average.
    QTest::newRow("start of day: a whole day of burn ahead")
        << march << utc(2026, 3, 10) << 2.0 << BudgetProjection{0, 48, 90, 90 + 48 + 21 * 10};
    Spends endOfDay = march;
    endOfDay.append({u"2026-03-10"_qs, 30.0});
    // One minute at $6 an hour adds $0.10. Today's $30 counts in the month's $120 but not in the
    // average, which stays at $10.
    QTest::newRow("end of day: one minute of burn left")
        << endOfDay << utc(2026, 3, 10, 23, 59) << 6.0
        << BudgetProjection{30, 30.1, 120, 90 + 30.1 + 21 * 10};
    // With no past day to average, today's 12 hours at $1 also stand for the 21 days to come: 22
    // days of $12.
    QTest::newRow("no history: the projected day stands for every day")
        << Spends{} << utc(2026, 3, 10, 12) << 1.0 << BudgetProjection{0, 12, 0, 12 * 22};
    QTest::newRow("month boundary: the 1st ignores last month")
        << Spends{{u"2026-03-31"_qs, 100.0}, {u"2026-04-01"_qs, 5.0}} << utc(2026, 4, 1, 6) << 1.0
        << BudgetProjection{5, 23, 5, 23 * 30};
    // Six hours at $2 lift today from $10 to $22, so the month ends at 20 + 22 = $42. The $999
    // belongs to April and must not count.
    QTest::newRow("month boundary: the last day has no day after it")
        << Spends{{u"2026-03-30"_qs, 20.0}, {u"2026-03-31"_qs, 10.0}, {u"2026-04-01"_qs, 999.0}}
        << utc(2026, 3, 31, 18) << 2.0 << BudgetProjection{10, 22, 30, 42};
    QTest::newRow("leap day: the last day of a 29-day February")
        << Spends{{u"2028-02-28"_qs, 40.0}, {u"2028-02-29"_qs, 10.0}} << utc(2028, 2, 29, 12) << 0.0
        << BudgetProjection{10, 10, 50, 50};
    // The average of the one past day, $40, is added once for the 29th: 50 + 40 = $90.
    QTest::newRow("leap year: February 28 has one day after it")
        << Spends{{u"2028-02-27"_qs, 40.0}, {u"2028-02-28"_qs, 10.0}} << utc(2028, 2, 28, 12) << 0.0
        << BudgetProjection{10, 10, 50, 90};
    QTest::newRow("common year: February 28 is the last day")
        << Spends{{u"2027-02-27"_qs, 40.0}, {u"2027-02-28"_qs, 10.0}} << utc(2027, 2, 28, 12) << 0.0
        << BudgetProjection{10, 10, 50, 50};
    // The average is taken over the two recorded days, (10 + 30) / 2 = $20, not over the nine days
    // gone by.
    QTest::newRow("days the history lacks do not lower the average")
        << Spends{{u"2026-03-02"_qs, 10.0}, {u"2026-03-05"_qs, 30.0}} << utc(2026, 3, 10, 12) << 0.0
        << BudgetProjection{0, 0, 40, 40 + 21 * 20};
    // The rate counts as zero. Taken as it stands, 12 hours at -$3 would put today at -$29, below
    // the $7 already spent.
    QTest::newRow("a negative rate projects nothing more")
        << Spends{{u"2026-03-10"_qs, 7.0}} << utc(2026, 3, 10, 12) << -3.0
        << BudgetProjection{7, 7, 7, 7 * 22};
    QTest::newRow("a rate that is not a number projects nothing more")
        << Spends{{u"2026-03-10"_qs, 7.0}} << utc(2026, 3, 10, 12) << std::numeric_limits<double>::quiet_NaN()
        << BudgetProjection{7, 7, 7, 7 * 22};
}

void BudgetProjectionTest::projection()
{
    QFETCH(Spends, days);
    QFETCH(Instant, now);
    QFETCH(double, perHour);
    QFETCH(BudgetProjection, expected);
    const BudgetProjection actual = projectBudget(budgetInputs(spends(days), now, perHour));
    // QCOMPARE allows doubles a tiny relative error, which sums such as 30 + 0.1 need, so the
    // fields are compared one by one.
    QCOMPARE(actual.spentToday, expected.spentToday);
    QCOMPARE(actual.projectedDay, expected.projectedDay);
    QCOMPARE(actual.spentMonth, expected.spentMonth);
    QCOMPARE(actual.projectedMonth, expected.projectedMonth);
}

void BudgetProjectionTest::spentTodayIncludesCredits_data()
{
    QTest::addColumn<std::optional<double>>("reported"); // today's record's spend; none: no record
    QTest::addColumn<QList<double>>("credits");          // spend credited per source today
    QTest::addColumn<double>("spentToday");
    // Today's spend is the larger of the report and the sum of the credits, not both added: 2.0 +
    // 1.5 = 3.5 beats 0 here, while a report of 10 beats 3.5 in the next row.
    QTest::newRow("report not fetched since the traffic began")
        << std::optional(0.0) << QList{2.0, 1.5} << 3.5;
    QTest::newRow("report ahead of credits that began mid-day")
        << std::optional(10.0) << QList{2.0, 1.5} << 10.0;
    QTest::newRow("credits ahead of a report minutes old") << std::optional(3.0) << QList{2.0, 1.5} << 3.5;
    QTest::newRow("no credits") << std::optional(4.25) << QList<double>{} << 4.25;
    QTest::newRow("no record yet") << std::optional<double>() << QList<double>{} << 0.0;
    QTest::newRow("a credit that is not a number is left out")
        << std::optional(1.0) << QList{2.0, std::numeric_limits<double>::quiet_NaN()} << 2.0;
}

void BudgetProjectionTest::spentTodayIncludesCredits()
{
    QFETCH(std::optional<double>, reported);
    QFETCH(QList<double>, credits);
    QFETCH(double, spentToday);
    const Instant now = utc(2026, 3, 10, 12);
    DayMap days = spends({{u"2026-03-09"_qs, 50.0}});
    // Without a reported value today's key stays out of the history, which is a different case
    // from a record with zero spend.
    if (reported) {
        DayRec today(1000, 250, *reported, 10);
        if (!credits.isEmpty()) {
            SourceMap sources;
            for (qsizetype i = 0; i < credits.size(); ++i)
                sources.insert(QStringLiteral("source %1").arg(i), SourceTotals{100, credits[i]});
            today.bySource = sources;
        }
        days.insert(u"2026-03-10"_qs, today);
    }
    // The rate has no bearing on the two fields checked, so it is 0. Yesterday's $50 must stay
    // apart from today's amount.
    const BudgetInputs inputs = budgetInputs(days, now, 0);
    QCOMPARE(inputs.spentToday, spentToday);
    QCOMPARE(inputs.monthPastSpend, 50.0);
}

void BudgetProjectionTest::level_data()
{
    QTest::addColumn<double>("spent");
    QTest::addColumn<double>("projected");
    QTest::addColumn<double>("budget");
    QTest::addColumn<BudgetLevel>("level");
    QTest::newRow("well below") << 10.0 << 50.0 << 100.0 << BudgetLevel::normal;
    QTest::newRow("projected just below 85%") << 10.0 << 84.99 << 100.0 << BudgetLevel::normal;
    // Both limits are inclusive: exactly 85% of the budget is already a warning and exactly 95% is
    // critical.
    QTest::newRow("projected at 85%") << 10.0 << 85.0 << 100.0 << BudgetLevel::warning;
    QTest::newRow("spent at 85%") << 85.0 << 85.0 << 100.0 << BudgetLevel::warning;
    QTest::newRow("projected just below 95%") << 50.0 << 94.99 << 100.0 << BudgetLevel::warning;
    QTest::newRow("projected at 95%") << 50.0 << 95.0 << 100.0 << BudgetLevel::critical;
    QTest::newRow("spent past the budget") << 120.0 << 120.0 << 100.0 << BudgetLevel::critical;
    QTest::newRow("no budget") << 120.0 << 120.0 << 0.0 << BudgetLevel::normal;
}

void BudgetProjectionTest::level()
{
    QFETCH(double, spent);
    QFETCH(double, projected);
    QFETCH(double, budget);
    QFETCH(BudgetLevel, level);
    QCOMPARE(budgetLevel(spent, projected, budget), level);
}

void BudgetProjectionTest::statusesOnlyForBudgetsSet()
{
    const BudgetProjection projection{41.2, 58, 300, 900};
    QCOMPARE(budgetStatuses(projection, std::nullopt, std::nullopt), QList<BudgetStatus>());
    // The projection decides the level: $58 of $60 is about 97%, though the $41.20 spent is only
    // 69%. The extra parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(budgetStatuses(projection, 60.0, std::nullopt),
             (QList<BudgetStatus>{{BudgetPeriod::day, 60, 41.2, 58, BudgetLevel::critical}}));
    QCOMPARE(budgetStatuses(projection, std::nullopt, 1000.0),
             (QList<BudgetStatus>{{BudgetPeriod::month, 1000, 300, 900, BudgetLevel::warning}}));
    // Budgets at a normal level are listed too, the day before the month.
    QCOMPARE(budgetStatuses(projection, 100.0, 2000.0),
             (QList<BudgetStatus>{{BudgetPeriod::day, 100, 41.2, 58, BudgetLevel::normal},
                                  {BudgetPeriod::month, 2000, 300, 900, BudgetLevel::normal}}));
}

void BudgetProjectionTest::line_data()
{
    QTest::addColumn<BudgetStatus>("status");
    QTest::addColumn<QString>("text");
    // The spent amount keeps its cents, a whole-dollar budget drops them, and the projected $58.40
    // is rounded to whole dollars.
    QTest::newRow("today, whole-dollar budget")
        << BudgetStatus{BudgetPeriod::day, 60, 41.2, 58.4, BudgetLevel::critical}
        << u"Budget today $41.20 of $60 · projected $58"_qs;
    QTest::newRow("month, budget with cents")
        << BudgetStatus{BudgetPeriod::month, 1250.5, 310, 905.5, BudgetLevel::normal}
        << u"Budget this month $310.00 of $1250.50 · projected $906"_qs;
    QTest::newRow("small projection keeps its cents")
        << BudgetStatus{BudgetPeriod::day, 5, 0.5, 1.25, BudgetLevel::normal}
        << u"Budget today $0.50 of $5 · projected $1.25"_qs;
    QTest::newRow("nothing spent") << BudgetStatus{BudgetPeriod::day, 0.5, 0, 0, BudgetLevel::normal}
                                   << u"Budget today $0.00 of $0.50 · projected $0.00"_qs;
}

void BudgetProjectionTest::line()
{
    QFETCH(BudgetStatus, status);
    QFETCH(QString, text);
    QCOMPARE(budgetLine(status), text);
}

void BudgetProjectionTest::periodKey()
{
    const Instant lastMinute = utc(2028, 2, 29, 23, 59);
    QCOMPARE(budgetPeriodKey(BudgetPeriod::day, lastMinute), u"2028-02-29"_qs);
    QCOMPARE(budgetPeriodKey(BudgetPeriod::month, lastMinute), u"2028-02"_qs);
    // One minute later it is midnight UTC after the leap day, so both the day and the month key
    // move on.
    QCOMPARE(budgetPeriodKey(BudgetPeriod::day, lastMinute + 60), u"2028-03-01"_qs);
    QCOMPARE(budgetPeriodKey(BudgetPeriod::month, lastMinute + 60), u"2028-03"_qs);
}

// This main creates no application object, so tests added here can't rely on an event loop.
QTEST_APPLESS_MAIN(BudgetProjectionTest)
#include "tst_budgetprojection.moc"
