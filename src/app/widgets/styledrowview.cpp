// SPDX-License-Identifier: MIT
#include "app/widgets/styledrowview.h"

#include "app/widgets/styledtextpainter.h"

#include <QPainter>

#include <cmath>

StyledRowView::StyledRowView(QWidget *parent) : MenuRowView(parent)
{}

void StyledRowView::configure(const StyledText &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(plainText(text));
    const QSizeF size = StyledTextPainter::naturalSize(text);
    growTo(QSize(int(std::ceil(size.width())) + 20, int(std::ceil(size.height())) + 4 + 4));
    markForRedraw();
}

void StyledRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawCurrentEntryMark(painter);
    // A row that cannot be chosen (all but those that act) is information, not
    // a greyed-out command: its colours stay readable.
    StyledTextPainter::draw(painter, QPointF(10, 4), m_text, palette(), backdrop());
}
