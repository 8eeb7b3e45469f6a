// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

enum class NotificationPermission
{
    notDetermined, // never asked
    denied,        // refused, or no notification service is there to show anything
    authorized,    // alerts will be shown
    provisional,   // shown quietly; counts as authorized
};

// The desktop's notification service. Answers arrive later, on the thread that
// owns the centre, never from inside the call that asked.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~NotificationCenter() override = default;

    virtual void readPermission(std::function<void(NotificationPermission)> done) = 0;
    virtual void requestPermission(std::function<void(bool granted)> done) = 0;
    // A new notification with the same identifier replaces the one on screen.
    // done receives the service's error text, or nothing on success.
    virtual void deliver(const QString &identifier, const QString &title, const QString &body,
                         std::function<void(std::optional<QString> error)> done) = 0;

signals:
    // The user clicked the notification (its default action).
    void clicked(const QString &identifier);
};
