// SPDX-License-Identifier: MIT
#include "app/widgets/menurowview.h"

#include "app/widgets/styledtextpainter.h"
#include "core/readablecolor.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <QPainter>
#include <QWidgetAction>

namespace {

// Common base of the tray menu's custom rows: size, highlight and accessibility. A row's frame
// only grows, and each growth emits grew so that the menu can lay out again. Drawing asks
// isCurrentEntry, which finds the view through its parent menu's active action, and tints the
// backdrop to match. Screen readers get role and value from the view's virtual methods, through an
// interface made by the factory that the constructor installs.
class MenuRowViewAccessible final : public QAccessibleWidget
{
public:
    // The role is read once, when the interface is made; the value is asked of the view each time.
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
    // Runs for each view built; Qt keeps a single entry for a factory installed repeatedly.
    QAccessible::installFactory(menuRowViewAccessible);
}

void MenuRowView::growTo(const QSize &size)
{
    // Takes the larger of each dimension: 200x20 grown to 150x30 becomes 200x30.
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

bool MenuRowView::isCurrentEntry() const
{
    // Works only while the menu is the view's direct parent; under any other parent the view is
    // never current.
    const auto *menu = qobject_cast<const QMenu *>(parentWidget());
    const auto *current = menu ? qobject_cast<const QWidgetAction *>(menu->activeAction()) : nullptr;
    return current && current->defaultWidget() == this && current->isEnabled();
}

namespace {

// How much of the highlight shows through the tint of the current entry.
constexpr double currentEntryTint = 0.16;

} // namespace

QColor MenuRowView::backdrop() const
{
    const auto *menu = qobject_cast<const QMenu *>(parentWidget());
    const QColor background =
        menu ? StyledTextPainter::menuBackground(menu) : palette().color(QPalette::Active, QPalette::Window);
    if (!isCurrentEntry())
        return background;
    return ReadableColor::blend(palette().color(QPalette::Active, QPalette::Highlight), background,
                                currentEntryTint);
}

void MenuRowView::drawCurrentEntryMark(QPainter &painter) const
{
    if (!isCurrentEntry())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    painter.setBrush(backdrop());
    // The inset keeps the two-pixel pen, which reaches one pixel to either side of the path,
    // within the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 4, 4);
    painter.restore();
}

QAccessibleInterface *menuRowViewAccessible(const QString &, QObject *object)
{
    // Returning null for other objects lets Qt go on to its other factories.
    if (auto *view = qobject_cast<MenuRowView *>(object))
        return new MenuRowViewAccessible(view);
    return nullptr;
}
