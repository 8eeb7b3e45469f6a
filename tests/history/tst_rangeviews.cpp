// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "history/activityrules.h"
#include "history/daykey.h"
#include "history/historystore.h"
#include "history/rangeviews.h"
#include "support/manualscheduler.h"
#include "support/temphome.h"

#include <QTest>

namespace {

constexpr Instant today = 1'764'979'200; // 2025-12-06 00:00 UTC

QString key(int daysFromToday)
{
    return DayKey::dayKey(today + daysFromToday * 86400.0);
}

DayRec figures(double tokens, double spend = 0)
{
    return DayRec(tokens, 0, spend, 1);
}

} // namespace

Q_DECLARE_METATYPE(DayMap)
Q_DECLARE_METATYPE(Span)
Q_DECLARE_METATYPE(QList<SourceLine>)

class RangeViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void spans();
    void chart_data();
    void chart();
    void barsCarryTheirTokensAndFirstDays();
    void emptyHistoryHasNoViews();
    void chartIsCachedUntilTheDaysOrTheDayChange();
    void topModelsSumOverTheRange();
    void sourceLines();
    void sourceLinesWhenSourcesExceedTheDay();
    void sourceLinesReadOnlyTheRangesDays_data();
    void sourceLinesReadOnlyTheRangesDays();
};

void RangeViewsTest::spans()
{
    for (Span span : {Span::day, Span::week, Span::month, Span::quarter, Span::year, Span::all})
        QCOMPARE(spanFromRawValue(spanRawValue(span)), std::optional(span));
    QCOMPARE(spanRawValue(Span::quarter), u"3 Months"_qs);
    QCOMPARE(spanFromRawValue(u"1 day"_qs), std::nullopt);
    QCOMPARE(spanDays(Span::year), 365);
    QCOMPARE(spanDays(Span::all), 0);
    QCOMPARE(int(spanCycleOrder.size()), 4);
    QCOMPARE(spanCycleOrder[3], Span::year);
}

void RangeViewsTest::chart_data()
{
    QTest::addColumn<DayMap>("days");
    QTest::addColumn<Span>("span");
    QTest::addColumn<QString>("bars");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("peak");
    QTest::addColumn<int>("peakIdx");
    QTest::addColumn<QString>("caption");

    QTest::newRow("day") << DayMap{{key(0), figures(1200, 0.5)}, {key(-1), figures(99)}} << Span::day
                         << u"█"_qs << u"Dec 6 → Dec 6 · 1.2k tok · $0.50"_qs << u"Peak: Dec 6 · 1.2k tok"_qs
                         << 0 << u"min 1.2k · avg 1.2k · max 1.2k /day"_qs;
    QTest::newRow("week with tokens on the fourth day")
        << DayMap{{key(-3), figures(1500)}} << Span::week << u"···█···"_qs << u"Nov 30 → Dec 6 · 1.5k tok"_qs
        << u"Peak: Dec 3 · 1.5k tok"_qs << 3 << u"min 0 · avg 214 · max 1.5k /day"_qs;
    QTest::newRow("quarter: 3 days a bar, a tenth shows the lowest block")
        << DayMap{{key(-89), figures(90)}, {key(-1), figures(450)}, {key(0), figures(450)}} << Span::quarter
        << u"▁"_qs + QString(28, u'·') + u"█"_qs << u"Sep 8 → Dec 6 · 990 tok"_qs
        << u"Peak: Dec 4–Dec 6 · 900 tok"_qs << 29 << u"min 0 · avg 11 · max 300 /day"_qs;
    QTest::newRow("year: bars of 12 or 13 days")
        << DayMap{{key(-364 + 12), figures(100)}, {key(-364 + 13), figures(1000)}} << Span::year
        << u"▁█"_qs + QString(28, u'·') << u"Dec 7 → Dec 6 · 1.1k tok"_qs
        << u"Peak: Dec 20–Dec 31 · 1.0k tok"_qs << 1 << u"min 0 · avg 3.0 · max 83 /day"_qs;
    QTest::newRow("all zero") << DayMap{{key(-2), figures(0)}, {key(0), figures(0)}} << Span::week
                              << QString(7, u'·') << u"Nov 30 → Dec 6 · 0 tok"_qs << QString() << -1
                              << u"min 0 · avg 0 · max 0 /day"_qs;
    QTest::newRow("all time reaches a day after today")
        << DayMap{{key(-10), figures(10)}, {key(1), figures(20)}, {u"x"_qs, figures(1e9)}} << Span::all
        << u"▄··········█"_qs << u"Nov 26 → Dec 7 · 30 tok"_qs << u"Peak: Dec 7 · 20 tok"_qs << 11
        << u"min 0 · avg 2.5 · max 20 /day"_qs;
}

