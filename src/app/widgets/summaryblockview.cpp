// SPDX-License-Identifier: MIT
#include "app/widgets/summaryblockview.h"

#include "app/widgets/styledtextpainter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

SummaryBlockView::SummaryBlockView(QWidget *parent) : MenuRowView(parent)
{
    setAccessibleName(QStringLiteral("Tokens burned"));
}

void SummaryBlockView::configure(const StyledText &summary, const StyledText &bars,
                                 const std::optional<StyledText> &detail)
{
    const StyledText detailText = detail.value_or(StyledText());
    if (summary == m_summaryAttr && bars == m_barsAttr && detailText == m_detailAttr)
        return;
    m_summaryAttr = summary;
    m_barsAttr = bars;
    m_detailAttr = detailText;

    const QSizeF summarySize = StyledTextPainter::naturalSize(summary);
    const QSizeF barsSize = StyledTextPainter::naturalSize(bars);
    const QSizeF detailSize = StyledTextPainter::naturalSize(detailText);
    const qreal width = std::max({summarySize.width(), barsSize.width(), detailSize.width()}) + 20;
    qreal height = 5 + std::ceil(summarySize.height()) + 2 + std::ceil(barsSize.height()) + 5;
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

void SummaryBlockView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal summaryHeight = std::ceil(StyledTextPainter::naturalSize(m_summaryAttr).height());
    const qreal barsY = 5 + summaryHeight + 2;
    StyledTextPainter::draw(painter, QPointF(10, 5), m_summaryAttr, palette());
    StyledTextPainter::draw(painter, QPointF(10, barsY), m_barsAttr, palette());
    if (!m_detailAttr.isEmpty()) {
        const qreal barsHeight = std::ceil(StyledTextPainter::naturalSize(m_barsAttr).height());
        StyledTextPainter::draw(painter, QPointF(10, barsY + barsHeight + 2), m_detailAttr, palette());
    }
}

void SummaryBlockView::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so the menu stays open while the range changes.
    event->accept();
    if (m_onCycle)
        m_onCycle();
}
