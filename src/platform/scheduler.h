// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>

// Delayed tasks on the calling thread's event loop. Passed in rather than
// reached through QTimer, so that tests can run debounces and spaced requests
// with a manual clock instead of waiting.
class Scheduler
{
public:
    virtual ~Scheduler() = default;
    // Runs task once, after the delay, unless context has been destroyed by then.
    virtual void after(double seconds, QObject *context, std::function<void()> task) = 0;
};

// The event loop's own single-shot timers.
class QtScheduler final : public Scheduler
{
public:
    void after(double seconds, QObject *context, std::function<void()> task) override;
};
