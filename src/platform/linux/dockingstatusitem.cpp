// SPDX-License-Identifier: MIT
#include "platform/linux/dockingstatusitem.h"

#include "platform/linux/trayhostwatcher.h"

#include <chrono>

using namespace std::chrono_literals;

// Passes each call to a headless item until a tray appears, then to the tray's item for good. The
// last title and tool tip are kept here so that dock() can hand them over.
DockingStatusItem::DockingStatusItem(TrayHostWatcher &watcher, FILE *waitingOutput, QObject *parent)
    : QObject(parent), m_waiting(waitingOutput)
{
    // Here docked() is emitted before a caller can connect to it, so tray() has to be checked
    // after construction.
    if (watcher.trayPresent()) {
        dock();
        return;
    }
    connect(&watcher, &TrayHostWatcher::trayAppeared, this, &DockingStatusItem::dock);
    watcher.watch(1s);
}

DockingStatusItem::~DockingStatusItem() = default;

void DockingStatusItem::setTitle(const StatusTitle &title)
{
    m_title = title;
    current().setTitle(title);
}

void DockingStatusItem::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    current().setToolTip(toolTip);
}

void DockingStatusItem::setAccessibility(const QString &label, const QString &value)
{
    current().setAccessibility(label, value);
}

void DockingStatusItem::performClick()
{
    current().performClick();
}

void DockingStatusItem::dock()
{
    // A repeated signal must not replace the item, which would leave pointers from tray()
    // dangling.
    if (m_tray)
        return;
    m_tray = std::make_unique<TrayStatusItem>();
    if (m_title)
        m_tray->setTitle(*m_title);
    m_tray->setToolTip(m_toolTip);
    emit docked(*m_tray);
}

StatusItem &DockingStatusItem::current()
{
    if (m_tray)
        return *m_tray;
    return m_waiting;
}
