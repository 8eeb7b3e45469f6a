// SPDX-License-Identifier: MIT
#pragma once

#include "platform/clock.h"

#include <QtGlobal>

// When the proxy writes a finished request's row. A production proxy queues
// rows in memory and writes the queue every `interval` seconds plus up to
// `jitter` seconds, so rows appear in bursts, up to interval + jitter after
// their request ended. An interval of 0 writes each row as its request ends.
class BatchWrites
{
public:
    static constexpr double defaultJitter = 5;

    BatchWrites() = default;
    BatchWrites(quint64 seed, double interval, double jitter = defaultJitter);

    bool on() const { return m_interval > 0; }
    // The first write at or after `ended`.
    Instant writtenAt(Instant ended) const;
    // No row waits longer than this after its request ended.
    double longestWait() const { return on() ? m_interval + m_jitter : 0; }

private:
    // Write k happens at k * interval plus its own jitter, below the
    // interval, so writes keep their order.
    Instant writeTime(qint64 k) const;

    quint64 m_seed = 0;
    double m_interval = 0;
    double m_jitter = 0;
};
