// SPDX-License-Identifier: MIT
#pragma once

#include "platform/statusitem.h"

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

// The status item in the system tray. The tray shows an icon drawn from the
// title; the full title is the first line of the tooltip.
class TrayStatusItem final : public QObject, public StatusItem
{
    Q_OBJECT

public:
    explicit TrayStatusItem(QObject *parent = nullptr);

    void setTitle(const StatusTitle &title) override;
    void setToolTip(const QString &toolTip) override;
    void setAccessibility(const QString &label, const QString &value) override;
    void performClick() override;
    bool hasButton() const override;

    // The menu a click (or the context menu) opens.
    void setMenu(QMenu *menu);
    QSystemTrayIcon &trayIcon() { return m_tray; }
    const StatusTitle &title() const { return m_title; }

signals:
    // A left click, before the menu opens.
    void clicked();

private:
    void applyToolTip();
    void popUpMenu();

    QSystemTrayIcon m_tray;
    QMenu *m_menu = nullptr;
    StatusTitle m_title;
    QString m_toolTip;
};