void RangeViewsTest::chart()
{
    QFETCH(DayMap, days);
    QFETCH(Span, span);
    const Chart chart = RangeViews::chart(days, span, today, ActivityRules::firstDay(days));
    QTEST(chart.bars, "bars");
    QTEST(chart.summary, "summary");
    QTEST(chart.peak, "peak");
    QTEST(chart.peakIdx, "peakIdx");
    QTEST(chart.caption, "caption");
}

// What a drawn chart needs: each bar's figure and the day it starts on.
void RangeViewsTest::barsCarryTheirTokensAndFirstDays()
{
    const DayMap week{{key(-3), figures(1500)}, {key(0), figures(20)}};
    const Chart weekChart = RangeViews::chart(week, Span::week, today, ActivityRules::firstDay(week));
    QCOMPARE(weekChart.barTokens, (QList<double>{0, 0, 0, 1500, 0, 0, 20}));
    QCOMPARE(weekChart.barStarts.size(), 7);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(weekChart.barStarts[i], today + (i - 6) * 86400.0);

    // A year's bars hold 12 or 13 days: the second starts on the 13th day of the range.
    const DayMap year{{key(-364 + 12), figures(100)}, {key(-364 + 13), figures(1000)}};
    const Chart yearChart = RangeViews::chart(year, Span::year, today, ActivityRules::firstDay(year));
    QCOMPARE(yearChart.barTokens.size(), 30);
    QCOMPARE(yearChart.barTokens.mid(0, 2), (QList<double>{100, 1000}));
    QCOMPARE(yearChart.barStarts.first(), today - 364 * 86400.0);
    QCOMPARE(yearChart.barStarts[1], today + (-364 + 13) * 86400.0);
    QCOMPARE(yearChart.barStarts.last() <= today, true);
}

void RangeViewsTest::emptyHistoryHasNoViews()
{
    QCOMPARE(RangeViews::chart({}, Span::week, today, std::nullopt), Chart());
    QVERIFY(RangeViews::sourceLines({}, Span::all, today, std::nullopt).isEmpty());
    QVERIFY(RangeViews::topModels({}, Span::all, today, std::nullopt).isEmpty());
}

void RangeViewsTest::chartIsCachedUntilTheDaysOrTheDayChange()
{
    TempHome home;
    Config config(home.settingsPath(), home.environment());
    ManualClock clock(today + 3600);
    ManualScheduler scheduler(clock);
    home.writeFile(u".local/share/Velvora/history.json"_qs, "{\"" + key(0).toUtf8() + "\":{\"tokens\":100}}");
    HistoryStore store(home.dataFolder() + u"/history.json"_qs, config, clock, scheduler, true);
    const Chart first = store.chart(Span::week);
    QCOMPARE(first.rangeTok, 100.0);
    clock.advance(3600);
    QCOMPARE(store.chart(Span::week), first);
    clock.advance(86400);
    const Chart nextDay = store.chart(Span::week);
    QCOMPARE(nextDay.summary, u"Dec 1 → Dec 7 · 100 tok"_qs);
    Req request;
    request.start = clock.now() - 60;
    store.credit(request, 5, 0, false); // any change of the days
    QCOMPARE(store.chart(Span::week), nextDay);
    QCOMPARE(store.totalTokens(), 100.0);
}

void RangeViewsTest::topModelsSumOverTheRange()
{
    DayMap days;
    DayRec old;
    old.models = {{u"old"_qs, 9, 900}};
    DayRec recent;
    recent.models = {{u"a"_qs, 1, 50}, {u"b"_qs, 2, 50}, {u"c"_qs, 1, 10}};
    DayRec todays;
    todays.models = {{u"a"_qs, 1, 5}};
    days.insert(key(-30), old);
    days.insert(key(-2), recent);
    days.insert(key(0), todays);
    const QList<ModelTotal> week =
        RangeViews::topModels(days, Span::week, today, ActivityRules::firstDay(days), 2);
    QCOMPARE(week, (QList<ModelTotal>{{u"a"_qs, 55, 2}, {u"b"_qs, 50, 2}}));
    const QList<ModelTotal> all =
        RangeViews::topModels(days, Span::all, today, ActivityRules::firstDay(days));
    QCOMPARE(all.size(), 4);
    QCOMPARE(all.first(), (ModelTotal{u"old"_qs, 900, 9}));
}

