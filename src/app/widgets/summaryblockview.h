// SPDX-License-Identifier: MIT
#pragma once

#include "app/menuviewfeeds.h"
#include "app/styledtext.h"
#include "app/widgets/menurowview.h"

#include <QRectF>

#include <functional>
#include <optional>

// The menu's top block: the tokens burned over the selected range, the bar
// chart with its labels and the peak's figure, and the detail line. A click
// anywhere cycles the range. Without a chart's bars (before the history is
// in) the bar strip's text stands in its place.
class SummaryBlockView final : public MenuRowView
{
    Q_OBJECT

public:
    explicit SummaryBlockView(QWidget *parent = nullptr);

    // An absent detail is empty (the block is then two lines high, or the
    // chart's height). Equal content changes nothing.
    void configure(const StyledText &summary, const StyledText &bars,
                   const std::optional<StyledText> &detail = std::nullopt, const SummaryChart &chart = {});
    void setOnCycle(std::function<void()> onCycle) { m_onCycle = std::move(onCycle); }

    const StyledText &summaryAttr() const { return m_summaryAttr; }
    const StyledText &barsAttr() const { return m_barsAttr; }
    const StyledText &detailAttr() const { return m_detailAttr; }
    const SummaryChart &chart() const { return m_chart; }
    QString accessibleValue() const override;
    // Cycles the range, as a click does.
    bool actInPlace() override;

    // Where the chart draws bar `index` and its label, in the view's coordinates
    // (empty when the chart has no such bar).
    QRectF barArea(qsizetype index) const;
    QRectF labelArea(qsizetype index) const;
    QRectF peakValueArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct ChartLayout
    {
        qreal lineHeight = 0;
        qreal peakTop = 0; // the line that holds the peak's figure
        qreal barsTop = 0; // the top of the tallest bar
        qreal barsHeight = 0;
        qreal labelsTop = 0;
        qreal barWidth = 0;
        qreal barGap = 0;
        qreal width = 0;  // from the first bar's left to the last one's right
        qreal bottom = 0; // below the labels
    };
    ChartLayout chartLayout() const;
    bool drawsChart() const { return !m_chart.values.isEmpty(); }
    void drawChart(QPainter &painter, const QColor &background) const;

    std::function<void()> m_onCycle;
    StyledText m_summaryAttr;
    StyledText m_barsAttr;
    StyledText m_detailAttr;
    SummaryChart m_chart;
};
