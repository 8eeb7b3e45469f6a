// SPDX-License-Identifier: MIT
#include "app/widgets/refreshrowview.h"
#include "app/widgets/styledtextpainter.h"
#include "app/widgets/summaryblockview.h"
#include "app/widgets/topmodelsview.h"
#include "support/manualscheduler.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// Wraps plain text as one regular-weight run. The label colour is the default, so a test names a
// colour only where a row needs another.
StyledText text(const QString &plain, RunColor color = RunColor::label)
{
    return {{plain, RunWeight::regular, color}};
}

// Measures with StyledTextPainter rather than fixed pixels, so the expected sizes follow whatever
// font is in use. Each line is rounded up before lines are added: two lines of 15.2 make 32, while
// rounding their sum would make 31.
int lineHeight(const StyledText &styled)
{
    return int(std::ceil(StyledTextPainter::naturalSize(styled).height()));
}

int lineWidth(const StyledText &styled)
{
    return int(std::ceil(StyledTextPainter::naturalSize(styled).width()));
}

} // namespace

// Exercises the row views by themselves, with no menu around them: a test configures a view, then
// reads back its size hint, redraw count, signals, state or accessible interface. Expected sizes
// are computed from measured text, and the flash runs on a manual scheduler, so neither the font
// nor real time decides a result.
class MenuViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void summaryHeightFollowsTheDetail_data();
    void summaryHeightFollowsTheDetail();
    void summarySkipsEqualContentAndNeverShrinks();
    void chartBarsAreTallAndLabelled();
    void summaryClickCycles();
    void topModelsHideWithoutContent();
    void refreshFlashEndsWithTheFirstReset();
    void accessibilityRolesAndTexts();
};

void MenuViewsTest::summaryHeightFollowsTheDetail_data()
{
    QTest::addColumn<bool>("withDetail");
    QTest::newRow("with a detail line: three lines") << true;
    QTest::newRow("without: two lines") << false;
}

void MenuViewsTest::summaryHeightFollowsTheDetail()
{
    QFETCH(bool, withDetail);
    const StyledText summary = text(QStringLiteral("Tokens burned · 1 Week: 1.2M tok"));
    const StyledText bars = text(QStringLiteral("  ▁▂▃"));
    // Longer than the summary, so the width comes from this line when it is present and from the
    // summary when it is not.
    const StyledText detail =
        text(QStringLiteral("  $3.10 burned · 120 reqs · top: a-rather-long-source-name"),
             RunColor::secondaryLabel);
    SummaryBlockView view;
    view.configure(summary, bars, withDetail ? std::optional(detail) : std::nullopt);
    // Five pixels above and below and two between the lines. With lines of 16 pixels that is 5 +
    // 16 + 2 + 16 + 5 = 44, and a detail line adds 16 + 2 for a total of 62.
    int height = 5 + lineHeight(summary) + 2 + lineHeight(bars) + 5;
    int width = lineWidth(summary) + 20;
    if (withDetail) {
        height += lineHeight(detail) + 2;
        width = lineWidth(detail) + 20;
    }
    QCOMPARE(view.sizeHint().height(), height);
    QVERIFY(std::abs(view.sizeHint().width() - width) <= 1);
}

void MenuViewsTest::summarySkipsEqualContentAndNeverShrinks()
{
    SummaryBlockView view;
    // The spy must be in place before the first configure, because that call already makes the
    // view grow and is the one signal counted below.
    QSignalSpy grew(&view, &MenuRowView::grew);
    const StyledText wide = text(QStringLiteral("Tokens burned · 1 Year: 123.4B tok"));
    view.configure(wide, text(QStringLiteral("  ·")));
    const QSize first = view.sizeHint();
    const int redraws = view.redrawRequests();
    QCOMPARE(grew.count(), 1);

    // The first call left the detail out and this one passes an empty text. Both must count as the
    // same content.
    view.configure(wide, text(QStringLiteral("  ·")), StyledText());
    QCOMPARE(view.redrawRequests(), redraws); // equal content: no redraw

    view.configure(text(QStringLiteral("x")), text(QStringLiteral("  ·")));
    QCOMPARE(view.redrawRequests(), redraws + 1);
    QCOMPARE(view.sizeHint(), first); // narrower content keeps the frame
    QCOMPARE(grew.count(), 1);
}

