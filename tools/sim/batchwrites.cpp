// SPDX-License-Identifier: MIT
#include "batchwrites.h"

#include "simrandom.h"

#include <algorithm>
#include <cmath>

// Derives each write's time from the seed and its index alone, so a time can be computed without
// stored state or an order of calls.
BatchWrites::BatchWrites(quint64 seed, double interval, double jitter)
    : m_seed(seed), m_interval(std::max(interval, 0.0)),
      m_jitter(std::clamp(jitter, 0.0, std::max(interval - 0.001, 0.0)))
{}

Instant BatchWrites::writeTime(qint64 k) const
{
    SimRandom random = SimRandom::forParts({m_seed, 0xba7c4ull, quint64(k)});
    // Whole milliseconds, as every time the proxy stamps.
    return std::round((double(k) * m_interval + m_jitter * random.uniform()) * 1000) / 1000;
}

Instant BatchWrites::writtenAt(Instant ended) const
{
    if (!on())
        return ended;
    // Jitter stays below the interval, so write k - 1 precedes `ended` and k or k + 1 must be the
    // answer.
    const auto k = qint64(std::floor(ended / m_interval));
    const Instant write = writeTime(k);
    return write >= ended ? write : writeTime(k + 1);
}
