// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// The rules of the poll schedule, as pure functions over the connection
// health; the live source applies them to its own state.
namespace PollRules {

// A time before anything the proxy can log: "never" for last-attempt times.
inline constexpr Instant distantPast = -62'135'596'800.0;
// Jitter draws are uniform over 0 ... jitterRange inclusive.
inline constexpr quint64 jitterRange = quint64(1) << 53;
inline constexpr int maxErrorStreak = 8;
inline constexpr double emptyStoreDeepEvery = 5;
inline constexpr double evictEvery = 60;
inline constexpr int evictCap = 20'000;
inline constexpr double evictAfter = 3605; // an hour and the poll's own slack
// Requests that ended this recently stay whatever the cap: the five-minute
// figures and the rate window are made of them.
inline constexpr double evictKeepRecent = 360;
// While the store is over its cap, evictions run at most this often.
inline constexpr double evictOverCapEvery = 10;

// What the fast polls have learnt about the proxy.
struct Health
{
    std::optional<QString> lastError;
    std::optional<Instant> lastSuccess;
    int fastErrorStreak = 0;
    Instant nextFastAttempt = distantPast;
    Instant lastDeepAttempt = distantPast;
    bool reconnecting = false;
    int recoverStreak = 0;
    std::optional<Instant> recoveredAt;
    friend bool operator==(const Health &, const Health &) = default;
};

// How the connection looks to the user.
enum class ConnectionState
{
    connecting,   // nothing has succeeded yet, whatever failed
    connected,    // polls succeed, or a single failure only
    reconnecting, // two or more failures in a row after an earlier success
    confirming,   // successes again, but not yet enough to trust them
};

// 1, 2, 4 ... seconds after the first, second, third failure, capped.
double backoffDelay(int fastErrorStreak);
// A factor in [0.8, 1.2] from a draw in [0, jitterRange].
double jitterFactor(quint64 draw);

void fastFailed(Health &health, const QString &message, Instant now, double jitter);
void fastSucceeded(Health &health, Instant now);

bool deepSweepDue(Instant now, Instant lastDeepAttempt, bool storeEmpty);
bool evictionDue(Instant now, Instant lastEvict, qsizetype storeSize);
// Whole seconds until the next fast poll, rounded up; 0 when it is due.
int secondsUntil(Instant nextFastAttempt, Instant at);
ConnectionState connectionState(const Health &health);

} // namespace PollRules
