// SPDX-License-Identifier: MIT
#include "app/widgets/summaryblockview.h"

#include "app/widgets/styledtextpainter.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal inset = 10;
constexpr qreal chartLeft = inset + 2;
// The bars are this many text lines tall.
constexpr qreal barLines = 3;

// Rounded up to whole pixels, as configure() does when it adds up the row's height, so painted
// lines and reserved space agree. Empty text gives 0.
qreal lineHeightOf(const StyledText &text)
{
    return std::ceil(StyledTextPainter::naturalSize(text).height());
}

QFontMetricsF labelMetrics()
{
    return QFontMetricsF(StyledTextPainter::rowFont(RunWeight::regular));
}

// The peak's value is drawn semibold, so it is measured apart from the labels, which use the
// regular weight.
QFontMetricsF peakMetrics()
{
    return QFontMetricsF(StyledTextPainter::rowFont(RunWeight::semibold));
}

} // namespace

SummaryBlockView::SummaryBlockView(QWidget *parent) : MenuRowView(parent)
{
    setAccessibleName(QStringLiteral("Tokens burned"));
}

// Computed afresh from m_chart and m_summaryAttr at each call, so both must be stored before
// anything here is measured. Painting and sizing share it, which keeps them in step.
SummaryBlockView::ChartLayout SummaryBlockView::chartLayout() const
{
    ChartLayout layout;
    layout.lineHeight = std::ceil(labelMetrics().height());
    const qsizetype count = m_chart.values.size();
    // A week's bars are wide enough to carry a day's initial under each.
    layout.barWidth = count <= 7 ? 16 : 6;
    layout.barGap = count <= 7 ? 8 : 2;
    // Gaps lie only between bars, hence one fewer than the bars: 7 values take 7 * 16 + 6 * 8 =
    // 160 pixels, 30 values take 30 * 6 + 29 * 2 = 238. The maximum keeps an empty chart at 0.
    layout.width = qreal(count) * layout.barWidth + qreal(std::max<qsizetype>(0, count - 1)) * layout.barGap;
    layout.peakTop = 5 + lineHeightOf(m_summaryAttr) + 4;
    layout.barsTop = layout.peakTop + layout.lineHeight;
    layout.barsHeight = barLines * layout.lineHeight;
    layout.labelsTop = layout.barsTop + layout.barsHeight + 2;
    layout.bottom = layout.labelsTop + layout.lineHeight;
    return layout;
}

// Bars stand on a common base line and grow upwards, scaled to the largest value. An index outside
// the values gives an empty rectangle, which peakValueArea() relies on.
QRectF SummaryBlockView::barArea(qsizetype index) const
{
    if (index < 0 || index >= m_chart.values.size())
        return {};
    const ChartLayout layout = chartLayout();
    const qreal left = chartLeft + qreal(index) * (layout.barWidth + layout.barGap);
    const auto peak = std::max_element(m_chart.values.cbegin(), m_chart.values.cend());
    const double value = m_chart.values[index];
    // Nothing to scale: a line one pixel high marks the place. Written as negations, the tests
    // also catch NaN, and they keep the division below from a zero peak.
    if (!(value > 0) || !(*peak > 0))
        return {left, layout.barsTop + layout.barsHeight - 1, layout.barWidth, 1};
    // At least 2 pixels, so a tiny value still differs from the line of a zero. With 54 pixels for
    // the bars, 50 against a peak of 200 gives 13.5, rounded to 14.
    const qreal height = std::max<qreal>(2, std::round(value / *peak * layout.barsHeight));
    return {left, layout.barsTop + layout.barsHeight - height, layout.barWidth, height};
}

QRectF SummaryBlockView::labelArea(qsizetype index) const
{
    if (index < 0 || index >= m_chart.labels.size() || m_chart.labels[index].isEmpty())
        return {};
    const ChartLayout layout = chartLayout();
    const qreal width = labelMetrics().horizontalAdvance(m_chart.labels[index]);
    const qreal barLeft = chartLeft + qreal(index) * (layout.barWidth + layout.barGap);
    // Centred under its bar: a label 10 wide under a bar 16 wide starts 3 pixels in. A wider label
    // sticks out equally on both sides.
    qreal left = barLeft + (layout.barWidth - width) / 2;
    // The dates at either end of a long range start and end with the chart.
    if (m_chart.values.size() > 7)
        left = index == 0 ? barLeft : barLeft + layout.barWidth - width;
    // A label wider than the space to its left is pushed right to the margin instead of being cut
    // off at the row's edge.
    return {std::max(inset, left), layout.labelsTop, width, layout.lineHeight};
}

QRectF SummaryBlockView::peakValueArea() const
{
    const QRectF bar = barArea(m_chart.peakIndex);
    if (bar.isEmpty() || m_chart.peakValue.isEmpty())
        return {};
    const ChartLayout layout = chartLayout();
    const qreal width = peakMetrics().horizontalAdvance(m_chart.peakValue);
    const qreal right = std::max(chartLeft + layout.width, qreal(this->width()) - inset);
    // Centred over the peak bar, then kept within the margins. Over the first bar of a week,
    // centred at 20, a text 50 wide would start at -5 and is moved to 10. The inner maximum keeps
    // the upper bound from falling below the lower one, which std::clamp does not allow.
    const qreal left = std::clamp(bar.center().x() - width / 2, inset, std::max(inset, right - width));
    return {left, layout.peakTop, width, layout.lineHeight};
}

