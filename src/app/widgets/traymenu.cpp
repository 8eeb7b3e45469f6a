// SPDX-License-Identifier: MIT
#include "app/widgets/traymenu.h"

#include <QKeyEvent>

namespace {

constexpr char actsInPlaceProperty[] = "velvoraActsInPlace";

} // namespace

TrayMenu::TrayMenu(QWidget *parent) : QMenu(parent)
{}

void TrayMenu::setActsInPlace(QAction *action)
{
    action->setProperty(actsInPlaceProperty, true);
}

bool TrayMenu::actsInPlace(const QAction *action)
{
    return action->property(actsInPlaceProperty).toBool();
}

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
    if (enter && current && current->isEnabled() && actsInPlace(current)) {
        event->accept();
        current->trigger();
        return;
    }
    const QKeySequence pressed(event->keyCombination());
    for (QAction *action : actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled() ||
            !action->shortcuts().contains(pressed))
            continue;
        event->accept();
        if (!actsInPlace(action))
            hide();
        action->trigger();
        return;
    }
    QMenu::keyPressEvent(event);
}
