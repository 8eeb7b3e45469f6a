// SPDX-License-Identifier: MIT
#pragma once

#include "platform/scheduler.h"
#include "support/manualclock.h"

#include <QPointer>

#include <algorithm>
#include <vector>

// Delayed tasks that run only when the test moves time on, each at its due
// time on the manual clock, earliest first and in order of posting.
class ManualScheduler final : public Scheduler
{
public:
    explicit ManualScheduler(ManualClock &clock) : m_clock(clock) {}

    void after(double seconds, QObject *context, std::function<void()> task) override
    {
        m_tasks.push_back({m_clock.now() + std::max(0.0, seconds), m_nextOrder++, context, std::move(task)});
    }

    // Moves the clock forward by seconds, running every task that falls due on the way.
    void advance(double seconds)
    {
        const Instant target = m_clock.now() + seconds;
        for (;;) {
            auto next = std::min_element(m_tasks.begin(), m_tasks.end(), [](const Task &a, const Task &b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            if (next == m_tasks.end() || next->due > target)
                break;
            Task task = std::move(*next);
            m_tasks.erase(next);
            m_clock.advance(task.due - m_clock.now());
            if (task.context)
                task.run();
        }
        m_clock.advance(target - m_clock.now());
    }

    int pendingCount() const { return int(m_tasks.size()); }
    // Due times of the waiting tasks relative to now, in order of posting.
    std::vector<double> pendingDelays() const
    {
        std::vector<double> delays;
        for (const Task &task : m_tasks)
            delays.push_back(task.due - m_clock.now());
        return delays;
    }

private:
    struct Task
    {
        Instant due = 0;
        quint64 order = 0;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    ManualClock &m_clock;
    std::vector<Task> m_tasks;
    quint64 m_nextOrder = 0;
};
