// SPDX-License-Identifier: MIT
#include "app/widgets/refreshrowview.h"

#include "app/widgets/styledtextpainter.h"
#include "platform/scheduler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

// Draws the refresh row in one of two ways: through the style, as a plain menu entry, once
// setMenuItemOption has given it an option source, and otherwise as its own styled text. configure
// reserves room for the larger of the two texts, so the flash does not resize the row. Mouse and
// keyboard both reach the refresh callback through actInPlace, while flashRefreshing swaps the
// text and accessible name and has the scheduler put them back.
RefreshRowView::RefreshRowView(Scheduler &scheduler, QWidget *parent)
    : MenuRowView(parent), m_scheduler(scheduler)
{
    setAccessibleName(QStringLiteral("Refresh Now"));
}

void RefreshRowView::configure(const StyledText &normal, const StyledText &refreshing)
{
    m_normalAttr = normal;
    m_refreshingAttr = refreshing;
    const QSizeF normalSize = StyledTextPainter::naturalSize(normal);
    const QSizeF refreshingSize = StyledTextPainter::naturalSize(refreshing);
    // Ten pixels on each side and four above and below, matching the drawing origin in paintEvent:
    // a natural width of 120.4 gives 140.4, rounded up to 141.
    const qreal width = std::max(normalSize.width(), refreshingSize.width()) + 20;
    const qreal height = std::ceil(std::max(normalSize.height(), refreshingSize.height())) + 4 + 4;
    growTo(QSize(int(std::ceil(width)), int(height)));
    markForRedraw();
}

void RefreshRowView::setMenuItemOption(std::function<QStyleOptionMenuItem()> option)
{
    m_menuItemOption = std::move(option);
    if (!m_menuItemOption)
        return;
    // As tall as the menu's other entries.
    const QStyleOptionMenuItem item = m_menuItemOption();
    // Only the text's own extent is measured here; the style adds its margins and the rest of an
    // entry's size.
    const QSize text(item.fontMetrics.horizontalAdvance(item.text), item.fontMetrics.height());
    growTo(style()->sizeFromContents(QStyle::CT_MenuItem, &item, text, parentWidget()));
    markForRedraw();
}

void RefreshRowView::flashRefreshing()
{
    setRefreshing(true);
    m_scheduler.after(flashSeconds, this, [this] { setRefreshing(false); });
}

void RefreshRowView::setRefreshing(bool refreshing)
{
    m_refreshing = refreshing;
    setAccessibleName(refreshing ? QStringLiteral("Refreshing") : QStringLiteral("Refresh Now"));
    markForRedraw();
}

void RefreshRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_menuItemOption) {
        // Asked for anew at each paint, so the highlight follows the menu. The rectangle is
        // replaced by the view's own, since the painter's coordinates start at the view's corner.
        QStyleOptionMenuItem item = m_menuItemOption();
        item.rect = rect();
        // The new text is the flash; greyed like a disabled entry it would be hard to read.
        if (m_refreshing)
            item.text = plainText(m_refreshingAttr).trimmed();
        style()->drawControl(QStyle::CE_MenuItem, &item, &painter, parentWidget());
        return;
    }
    drawCurrentEntryMark(painter);
    StyledTextPainter::draw(painter, QPointF(10, 4), m_refreshing ? m_refreshingAttr : m_normalAttr,
                            palette(), backdrop());
}

void RefreshRowView::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so the menu stays open and the flash can be seen.
    event->accept();
    actInPlace();
}

bool RefreshRowView::actInPlace()
{
    // False tells the caller that nothing was run, as no callback is set.
    if (!m_onRefresh)
        return false;
    m_onRefresh();
    return true;
}