void RangeViewsTest::sourceLines()
{
    DayRec day(1000, 0, 10, 5);
    SourceMap sources;
    for (int i = 1; i <= 6; ++i)
        sources.insert(u"s%1"_qs.arg(i), {double(i * 10), 0.1});
    sources.insert(u"Other"_qs, {5, 0.5});
    day.bySource = sources;
    const QList<SourceLine> lines = RangeViews::sourceLines({{key(0), day}}, Span::day, today, today);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.first(), (SourceLine{u"s6"_qs, 60, 0.1}));
    QCOMPARE(lines[4].name, u"s2"_qs);
    // The day's tokens beyond what was credited, plus the pooled sources and
    // the sources beyond the fifth (s1): the lines add up to the day.
    QCOMPARE(lines.last().name, u"other"_qs);
    QCOMPARE(lines.last().tokens, 1000.0 - 215 + 5 + 10);
    QVERIFY(qFuzzyCompare(lines.last().spend, 10 - 1.1 + 0.5 + 0.1));
}

void RangeViewsTest::sourceLinesWhenSourcesExceedTheDay()
{
    DayRec day(10, 0, 0, 1);
    day.bySource = SourceMap{{u"cli"_qs, {100, 1}}, {u"Other"_qs, {4, 0}}};
    const QList<SourceLine> lines = RangeViews::sourceLines({{key(0), day}}, Span::week, today, today);
    QCOMPARE(lines, (QList<SourceLine>{{u"cli"_qs, 100, 1}, {u"other"_qs, 4, 0}}));
}

void RangeViewsTest::sourceLinesReadOnlyTheRangesDays_data()
{
    QTest::addColumn<Span>("span");
    QTest::addColumn<QList<SourceLine>>("expected");
    QTest::newRow("day") << Span::day << QList<SourceLine>{{u"day-0"_qs, 1, 0}};
    QTest::newRow("week") << Span::week << QList<SourceLine>{{u"day-6"_qs, 64, 0}, {u"day-5"_qs, 32, 0},
                                                             {u"day-4"_qs, 16, 0}, {u"day-3"_qs, 8, 0},
                                                             {u"day-2"_qs, 4, 0},  {u"other"_qs, 2 + 1, 0}};
    QTest::newRow("all") << Span::all
                         << QList<SourceLine>{{u"day-9"_qs, 512, 0}, {u"day-8"_qs, 256, 0},
                                              {u"day-7"_qs, 128, 0}, {u"day-6"_qs, 64, 0},
                                              {u"day-5"_qs, 32, 0},  {u"other"_qs, 2048 + 31, 0}};
}

// Days before and after the range and keys that are no dates sit around it.
void RangeViewsTest::sourceLinesReadOnlyTheRangesDays()
{
    QFETCH(Span, span);
    QFETCH(QList<SourceLine>, expected);
    DayMap days;
    for (int ago = 0; ago < 10; ++ago) {
        const double tokens = double(1 << ago);
        DayRec day(tokens, 0, 0, 1);
        day.bySource = SourceMap{{u"day-%1"_qs.arg(ago), {tokens, 0}}};
        days.insert(key(-ago), day);
    }
    DayRec tomorrow(2048, 0, 0, 1);
    tomorrow.bySource = SourceMap{{u"Other"_qs, {2048, 0}}};
    days.insert(key(1), tomorrow);
    for (const QString &junk : QStringList{key(0) + u"x"_qs, u"2025-12-06T"_qs, u"2025-12-0"_qs, u"~"_qs})
        days.insert(junk, DayRec(1e6, 0, 0, 1));
    const QList<SourceLine> lines = RangeViews::sourceLines(days, span, today, today - 9 * 86400.0);
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(RangeViewsTest)
#include "tst_rangeviews.moc"
