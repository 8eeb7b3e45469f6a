// SPDX-License-Identifier: MIT
#pragma once

#include <QMenu>
#include <QStyleOptionMenuItem>

// The tray's menu. A menu that pops up on its own, with no window of the
// program behind it, gets none of the shortcuts its entries show; this one
// takes them while it is open, as a chosen entry: the menu closes, then the
// entry acts. A row whose view acts in place (the summary's range, Refresh
// Now) does on Enter and on its shortcut what a click on it does: the menu
// stays open.
class TrayMenu final : public QMenu
{
    Q_OBJECT

public:
    explicit TrayMenu(QWidget *parent = nullptr);

    // How the menu draws one of its plain entries.
    QStyleOptionMenuItem itemOption(const QAction *action) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
