// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// Tells when the machine has woken from sleep.
class WakeSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void didWake();
};