void SummaryBlockView::configure(const StyledText &summary, const StyledText &bars,
                                 const std::optional<StyledText> &detail, const SummaryChart &chart)
{
    const StyledText detailText = detail.value_or(StyledText());
    // Unchanged content ends here, so repeated feeds cost neither a new size nor a repaint. A
    // missing detail and an empty one count as the same.
    if (summary == m_summaryAttr && bars == m_barsAttr && detailText == m_detailAttr && chart == m_chart)
        return;
    // Stored before measuring, because chartLayout() and labelArea() read the members and not the
    // arguments.
    m_summaryAttr = summary;
    m_barsAttr = bars;
    m_detailAttr = detailText;
    m_chart = chart;

    const QSizeF summarySize = StyledTextPainter::naturalSize(summary);
    const QSizeF barsSize = StyledTextPainter::naturalSize(bars);
    const QSizeF detailSize = StyledTextPainter::naturalSize(detailText);
    qreal width = std::max(summarySize.width(), detailSize.width()) + 2 * inset;
    qreal height = 0;
    if (drawsChart()) {
        const ChartLayout layout = chartLayout();
        width = std::max(width, chartLeft + layout.width + inset);
        for (qsizetype i = 0; i < m_chart.labels.size(); ++i)
            width = std::max(width, labelArea(i).right() + inset);
        // Taken from the text's width and not from peakValueArea(), whose result depends on the
        // widget's present width, which is still being worked out here.
        width = std::max(width, 2 * inset + peakMetrics().horizontalAdvance(m_chart.peakValue));
        height = layout.bottom + 5;
    } else {
        width = std::max(width, barsSize.width() + 2 * inset);
        height = 5 + std::ceil(summarySize.height()) + 2 + std::ceil(barsSize.height()) + 5;
    }
    // The same 2 pixels that paintEvent() leaves above the detail line; the 5 added earlier remain
    // as the bottom margin.
    if (!detailText.isEmpty())
        height += std::ceil(detailSize.height()) + 2;
    growTo(QSize(int(std::ceil(width)), int(height)));
    markForRedraw();
}

QString SummaryBlockView::accessibleValue() const
{
    QString value = plainText(m_summaryAttr);
    if (!m_detailAttr.isEmpty())
        value += u' ' + plainText(m_detailAttr);
    return value;
}

void SummaryBlockView::drawChart(QPainter &painter, const QColor &background) const
{
    const QColor ordinary = StyledTextPainter::runColor(RunColor::secondaryLabel, palette(), background);
    const QColor peak = StyledTextPainter::runColor(RunColor::orange, palette(), background);
    // The highlighted bar follows peakIndex, while heights follow the largest value; an index
    // outside the values leaves all bars in the ordinary colour.
    for (qsizetype i = 0; i < m_chart.values.size(); ++i)
        painter.fillRect(barArea(i), i == m_chart.peakIndex ? peak : ordinary);

    painter.setPen(ordinary);
    painter.setFont(StyledTextPainter::rowFont(RunWeight::regular));
    // drawText() takes the baseline, so the ascent is added to the top of each label's area.
    const qreal ascent = labelMetrics().ascent();
    for (qsizetype i = 0; i < m_chart.labels.size(); ++i) {
        const QRectF area = labelArea(i);
        if (!area.isEmpty())
            painter.drawText(QPointF(area.left(), area.top() + ascent), m_chart.labels[i]);
    }
    if (const QRectF area = peakValueArea(); !area.isEmpty()) {
        painter.setPen(peak);
        painter.setFont(StyledTextPainter::rowFont(RunWeight::semibold));
        painter.drawText(QPointF(area.left(), area.top() + peakMetrics().ascent()), m_chart.peakValue);
    }
}

// The offsets here repeat those configure() adds up for the height; change both together, or the
// last line is cut off or leaves a gap.
void SummaryBlockView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawCurrentEntryMark(painter);
    const QColor background = backdrop();
    StyledTextPainter::draw(painter, QPointF(inset, 5), m_summaryAttr, palette(), background);
    qreal detailTop = 0;
    if (drawsChart()) {
        drawChart(painter, background);
        detailTop = chartLayout().bottom + 2;
    } else {
        const qreal barsY = 5 + lineHeightOf(m_summaryAttr) + 2;
        StyledTextPainter::draw(painter, QPointF(inset, barsY), m_barsAttr, palette(), background);
        detailTop = barsY + lineHeightOf(m_barsAttr) + 2;
    }
    if (!m_detailAttr.isEmpty())
        StyledTextPainter::draw(painter, QPointF(inset, detailTop), m_detailAttr, palette(), background);
}

void SummaryBlockView::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so the menu stays open while the range changes.
    event->accept();
    // The result is ignored: a press is accepted even when no callback is set.
    actInPlace();
}

// Returns whether a callback was there to run.
bool SummaryBlockView::actInPlace()
{
    if (!m_onCycle)
        return false;
    m_onCycle();
    return true;
}
