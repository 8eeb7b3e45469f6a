// SPDX-License-Identifier: MIT
#pragma once

#include "platform/notificationcenter.h"

#include <QDBusConnection>
#include <QHash>

// Notifications through org.freedesktop.Notifications on the session bus.
// Permission is granted when a notification server owns that name; there is
// no per-application switch to ask for, so a request just looks again.
class DBusNotificationCenter final : public NotificationCenter
{
    Q_OBJECT

public:
    explicit DBusNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                    QObject *parent = nullptr);

    void readPermission(std::function<void(NotificationPermission)> done) override;
    void requestPermission(std::function<void(bool granted)> done) override;
    void deliver(const QString &identifier, const QString &title, const QString &body,
                 std::function<void(std::optional<QString> error)> done) override;
    // The server's id of the notification on screen under an identifier, once
    // the server has answered; the next delivery replaces it.
    uint shownId(const QString &identifier) const { return m_shownIds.value(identifier, 0u); }

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void readActivatable(std::function<void(NotificationPermission)> done);

    QDBusConnection m_bus;
    QHash<QString, uint> m_shownIds; // identifier -> the server's id of what is on screen
};
