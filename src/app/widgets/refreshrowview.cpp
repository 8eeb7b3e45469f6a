#include "app/widgets/refreshrowview.h"

#include "app/widgets/styledtextpainter.h"
#include "platform/scheduler.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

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
    const qreal width = std::max(normalSize.width(), refreshingSize.width()) + 20;
    const qreal height = std::ceil(std::max(normalSize.height(), refreshingSize.height())) + 4 + 4;
    growTo(QSize(int(std::ceil(width)), int(height)));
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
    StyledTextPainter::draw(painter, QPointF(10, 4), m_refreshing ? m_refreshingAttr : m_normalAttr,
                            palette());
}

void RefreshRowView::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so the menu stays open and the flash can be seen.
    event->accept();
    if (m_onRefresh)
        m_onRefresh();
}
