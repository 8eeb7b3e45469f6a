// SPDX-License-Identifier: MIT
#include "platform/linux/logindwakesource.h"

namespace {
// Turns logind's sleep signal on the system bus into didWake(). The constructor subscribes if the
// bus is connected and remembers whether that worked, so the destructor undoes only a subscription
// that was made.
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString signal = QStringLiteral("PrepareForSleep");
} // namespace

LogindWakeSource::LogindWakeSource(QDBusConnection bus, QObject *parent)
    : WakeSource(parent), m_bus(std::move(bus))
{
    // QtDBus connects bus signals by slot signature only.
    if (m_bus.isConnected())
        m_connected = m_bus.connect(service, path, interface, signal, this, SLOT(onPrepareForSleep(bool)));
}

LogindWakeSource::~LogindWakeSource()
{
    if (m_connected)
        m_bus.disconnect(service, path, interface, signal, this, SLOT(onPrepareForSleep(bool)));
}

void LogindWakeSource::onPrepareForSleep(bool goingToSleep)
{
    // The signal comes twice per cycle: true before sleep, false after waking.
    if (!goingToSleep)
        emit didWake();
}
