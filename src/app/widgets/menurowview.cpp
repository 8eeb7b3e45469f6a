// SPDX-License-Identifier: MIT
#include "app/widgets/menurowview.h"

#include <QAccessibleWidget>

namespace {

class MenuRowViewAccessible final : public QAccessibleWidget
{
public:
    explicit MenuRowViewAccessible(MenuRowView *view) : QAccessibleWidget(view, view->accessibleRole()) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return static_cast<MenuRowView *>(widget())->accessibleValue();
        return QAccessibleWidget::text(kind);
    }
};

} // namespace

MenuRowView::MenuRowView(QWidget *parent) : QWidget(parent)
{
    QAccessible::installFactory(menuRowViewAccessible);
}

void MenuRowView::growTo(const QSize &size)
{
    const QSize frame = m_frame.expandedTo(size);
    if (frame == m_frame)
        return;
    m_frame = frame;
    setMinimumSize(m_frame);
    updateGeometry();
    emit grew();
}

void MenuRowView::markForRedraw()
{
    ++m_redrawRequests;
    update();
}

QAccessibleInterface *menuRowViewAccessible(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<MenuRowView *>(object))
        return new MenuRowViewAccessible(view);
    return nullptr;
}
