// SPDX-License-Identifier: MIT
#include "platform/linux/trayhostwatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

// Finds out whether a tray exists by asking two independent sources: the StatusNotifierWatcher
// service on D-Bus, then the owner of the X11 tray selection. watch starts a timer that repeats
// the same question until one source says yes. Both checks block the calling thread while they
// wait for an answer.
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// The X screen the display names (":0.1" is screen 1); the tray's selection is per screen.
int displayScreen()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // Searching after the colon keeps dots in a host name out of it: "a.b:0" has no screen part
    // and gives 0, ":0.1" gives 1.
    const qsizetype dot = display.indexOf('.', colon + 1);
    if (colon < 0 || dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

} // namespace

TrayHostWatcher::TrayHostWatcher(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!trayPresent())
            return;
        // Stopped before the signal, so a slot that calls watch again leaves the timer running.
        m_timer.stop();
        emit trayAppeared();
    });
}

bool TrayHostWatcher::trayPresent() const
{
    return statusNotifierHostRegistered() || xembedTrayPresent();
}

void TrayHostWatcher::watch(std::chrono::milliseconds interval)
{
    // The first look comes after one interval, not at once; calling again restarts the wait.
    m_timer.start(interval);
}

bool TrayHostWatcher::statusNotifierHostRegistered() const
{
    if (!m_bus.isConnected() || !m_bus.interface() || !m_bus.interface()->isServiceRegistered(watcherService))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Waits at most a second; a timeout comes back as an error message, which counts as no host.
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps the value in a D-Bus variant, so it is unwrapped before it is read as a
    // bool.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

bool TrayHostWatcher::xembedTrayPresent()
{
    if (QGuiApplication::platformName() != u"xcb")
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
    // The 1 means only if it exists, so asking does not create the atom.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(selection.size()), selection.constData()),
        nullptr);
    if (!atom)
        return false;
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE)
        return false; // nobody ever asked for the selection on this display
    // The atom outlives a tray that has quit, so its existence alone proves nothing; a current
    // owner does.
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, name), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}
