// SPDX-License-Identifier: MIT
#include "menufixture.h"

#include "core/config.h"

#include <QDateTime>
#include <QTest>

namespace {

// "14:02" for an instant, in the user's time zone, as the menu says it.
QString localTime(Instant t)
{
    // An Instant counts seconds, while Qt wants milliseconds since the epoch, so the value is
    // scaled before the cast to qint64 drops any remaining fraction. The result keeps whole
    // minutes, which lets a test build its expected "since" text from a request's start.
    return QDateTime::fromMSecsSinceEpoch(qint64(t * 1000), Qt::LocalTime).toString(QStringLiteral("HH:mm"));
}

} // namespace

// Needed before addColumn<Span> and QFETCH can carry a Span through a data table. The macro has to
// stand at global scope, hence its place after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Span)

class MenuFeedsTest : public QObject
{
    Q_OBJECT

private slots:
    void summaryBeforeTheMergeWaits();
    // Qt Test pairs slots by name: the one ending in _data fills a table first, then the test of
    // the same name runs once per row. Renaming one without the other breaks the pair.
    void detailLine_data();
    void detailLine();
    void peakBarIsOrange();
    void chartLabelsNameTheBars_data();
    void chartLabelsNameTheBars();
    void amountsAreGroupedByThousands();
    void detailFollowsHistoryChanges();
    void topModelsPadNamesToTheLongest();
    void labelsCannotReorderTheirRows();
    void splitsSayWhatTheyCover();
    void shortModelName_data();
    void shortModelName();
    void cyclingFromWeekComesBackAfterFourClicks();
    void nextSummarySpan_data();
    void nextSummarySpan();
};

// The fixture is used without loadDays() here, so the history has not merged and there is no
// figure to show. The menu must say so with an ellipsis in place of a number, and leave the bars,
// the detail and the top models empty or hidden, rather than show a zero that reads as a real
// total.
void MenuFeedsTest::summaryBeforeTheMergeWaits()
{
    MenuFixture f;
    QVERIFY(!f.history.mergeDone());
    f.menu.rebuild();
    SummaryBlockView *view = f.menu.summaryView();
    QVERIFY(view);
    QCOMPARE(plainText(view->summaryAttr()), QStringLiteral("Tokens burned · 1 Week: …"));
    // The figure is the last run of the headline and the caption the first; the colour checks
    // below rely on that order. Comparing the whole run covers its text, weight and colour
    // together.
    const StyledRun tokens = view->summaryAttr().last();
    QCOMPARE(tokens, (StyledRun{QStringLiteral("…"), RunWeight::semibold, RunColor::orange}));
    QCOMPARE(view->summaryAttr().first().color, RunColor::secondaryLabel);
    // Trimmed because the strip may still hold its leading spaces; what matters is that no bar or
    // dot is drawn.
    QCOMPARE(plainText(view->barsAttr()).trimmed(), QString());
    QVERIFY(view->detailAttr().isEmpty());
    QVERIFY(f.menu.topModelsView()->contentHidden());
}

void MenuFeedsTest::detailLine_data()
{
    QTest::addColumn<SourceMap>("sources");
    QTest::addColumn<double>("spend");
    QTest::addColumn<double>("requests");
    QTest::addColumn<QString>("detail");

    // "other" has nine times the tokens of web-app (9,000 to 1,000), so a plain maximum would name
    // it. The expected text names web-app, the largest source that has a name of its own.
    const SourceMap withOther{{QStringLiteral("other"), {9000, 1}}, {QStringLiteral("web-app"), {1000, 0.5}}};
    QTest::newRow("spend, requests, top source skipping other")
        << withOther << 2.5 << 1200.0
        << QStringLiteral("  $2.50 burned · 1.2k reqs · top: web-app (seen live only)");
    QTest::newRow("no spend") << withOther << 0.0 << 30.0
                              << QStringLiteral("  30 reqs · top: web-app (seen live only)");
    // With no spend, no requests and no named source, each part drops out and the detail is an
    // empty string, without stray separators.
    QTest::newRow("only other, no spend, no requests")
        << SourceMap{{QStringLiteral("other"), {500, 0}}} << 0.0 << 0.0 << QString();
}

