// SPDX-License-Identifier: MIT
#pragma once

#include "platform/headless/headlessstatusitem.h"
#include "platform/linux/traystatusitem.h"
#include "platform/statusitem.h"

#include <QObject>

#include <cstdio>
#include <memory>
#include <optional>

class TrayHostWatcher;

// The tray's status item once a tray is there, the headless one until then:
// an autostart entry may start us before the panel, and a desktop may load
// its tray later still. What the item was last given is shown by the tray
// the moment it docks.
class DockingStatusItem final : public QObject, public StatusItem
{
    Q_OBJECT

public:
    // waitingOutput: where titles are printed while there is no tray.
    DockingStatusItem(TrayHostWatcher &watcher, FILE *waitingOutput, QObject *parent = nullptr);
    ~DockingStatusItem() override;

    void setTitle(const StatusTitle &title) override;
    void setToolTip(const QString &toolTip) override;
    void setAccessibility(const QString &label, const QString &value) override;
    void performClick() override;
    bool hasButton() const override { return true; }

    // The tray's item, or nullptr while there is no tray.
    TrayStatusItem *tray() const { return m_tray.get(); }

signals:
    void docked(TrayStatusItem &tray);

private:
    void dock();
    StatusItem &current();

    HeadlessStatusItem m_waiting;
    std::unique_ptr<TrayStatusItem> m_tray;
    std::optional<StatusTitle> m_title;
    QString m_toolTip;
};
