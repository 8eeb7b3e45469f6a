// SPDX-License-Identifier: MIT
#include "platform/headless/quietnotificationcenter.h"

// Answers each request with a refusal through a queued call on this object, so a callback never
// runs inside the call that passed it, and is dropped if the object is destroyed first.
void QuietNotificationCenter::readPermission(std::function<void(NotificationPermission)> done)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(NotificationPermission::denied); }, Qt::QueuedConnection);
}

void QuietNotificationCenter::requestPermission(std::function<void(bool granted)> done)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
}

void QuietNotificationCenter::deliver(const QString &, const QString &, const QString &,
                                      std::function<void(std::optional<QString> error)> done)
{
    // The three texts are ignored; the error tells the caller that nothing was shown.
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(QStringLiteral("no notification service in this mode")); },
        Qt::QueuedConnection);
}
