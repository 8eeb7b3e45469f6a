// SPDX-License-Identifier: MIT
#pragma once

#include "platform/wakesource.h"

#include <QDBusConnection>

// logind announces sleep and wake with PrepareForSleep(bool) on the system bus.
// Without a system bus (containers, some CI machines) nothing is ever reported.
class LogindWakeSource final : public WakeSource
{
    Q_OBJECT

public:
    explicit LogindWakeSource(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    ~LogindWakeSource() override;

private slots:
    void onPrepareForSleep(bool goingToSleep);

private:
    QDBusConnection m_bus;
    bool m_connected = false;
};
