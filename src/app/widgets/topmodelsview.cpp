// SPDX-License-Identifier: MIT
#include "app/widgets/topmodelsview.h"

#include "app/widgets/styledtextpainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>

// Measures and paints a block of styled text: a header, then rows whose figures line up in one
// column. configure() stores the texts, reports whether there is anything to show and asks for
// room; paintEvent() walks the same stored texts. Both use figuresColumn() and the same margins,
// 10 at the sides and 4 above and below, so a spacing changed in one must change in the other.
TopModelsView::TopModelsView(QWidget *parent) : MenuRowView(parent)
{
    setAccessibleName(QStringLiteral("Top models"));
}

void TopModelsView::configure(const std::optional<StyledText> &header, const QList<StyledText> &rows)
{
    const StyledText headerText = header.value_or(StyledText());
    // Compared before the members are overwritten. The early return waits until the hidden state
    // is settled: a fresh view given nothing is unchanged, yet must still report itself hidden.
    const bool unchanged = headerText == m_headerAttr && rows == m_rowAttrs;
    m_headerAttr = headerText;
    m_rowAttrs = rows;
    const bool hidden = headerText.isEmpty() && rows.isEmpty();
    if (hidden != m_contentHidden) {
        m_contentHidden = hidden;
        emit contentHiddenChanged(hidden);
    }
    if (unchanged)
        return;
    if (!hidden) {
        const QSizeF headerSize = StyledTextPainter::naturalSize(headerText);
        qreal width = headerSize.width();
        qreal height = std::ceil(headerSize.height()) + 4 + 2 + 4;
        // Measures the rows just stored, so it must follow that assignment. The 10 taken off is
        // the left margin, which comes back in the 20 added for both sides.
        const qreal column = figuresColumn() - 10;
        for (const StyledText &row : rows) {
            const QSizeF rowSize = StyledTextPainter::naturalSize(row);
            width = std::max(width, column + StyledTextPainter::widthAfterGap(row));
            width = std::max(width, StyledTextPainter::widthBeforeGap(row));
            height += std::ceil(rowSize.height());
        }
        // A header of 16 and three rows of 15 give 16 + 10 + 45 + 4 = 75; paintEvent() puts those
        // rows at 22, 39 and 56.
        height += 2 * std::max<qsizetype>(0, rows.size() - 1);
        growTo(QSize(int(std::ceil(width + 20)), int(height)));
    }
    markForRedraw();
}

QString TopModelsView::accessibleValue() const
{
    QStringList lines;
    for (const StyledText &row : m_rowAttrs)
        lines << plainText(row);
    return lines.join(u'\n');
}

qreal TopModelsView::figuresColumn() const
{
    // The widest name and a gap of three spaces.
    qreal names = 0;
    for (const StyledText &row : m_rowAttrs)
        names = std::max(names, StyledTextPainter::widthBeforeGap(row));
    return 10 + names +
           QFontMetricsF(StyledTextPainter::rowFont(RunWeight::regular)).horizontalAdvance(u"   "_qs);
}

void TopModelsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor background = backdrop();
    qreal y = 4;
    if (!m_headerAttr.isEmpty()) {
        StyledTextPainter::draw(painter, QPointF(10, 4), m_headerAttr, palette(), background);
        y = 4 + std::ceil(StyledTextPainter::naturalSize(m_headerAttr).height()) + 2;
    }
    const qreal column = figuresColumn();
    for (const StyledText &row : m_rowAttrs) {
        StyledTextPainter::draw(painter, QPointF(10, y), row, palette(), background, column);
        y += std::ceil(StyledTextPainter::naturalSize(row).height()) + 2;
    }
}
