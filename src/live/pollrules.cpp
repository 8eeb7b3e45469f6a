// SPDX-License-Identifier: MIT
#include "live/pollrules.h"

#include "core/config.h"

#include <algorithm>
#include <cmath>

namespace PollRules {

// Decides when polls, sweeps and evictions are due and how the connection is described. Fast-poll
// outcomes update a shared Health record: failures lengthen the wait and successes clear it. The
// remaining functions derive their answers from the times and streaks they are given.
double backoffDelay(int fastErrorStreak)
{
    if (fastErrorStreak <= 1)
        return 1;
    // Doubles with each failure up to the cap: a streak of 2 waits 2 seconds, 3 waits 4.
    return std::min(std::ldexp(1.0, fastErrorStreak - 1), Config::maxBackoff);
}

double jitterFactor(quint64 draw)
{
    if (draw >= jitterRange)
        return 1.2;
    // Maps a draw of 0 to 0.8 and one of half the range to 1.0.
    return 0.8 + 0.4 * double(draw) / double(jitterRange);
}

void fastFailed(Health &health, const QString &message, Instant now, double jitter)
{
    health.lastError = message;
    health.fastErrorStreak = std::min(health.fastErrorStreak + 1, maxErrorStreak);
    health.recoverStreak = 0;
    // A single failure does not count as an outage; the second in a row does.
    if (health.fastErrorStreak >= 2) {
        health.reconnecting = true;
        health.recoveredAt.reset();
    }
    health.nextFastAttempt = now + backoffDelay(health.fastErrorStreak) * jitter;
    // Deep sweeps wait while the outage lasts.
    if (health.fastErrorStreak >= 3)
        health.lastDeepAttempt = now;
}

void fastSucceeded(Health &health, Instant now)
{
    if (health.reconnecting) {
        // One good answer after an outage may be luck; the error stays shown
        // until a few in a row agree.
        if (++health.recoverStreak >= Config::recoverStreakNeeded) {
            health.reconnecting = false;
            health.recoverStreak = 0;
            health.lastError.reset();
            health.recoveredAt = now;
        }
    } else {
        health.lastError.reset();
    }
    health.lastSuccess = now;
    health.fastErrorStreak = 0;
    // Lifts any back-off, so the next fast poll is due at once.
    health.nextFastAttempt = distantPast;
}

bool deepSweepDue(Instant now, Instant lastDeepAttempt, bool storeEmpty)
{
    const double since = now - lastDeepAttempt;
    return since > Config::deepEvery || (storeEmpty && since > emptyStoreDeepEvery);
}

bool evictionDue(Instant now, Instant lastEvict, qsizetype storeSize)
{
    const double since = now - lastEvict;
    return since > evictEvery || (storeSize > evictCap && since > evictOverCapEvery);
}

int secondsUntil(Instant nextFastAttempt, Instant at)
{
    // Rounds up, so 0.2 seconds left shows as 1; the cap keeps the conversion to int in range.
    const double wait = std::ceil(nextFastAttempt - at);
    return wait > 0 ? int(std::min(wait, 1e9)) : 0;
}

ConnectionState connectionState(const Health &health)
{
    // Comes first: until something has succeeded, even repeated failures read as connecting.
    if (!health.lastSuccess)
        return ConnectionState::connecting;
    if (health.reconnecting)
        return health.recoverStreak > 0 ? ConnectionState::confirming : ConnectionState::reconnecting;
    return ConnectionState::connected;
}

} // namespace PollRules