// The chart is three text lines tall, each bar's label right under it and
// the peak's figure above the peak, all inside the block.
void MenuViewsTest::chartBarsAreTallAndLabelled()
{
    // Only the last value is the peak, and days without use lie between the bars, so order,
    // baseline and empty bars can be checked on one chart.
    const StyledText summary = text(QStringLiteral("Tokens burned · 1 Week: 25.0k tok"));
    const StyledText detail = text(QStringLiteral("  $61.20 burned"), RunColor::secondaryLabel);
    SummaryChart chart;
    chart.values = {0, 1000, 0, 4000, 0, 9000, 12000};
    chart.labels = {u"S"_qs, u"M"_qs, u"T"_qs, u"W"_qs, u"T"_qs, u"F"_qs, u"S"_qs};
    chart.peakIndex = 6;
    chart.peakValue = u"12.0k"_qs;
    SummaryBlockView view;
    view.configure(summary, text(QStringLiteral("  ·▁·▃·▆█")), detail, chart);
    view.resize(view.sizeHint());
    const int line = lineHeight(text(QStringLiteral("S")));
    const QRectF peak = view.barArea(6);
    // One pixel is allowed for rounding: with a label line of 16 pixels the peak must be at least
    // 47 high.
    QVERIFY2(peak.height() >= 3 * line - 1, qPrintable(QString::number(peak.height())));
    // Bar heights must keep the order of their values: 1000 below 9000 below 12000.
    QVERIFY(view.barArea(5).height() < peak.height() && view.barArea(5).height() > view.barArea(1).height());
    QCOMPARE(view.barArea(5).bottom(), peak.bottom()); // one baseline
    QVERIFY(view.barArea(0).height() <= 1);            // an empty day is a mark on the baseline
    for (int i = 0; i < 7; ++i) {
        const QRectF bar = view.barArea(i);
        const QRectF label = view.labelArea(i);
        QVERIFY(label.top() >= bar.bottom());
        QVERIFY2(std::abs(label.center().x() - bar.center().x()) < 1, qPrintable(QString::number(i)));
        if (i > 0)
            QVERIFY(bar.left() >= view.barArea(i - 1).right()); // side by side, never overlapping
    }
    const QRectF figure = view.peakValueArea();
    QVERIFY(figure.bottom() <= peak.top());
    // The figure has to span the peak's centre but need not be centred on it; here the peak is the
    // last bar, nearest the block's edge.
    QVERIFY(figure.left() <= peak.center().x() && figure.right() >= peak.center().x());
    // Everything inside the block, the detail line under the labels.
    const QRectF block(QPointF(0, 0), QSizeF(view.sizeHint()));
    for (const QRectF &part : {figure, view.barArea(0), view.labelArea(6)})
        QVERIFY(block.contains(part));
    QVERIFY(view.sizeHint().height() >= view.labelArea(0).bottom() + 2 + lineHeight(detail));
}

void MenuViewsTest::summaryClickCycles()
{
    // The view only reports the click through its callback, so this counts calls and expects no
    // change of range in the view itself.
    SummaryBlockView view;
    int cycles = 0;
    view.setOnCycle([&cycles] { ++cycles; });
    view.configure(text(QStringLiteral("Tokens burned")), text(QStringLiteral("  ")));
    QTest::mouseClick(&view, Qt::LeftButton);
    QCOMPARE(cycles, 1);
}

