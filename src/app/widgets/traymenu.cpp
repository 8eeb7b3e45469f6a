// SPDX-License-Identifier: MIT
#include "app/widgets/traymenu.h"

#include "app/widgets/menurowview.h"

#include <QKeyEvent>
#include <QWidgetAction>

namespace {

// A row's view acts itself: triggering its action would close the menu.
bool actInPlace(QAction *action)
{
    // Both casts give null for null, so a plain entry, or a row with another kind of widget,
    // yields false and the caller goes on as usual.
    auto *widgetAction = qobject_cast<QWidgetAction *>(action);
    auto *view = widgetAction ? qobject_cast<MenuRowView *>(widgetAction->defaultWidget()) : nullptr;
    return view && view->actInPlace();
}

} // namespace

TrayMenu::TrayMenu(QWidget *parent) : QMenu(parent)
{}

QStyleOptionMenuItem TrayMenu::itemOption(const QAction *action) const
{
    QStyleOptionMenuItem option;
    initStyleOption(&option, action);
    return option;
}

void TrayMenu::keyPressEvent(QKeyEvent *event)
{
    QAction *current = activeAction();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && current && current->isEnabled() && actInPlace(current)) {
        event->accept();
        return;
    }
    // The modifiers are part of the combination, so Ctrl+R does not match an entry whose shortcut
    // is plain R. The first usable entry that matches wins.
    const QKeySequence pressed(event->keyCombination());
    for (QAction *action : actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled() ||
            !action->shortcuts().contains(pressed))
            continue;
        event->accept();
        // This call has already acted when it returns true; only a false leaves the entry to be
        // triggered.
        if (actInPlace(action))
            return;
        hide();
        action->trigger();
        return;
    }
    QMenu::keyPressEvent(event);
}
