// SPDX-License-Identifier: MIT
#include "platform/scheduler.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

// Hands a delayed task to a precise single-shot Qt timer, tied to the context object.
void QtScheduler::after(double seconds, QObject *context, std::function<void()> task)
{
    // Rounding up keeps a task from running early: 0.0015 s becomes 2 ms. A negative delay becomes
    // 0, and the upper limit fits in an int.
    const int milliseconds = int(std::clamp(std::ceil(seconds * 1000), 0.0, 2'000'000'000.0));
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, std::move(task));
}
