// SPDX-License-Identifier: MIT
#pragma once

#include "platform/notificationcenter.h"

// The notification centre of the command-line and headless modes: it has no
// screen to show anything on, so permission is refused and nothing is shown.
class QuietNotificationCenter final : public NotificationCenter
{
    Q_OBJECT

public:
    using NotificationCenter::NotificationCenter;
    void readPermission(std::function<void(NotificationPermission)> done) override;
    void requestPermission(std::function<void(bool granted)> done) override;
    void deliver(const QString &identifier, const QString &title, const QString &body,
                 std::function<void(std::optional<QString> error)> done) override;
};
