// SPDX-License-Identifier: MIT
#pragma once

#include "app/styledtext.h"
#include "app/widgets/menurowview.h"

#include <QStyleOptionMenuItem>

#include <functional>

class Scheduler;

// The "Refresh Now" row: a click refreshes, and the row reads
// "refreshing…" for a moment so the click is seen to have done something.
class RefreshRowView final : public MenuRowView
{
    Q_OBJECT

public:
    static constexpr double flashSeconds = 0.9;

    // scheduler: runs the end of the flash; it must outlive the view.
    explicit RefreshRowView(Scheduler &scheduler, QWidget *parent = nullptr);

    void configure(const StyledText &normal, const StyledText &refreshing);
    void setOnRefresh(std::function<void()> onRefresh) { m_onRefresh = std::move(onRefresh); }
    // In a menu: how the menu would draw a plain entry for this row (its
    // text, shortcut, shortcut column and highlight). The row is then drawn
    // as that entry, its shortcut in the column of the others.
    void setMenuItemOption(std::function<QStyleOptionMenuItem()> option);
    // Shows the refreshing text; each call ends its own flash 0.9 s later.
    void flashRefreshing();

    bool refreshing() const { return m_refreshing; }
    const StyledText &normalAttr() const { return m_normalAttr; }
    const StyledText &refreshingAttr() const { return m_refreshingAttr; }
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    // Refreshes, as a click does.
    bool actInPlace() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setRefreshing(bool refreshing);

    Scheduler &m_scheduler;
    std::function<void()> m_onRefresh;
    std::function<QStyleOptionMenuItem()> m_menuItemOption;
    bool m_refreshing = false;
    StyledText m_normalAttr;
    StyledText m_refreshingAttr;
};
