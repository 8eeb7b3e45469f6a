// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>

// Whether this desktop has a tray to dock in: a StatusNotifierItem host
// (KDE Plasma, GNOME with AppIndicator, XFCE, waybar) or an XEmbed tray
// (trayer, stalonetray, older panels). Asked without Qt's own tray code:
// Qt chooses between those two ways once, when its first tray icon is made,
// so nothing may make one before a host is there to be found.
class TrayHostWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit TrayHostWatcher(QDBusConnection bus, QObject *parent = nullptr);

    bool trayPresent() const;
    // Looks again every interval until a tray is there, then says so once.
    void watch(std::chrono::milliseconds interval);

signals:
    void trayAppeared();

private:
    bool statusNotifierHostRegistered() const;
    static bool xembedTrayPresent();

    QDBusConnection m_bus;
    QTimer m_timer;
};
