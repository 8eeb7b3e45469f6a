// SPDX-License-Identifier: MIT
#include "alerts/spikerule.h"

#include "core/config.h"

#include <cmath>

// Judges a single tick and keeps nothing itself: the caller passes in the streak and the time of
// the last alert, and must store the returned streak for the next tick. Rates that are not finite
// suppress the tick.
bool spikeSuppressed(bool alertsOn, bool authorized, const SpikeInputs &inputs)
{
    return !alertsOn || !authorized || inputs.warmup || inputs.offline || !std::isfinite(inputs.burn) ||
           !std::isfinite(inputs.fiveBurn);
}

SpikeDecision spikeRule(int streak, std::optional<Instant> lastSpike, Instant now, bool suppressed,
                        const SpikeInputs &inputs)
{
    if (suppressed)
        return {0, false};
    const bool spikeTick =
        inputs.burn > Config::spikeFloorTokPerSec && inputs.burn > inputs.fiveBurn * Config::spikeMultiplier;
    if (!spikeTick)
        return {0, false};
    if (streak + 1 < Config::spikeTicks)
        return {streak + 1, false};
    // The spike is dropped, not deferred, while the last alert is recent.
    const bool coolingDown = lastSpike && now - *lastSpike < Config::spikeCooldown;
    // The streak restarts even when the alert is dropped, so a lasting spike must build a new one
    // before it is judged again.
    return {0, !coolingDown};
}