void MenuViewsTest::topModelsHideWithoutContent()
{
    TopModelsView view;
    // Connected before the first configure, as that call is the one that has to report the change
    // to hidden.
    QSignalSpy hidden(&view, &TopModelsView::contentHiddenChanged);
    view.configure(std::nullopt, {});
    QVERIFY(view.contentHidden());
    QCOMPARE(hidden.count(), 1);

    const StyledText header = text(QStringLiteral("  Top models"), RunColor::secondaryLabel);
    const QList<StyledText> rows{text(QStringLiteral("  claude   2.0k tok")),
                                 text(QStringLiteral("  o3       1.0k tok"))};
    view.configure(header, rows);
    QVERIFY(!view.contentHidden());
    // The header, then 4 and 2 pixels, the two rows with no gap between them, then 2 and 4 pixels.
    // With lines of 16 pixels that is 48 + 12 = 60.
    QCOMPARE(view.sizeHint().height(),
             lineHeight(header) + 4 + 2 + lineHeight(rows[0]) + lineHeight(rows[1]) + 2 + 4);
    const int redraws = view.redrawRequests();
    view.configure(header, rows);
    QCOMPARE(view.redrawRequests(), redraws);
}

void MenuViewsTest::refreshFlashEndsWithTheFirstReset()
{
    // The scheduler runs on this clock, so the flash moves on only through advance().
    ManualClock clock;
    ManualScheduler scheduler(clock);
    RefreshRowView view(scheduler);
    view.configure(text(QStringLiteral("  Refresh Now")), text(QStringLiteral("  refreshing…")));
    view.flashRefreshing();
    QVERIFY(view.refreshing());
    scheduler.advance(0.5);
    // A second flash at 0.5 s does not extend the first: the state ends at 0.9 s, not at 1.4 s,
    // when the second reset falls due.
    view.flashRefreshing();
    QVERIFY(view.refreshing());
    // Now at 0.89 s, just short of the first reset.
    scheduler.advance(0.39);
    QVERIFY(view.refreshing());
    scheduler.advance(0.01); // 0.9 s after the first call
    QVERIFY(!view.refreshing());
    scheduler.advance(0.5); // the second reset finds nothing left to clear
    QVERIFY(!view.refreshing());
    QCOMPARE(scheduler.pendingCount(), 0);
}

void MenuViewsTest::accessibilityRolesAndTexts()
{
    // Assistive tools get names without the leading blanks used for indenting, while the top
    // models' value keeps its row text as it is.
    ManualClock clock;
    ManualScheduler scheduler(clock);
    RefreshRowView refresh(scheduler);
    TopModelsView models;
    SummaryBlockView summary;
    summary.configure(text(QStringLiteral("Tokens burned · 1 Day: 5 tok")), text(QStringLiteral("  ▁")),
                      text(QStringLiteral("  2 reqs")));
    models.configure(text(QStringLiteral("  Top models")), {text(QStringLiteral("  a   5 tok"))});

    QAccessibleInterface *refreshAccess = QAccessible::queryAccessibleInterface(&refresh);
    QVERIFY(refreshAccess);
    QCOMPARE(refreshAccess->role(), QAccessible::Button);
    QCOMPARE(refreshAccess->text(QAccessible::Name), QStringLiteral("Refresh Now"));
    // The name follows the state, so it must be read again through the same interface after the
    // flash starts.
    refresh.flashRefreshing();
    QCOMPARE(refreshAccess->text(QAccessible::Name), QStringLiteral("Refreshing"));

    QAccessibleInterface *modelsAccess = QAccessible::queryAccessibleInterface(&models);
    QCOMPARE(modelsAccess->role(), QAccessible::StaticText);
    QCOMPARE(modelsAccess->text(QAccessible::Name), QStringLiteral("Top models"));
    QCOMPARE(modelsAccess->text(QAccessible::Value), QStringLiteral("  a   5 tok"));

    QAccessibleInterface *summaryAccess = QAccessible::queryAccessibleInterface(&summary);
    QCOMPARE(summaryAccess->text(QAccessible::Name), QStringLiteral("Tokens burned"));
    // The value is the summary, one space and the detail; the detail's own two leading blanks make
    // three in a row. The bar glyphs are left out.
    QCOMPARE(summaryAccess->text(QAccessible::Value),
             QStringLiteral("Tokens burned · 1 Day: 5 tok   2 reqs"));
}

QTEST_MAIN(MenuViewsTest)
#include "tst_menuviews.moc"