void MenuFeedsTest::detailLine()
{
    QFETCH(SourceMap, sources);
    QFETCH(double, spend);
    QFETCH(double, requests);
    QFETCH(QString, detail);

    MenuFixture f;
    f.loadDays({{f.key(0), day(10'000, spend, requests, sources)}});
    f.menu.rebuild();
    SummaryBlockView *view = f.menu.summaryView();
    QCOMPARE(plainText(view->summaryAttr()), QStringLiteral("Tokens burned · 1 Week: 10.0k tok"));
    QCOMPARE(plainText(view->detailAttr()), detail);
    // The last row of the table expects no detail, and first() on an empty list is not allowed.
    if (!detail.isEmpty())
        QCOMPARE(view->detailAttr().first().color, RunColor::secondaryLabel);
    // A screen reader gets the headline and the detail joined by one space. The detail keeps its
    // own two leading spaces, so three stand between them; without a detail nothing is appended.
    QCOMPARE(view->accessibleValue(), detail.isEmpty() ? plainText(view->summaryAttr())
                                                       : plainText(view->summaryAttr()) + u' ' + detail);
}

void MenuFeedsTest::peakBarIsOrange()
{
    MenuFixture f;
    // Two days have tokens, today with 1,000 and two days ago with 5,000; the other five days of
    // the week have no record and show as dots.
    f.loadDays({{f.key(0), day(1000, 0, 1)}, {f.key(2), day(5000, 0, 1)}});
    f.menu.rebuild();
    const StyledText bars = f.menu.summaryView()->barsAttr();
    // Two spaces, then a run per day of the week, oldest first.
    QCOMPARE(bars.size(), 1 + 7);
    QCOMPARE(bars.first().text, QStringLiteral("  "));
    for (int i = 1; i < bars.size(); ++i) {
        const StyledRun &run = bars[i];
        // Run 0 is the indent, so run i is day i - 1, counted from six days ago (0) to today (6).
        // Two days ago is therefore 6 - 2 = 4.
        const int dayIndex = i - 1;
        if (dayIndex == 4) // two days ago, the busiest
            QCOMPARE(run.color, RunColor::orange);
        else if (run.text == QStringLiteral("·"))
            QCOMPARE(run.color, RunColor::secondaryLabel);
        else
            QCOMPARE(run.color, RunColor::label);
    }
    QCOMPARE(bars[1 + 6].color, RunColor::label); // today has tokens: a bar, not a dot
    // Six days ago has no record. The loop accepts a dot or a bar on a day other than the peak, so
    // this line and the one before it pin down both ends of the week.
    QCOMPARE(bars[1].text, QStringLiteral("·"));
}

void MenuFeedsTest::chartLabelsNameTheBars_data()
{
    QTest::addColumn<Span>("span");
    QTest::addColumn<QStringList>("labels");
    // The fixture's today is Saturday, December 6.
    QTest::newRow("a week: each day's initial")
        << Span::week << QStringList{u"S"_qs, u"M"_qs, u"T"_qs, u"W"_qs, u"T"_qs, u"F"_qs, u"S"_qs};
    QTest::newRow("a day") << Span::day << QStringList{u"today"_qs};
    // Thirty null strings, which compare equal to empty labels; just the two ends are then named.
    // From Nov 7 to Dec 6 there are 24 days in November and 6 in December, 30 in all.
    QStringList month(30);
    month.first() = u"Nov 7"_qs;
    month.last() = u"Dec 6"_qs;
    QTest::newRow("a month: the first and last day") << Span::month << month;
}

void MenuFeedsTest::chartLabelsNameTheBars()
{
    QFETCH(Span, span);
    QFETCH(QStringList, labels);
    MenuFixture f;
    f.loadDays({{f.key(0), day(12'000, 0, 1)}, {f.key(2), day(4'000, 0, 1)}});
    // The span is chosen before the first rebuild(), so the chart is checked as built for that
    // span and not as changed by a click.
    f.delegate.setSummarySpan(span);
    f.menu.rebuild();
    const SummaryChart chart = f.menu.summaryView()->chart();
    QCOMPARE(chart.labels, labels);
    // Labels and values run in parallel, one pair per bar, even where a label is empty.
    QCOMPARE(chart.values.size(), labels.size());
    QCOMPARE(chart.values.last(), 12'000.0);
    // Today is the last bar and its 12,000 beat the 4,000 of two days ago, so the peak is at the
    // end for all three spans: index 6 for a week, 0 for a day, 29 for a month.
    QCOMPARE(chart.peakIndex, labels.size() - 1);
    QCOMPARE(chart.peakValue, u"12.0k"_qs);
    // The bar strip stays, as text, for menus the desktop draws itself.
    QCOMPARE(plainText(f.menu.summaryView()->barsAttr()).trimmed().size(), labels.size());
}

// A money tool's amounts on screen read with thousands separators; the
// report and the CSV keep their plain digits.
void MenuFeedsTest::amountsAreGroupedByThousands()
{
    MenuFixture f;
    // The amounts cross the limits of the short forms: 5.65e9 tokens read as 5.65B with two
    // decimals, 2e6 as 2.0M with one, and 12,345 requests as 12.3k. Money is not shortened, so
    // 2500 becomes $2,500.00.
    f.loadDays({{f.key(0), day(5.65e9, 6481.12, 12'345, {{u"web-app"_qs, {1000, 1}}},
                               {{u"claude"_qs, 2500, 4e9}, {u"gpt"_qs, 0.5, 2e6}})}});
    f.menu.rebuild();
    QCOMPARE(plainText(f.menu.summaryView()->summaryAttr()), u"Tokens burned · 1 Week: 5.65B tok"_qs);
    // Just the start is compared, since the top source that follows is the concern of other tests.
    QVERIFY2(plainText(f.menu.summaryView()->detailAttr()).startsWith(u"  $6,481.12 burned · 12.3k reqs"_qs),
             qPrintable(plainText(f.menu.summaryView()->detailAttr())));
    QStringList rows;
    for (const StyledText &row : f.menu.topModelsView()->rowAttrs())
        rows << plainText(row);
    QCOMPARE(rows, (QStringList{u"  claude   4.00B tok · $2,500.00"_qs, u"  gpt      2.0M tok · $0.50"_qs}));
    // In the CSV a grouping comma would also read as a field separator.
    QVERIFY(f.history.csvDocument().contains(u"6481.12"_qs));
}

void MenuFeedsTest::detailFollowsHistoryChanges()
{
    MenuFixture f;
    f.loadDays({{f.key(0), day(1000, 0, 3, {{QStringLiteral("web-app"), {1000, 0}}})}});
    f.menu.rebuild();
    QCOMPARE(plainText(f.menu.summaryView()->detailAttr()),
             QStringLiteral("  3 reqs · top: web-app (seen live only)"));
    const auto cached = f.delegate.feeds().summaryDetailCache();
    // Checked before the cache is dereferenced. Its revision and span tell which state of the
    // history the text was made from.
    QVERIFY(cached);
    QCOMPARE(cached->rev, f.history.daysRevision());
    QCOMPARE(cached->span, Span::week);

    // A live request from another source outweighs the first: a new revision, a new detail.
    Req request;
    request.start = f.clock.now() - 5;
    request.end = f.clock.now() - 1;
    // 40,000 and 10,000 tokens against the 1,000 of web-app, enough to change the top source.
    request.prompt = 40'000;
    request.completion = 10'000;
    request.source = QStringLiteral("batch-job");
    f.history.credit(request, request.total(), 0, false);
    QVERIFY(f.history.daysRevision() != cached->rev);
    // Feeds the existing view without a rebuild(), so a stale cached detail would show up here.
    f.menu.feedSummaryView();
    // The count stays at 3 requests: this credit moves the top source, not the day's loaded count.
    // The note changes from "seen live only" to a time, which comes from the request's start, not
    // its end.
    QCOMPARE(plainText(f.menu.summaryView()->detailAttr()),
             QStringLiteral("  3 reqs · top: batch-job (since ") + localTime(request.start) +
                 QStringLiteral(", seen live)"));
    QCOMPARE(f.delegate.feeds().summaryDetailCache()->rev, f.history.daysRevision());
}

void MenuFeedsTest::topModelsPadNamesToTheLongest()
{
    MenuFixture f;
    // The day has no split reported by the proxy, so the header has to say that the models were
    // seen live only.
    f.loadDays(
        {{f.key(1), day(3000, 0.75, 2, {},
                        {{QStringLiteral("claude"), 0.75, 2000}, {QStringLiteral("openai/o3"), 0, 1000}})}});
    f.menu.rebuild();
    TopModelsView *view = f.menu.topModelsView();
    QVERIFY(!view->contentHidden());
    QCOMPARE(plainText(view->headerAttr()), QStringLiteral("  Top models · seen live only"));
    QCOMPARE(view->headerAttr().first().color, RunColor::secondaryLabel);
    QStringList rows;
    for (const StyledText &row : view->rowAttrs())
        rows << plainText(row);
    // The prefix goes before the width is measured, so the longest name is "claude" with 6
    // characters and not "openai/o3" with 9. "o3" gets 4 spaces of padding plus the 3 that part
    // the columns. A model without spend shows no amount.
    QCOMPARE(rows, (QStringList{QStringLiteral("  claude   2.0k tok · $0.75"),
                                QStringLiteral("  o3       1.0k tok")}));
    QCOMPARE(view->accessibleValue(), rows.join(u'\n'));
    const auto cached = f.delegate.feeds().topModelsCache();
    QVERIFY(cached);
    QCOMPARE(cached->list.size(), 2);
    QCOMPARE(cached->rev, f.history.daysRevision());
}

// A right-to-left override in a model name would turn the rest of its row
// around; right-to-left names are isolated, so the figures stay in place.
void MenuFeedsTest::labelsCannotReorderTheirRows()
{
    MenuFixture f;
    f.loadDays({{f.key(1), day(3000, 0.75, 2, {{QStringLiteral("\u05E6\u05D5\u05D5\u05EA"), {10, 0}}},
                               {{QStringLiteral("evil\u202E"), 0.75, 2000},
                                {QStringLiteral("\u0646\u0645\u0648"), 0, 1000}})}});
    f.menu.rebuild();
    QStringList rows;
    for (const StyledText &row : f.menu.topModelsView()->rowAttrs())
        rows << plainText(row);
    // The override is dropped, which leaves "evil" with 4 characters. The right-to-left name has 3
    // letters and 2 isolate marks, and the marks count towards the width: 5. So "evil" gets one
    // space of padding before the usual three.
    QCOMPARE(rows, (QStringList{QStringLiteral("  evil    2.0k tok · $0.75"),
                                QStringLiteral("  \u2068\u0646\u0645\u0648\u2069   1.0k tok")}));
    QVERIFY2(plainText(f.menu.summaryView()->detailAttr())
                 .contains(QStringLiteral("top: \u2068\u05E6\u05D5\u05D5\u05EA\u2069 (")),
             qPrintable(plainText(f.menu.summaryView()->detailAttr())));
}

// The top models and the top source beside the day's figures: the proxy's
// own split of the day covers it; live figures alone say since when.
void MenuFeedsTest::splitsSayWhatTheyCover()
{
    MenuFixture f;
    DayRec covered = day(3000, 0.75, 2, {{QStringLiteral("web-app · curl"), {1000, 0.25}}},
                         {{QStringLiteral("claude"), 0.25, 1000}});
    // Both reported splits add up to the day's 3,000 tokens and $0.75, so nothing is left
    // uncovered and neither the header nor the detail needs a note.
    covered.reportModels =
        SourceMap{{QStringLiteral("claude"), {2000, 0.5}}, {QStringLiteral("gpt"), {1000, 0.25}}};
    // Taken whole, web-app's 2,000 tokens would beat ci's 1,000. The live row "web-app · curl"
    // already accounts for 1,000 of them, which leaves web-app no larger than ci.
    covered.reportKeys =
        SourceMap{{QStringLiteral("web-app"), {2000, 0.5}}, {QStringLiteral("ci"), {1000, 0.25}}};
    f.loadDays({{f.key(1), covered}});
    f.menu.rebuild();
    QCOMPARE(plainText(f.menu.topModelsView()->headerAttr()), QStringLiteral("  Top models"));
    QStringList rows;
    for (const StyledText &row : f.menu.topModelsView()->rowAttrs())
        rows << plainText(row);
    // Claude shows the reported 2,000 tokens and $0.50. The live 1,000 are part of that figure, so
    // adding them would count them twice.
    QCOMPARE(rows, (QStringList{QStringLiteral("  claude   2.0k tok · $0.50"),
                                QStringLiteral("  gpt      1.0k tok · $0.25")}));
    // The key's remainder beyond its live row is its own row, and the largest.
    QCOMPARE(plainText(f.menu.summaryView()->detailAttr()),
             QStringLiteral("  $0.75 burned · 2 reqs · top: ci"));

    // Today only seen live, from the first request credited on it.
    Req request;
    // Ten minutes back must still fall on the clock's today, or the request would be credited to
    // yesterday, which the report covers.
    request.start = f.clock.now() - 600;
    request.end = f.clock.now() - 590;
    request.prompt = 40'000;
    request.source = QStringLiteral("batch-job");
    request.model = QStringLiteral("claude");
    f.history.credit(request, request.total(), 0.1, false);
    f.menu.rebuild();
    const QString since = QStringLiteral("since ") + localTime(request.start) + QStringLiteral(", seen live");
    // Just the closing note is compared, as the figures before it now mix both days.
    QVERIFY2(plainText(f.menu.summaryView()->detailAttr()).endsWith(u" (" + since + u')'),
             qPrintable(plainText(f.menu.summaryView()->detailAttr())));
    // No model of today was folded yet: the models still cover what they list.
    QCOMPARE(plainText(f.menu.topModelsView()->headerAttr()), QStringLiteral("  Top models"));
}

void MenuFeedsTest::shortModelName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shortName");
    QTest::newRow("known prefix dropped") << "openai/gpt-4o"
                                          << "gpt-4o";
    // One prefix is removed, not a chain of them: "azure/" goes and "openai/" stays.
    QTest::newRow("only the first matching prefix") << "azure/openai/gpt-4o"
                                                    << "openai/gpt-4o";
    QTest::newRow("prefixes are case-sensitive") << "Anthropic/claude"
                                                 << "Anthropic/claude";
    QTest::newRow("unknown prefix kept") << "groq/llama-3"
                                         << "groq/llama-3";
    // The limit itself: 24 characters pass uncut.
    QTest::newRow("24 characters kept") << "abcdefghijklmnopqrstuvwx"
                                        << "abcdefghijklmnopqrstuvwx";
    // 28 characters remain once the prefix is gone, over the limit of 24. The first 23 are kept,
    // up to "20250", and the ellipsis makes it 24 again.
    QTest::newRow("prefix and 30 characters: 23 and an ellipsis") << "anthropic/claude-sonnet-4-5-20250929-x"
                                                                  << "claude-sonnet-4-5-20250…";
    // 6 + 18 + 1 = 25 characters, though 26 UTF-16 units, as the last one is a surrogate pair. The
    // cut after 23 removes the pair whole and leaves no half of it behind.
    QTest::newRow("a character outside the BMP counts once")
        << QString(QStringLiteral("model-") + QString(18, u'x') + QStringLiteral("\U0001F600"))
        << QString(QStringLiteral("model-") + QString(17, u'x') + QStringLiteral("…"));
}

void MenuFeedsTest::shortModelName()
{
    QFETCH(QString, name);
    QFETCH(QString, shortName);
    // The leading :: reaches the free function; without it the name would find this test's own
    // slot, which takes no arguments.
    QCOMPARE(::shortModelName(name), shortName);
}

void MenuFeedsTest::cyclingFromWeekComesBackAfterFourClicks()
{
    MenuFixture f;
    // The tokens are on today, which lies in all four spans, so the headline reads 1.0k tok after
    // each click and just the range name changes.
    f.loadDays({{f.key(0), day(1000, 0, 1)}});
    f.menu.rebuild();
    QCOMPARE(f.delegate.summarySpan(), Span::week);
    const QStringList expected{QStringLiteral("1 Month"), QStringLiteral("1 Year"), QStringLiteral("1 Day"),
                               QStringLiteral("1 Week")};
    for (const QString &range : expected) {
        // The click alone has to do the work, with no rebuild() in between: move the span, store
        // it in the config, and refresh the headline and the top models. The view is asked for
        // anew on each pass, so no pointer to it is held across a click.
        QTest::mouseClick(f.menu.summaryView(), Qt::LeftButton);
        QCOMPARE(spanRawValue(f.delegate.summarySpan()), range);
        QCOMPARE(f.home.config().historyRange(), range);
        QCOMPARE(plainText(f.menu.summaryView()->summaryAttr()),
                 QStringLiteral("Tokens burned · ") + range + QStringLiteral(": 1.0k tok"));
        QCOMPARE(f.delegate.feeds().topModelsCache()->span, f.delegate.summarySpan());
    }
}

void MenuFeedsTest::nextSummarySpan_data()
{
    QTest::addColumn<Span>("span");
    QTest::addColumn<Span>("next");
    QTest::newRow("day") << Span::day << Span::week;
    QTest::newRow("week") << Span::week << Span::month;
    QTest::newRow("month") << Span::month << Span::year;
    QTest::newRow("year") << Span::year << Span::day;
    // Three months and all time are not stops of the cycle, and no span leads to them. Starting
    // from either, a click enters the cycle at a month.
    QTest::newRow("three months") << Span::quarter << Span::month;
    QTest::newRow("all time") << Span::all << Span::month;
}

void MenuFeedsTest::nextSummarySpan()
{
    QFETCH(Span, span);
    QFETCH(Span, next);
    // Qualified for the same reason as in shortModelName(): the slot hides the free function.
    QCOMPARE(::nextSummarySpan(span), next);
}

QTEST_MAIN(MenuFeedsTest)
#include "tst_menufeeds.moc"
