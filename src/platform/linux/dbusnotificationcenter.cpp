// SPDX-License-Identifier: MIT
#include "platform/linux/dbusnotificationcenter.h"

#include "core/appid.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
// Talks to the desktop's notification server over D-Bus with asynchronous calls, so no method
// waits for an answer. Permission is worked out from whether a server is running or can be
// started. Each delivery's reply brings the server's id, which m_shownIds keeps under the caller's
// identifier. The next delivery reads it to replace what is on screen, a click is traced back
// through it, and a close removes it.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection bus, QObject *parent)
    : NotificationCenter(parent), m_bus(std::move(bus))
{
    // Without a bus there are no signals to subscribe to; the other methods test the connection
    // again and answer with a refusal or an error.
    if (!m_bus.isConnected())
        return;
    // QtDBus connects bus signals by slot signature only.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

// Asks in up to two steps: first whether the server's name has an owner, then, if not or if that
// call fails, whether the bus could start one.
void DBusNotificationCenter::readPermission(std::function<void(NotificationPermission)> done)
{
    if (!m_bus.isConnected()) {
        // Queued so that the callback runs after this method returns, as it does when the bus is
        // asked.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(NotificationPermission::denied); }, Qt::QueuedConnection);
        return;
    }
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
        << service;
    // The watcher is a child of this object, so destroying the object drops the pending answer and
    // its callback is not called.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    // The lambda is mutable because it may have to move the callback on to the second step; in a
    // const one, std::move would only copy it.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher *w) mutable {
                const QDBusPendingReply<bool> reply = *w;
                // Deleted later, since this code runs inside the watcher's own signal.
                w->deleteLater();
                if (!reply.isError() && reply.value()) {
                    done(NotificationPermission::authorized);
                    return;
                }
                // Many daemons (dunst, mako, xfce4-notifyd) are started by the
                // bus on the first notification: one the bus can start serves too.
                readActivatable(std::move(done));
            });
}

void DBusNotificationCenter::readActivatable(std::function<void(NotificationPermission)> done)
{
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *w) {
                const QDBusPendingReply<QStringList> reply = *w;
                w->deleteLater();
                // A failed call counts as not startable, so the callback still gets an answer.
                const bool startable = !reply.isError() && reply.value().contains(service);
                done(startable ? NotificationPermission::authorized : NotificationPermission::denied);
            });
}

void DBusNotificationCenter::requestPermission(std::function<void(bool granted)> done)
{
    readPermission([done = std::move(done)](NotificationPermission permission) {
        done(permission == NotificationPermission::authorized);
    });
}

void DBusNotificationCenter::deliver(const QString &identifier, const QString &title, const QString &body,
                                     std::function<void(std::optional<QString> error)> done)
{
    if (!m_bus.isConnected()) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(QStringLiteral("no D-Bus session bus")); },
            Qt::QueuedConnection);
        return;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(velvoraAppId));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // For example, the first delivery under "a" sends 0, which asks for a new notification; if the
    // server answers 7, the next one under "a" sends 7 and takes its place. The "default" action
    // is what onActionInvoked() looks for, and the final -1 leaves the expiry time to the server.
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    notify << QStringLiteral("Velvora") << m_shownIds.value(identifier, 0u)
           << QString::fromLatin1(velvoraAppId) << title << body
           << QStringList{QStringLiteral("default"), QStringLiteral("Open Velvora")} << hints << -1;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, done = std::move(done)](QDBusPendingCallWatcher *w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    // The message may be empty; the D-Bus error name then stands in, so the caller
                    // has some text.
                    done(reply.error().message().isEmpty() ? reply.error().name() : reply.error().message());
                    return;
                }
                // Overwrites the identifier's earlier id, so clicks and closes are matched against
                // the latest one only.
                m_shownIds.insert(identifier, reply.value());
                done(std::nullopt);
            });
}

// The signal carries only the server's id, so the map is searched by value to find the identifier.
// An id that is not in it, such as one of another program's notifications, is ignored.
void DBusNotificationCenter::onActionInvoked(uint id, const QString &actionKey)
{
    if (actionKey != u"default")
        return;
    for (auto it = m_shownIds.cbegin(); it != m_shownIds.cend(); ++it) {
        if (it.value() == id) {
            emit clicked(it.key());
            return;
        }
    }
}

void DBusNotificationCenter::onNotificationClosed(uint id, uint)
{
    // A closed notification cannot be replaced; the next one gets a fresh id.
    for (auto it = m_shownIds.begin(); it != m_shownIds.end(); ++it) {
        if (it.value() == id) {
            m_shownIds.erase(it);
            return;
        }
    }
}
