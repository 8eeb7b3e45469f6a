// SPDX-License-Identifier: MIT
#include "app/statusclick.h"

// Decides from ages alone: the last poll and the newest log must both be recent to skip polling,
// and a missing value for either counts as old.
ClickPoll statusClickPoll(std::optional<Instant> lastSuccess, std::optional<double> logAge, Instant now,
                          Instant lastClickPoll)
{
    if (lastSuccess && logAge && *logAge <= 15 && now - *lastSuccess <= 3)
        return ClickPoll::fresh;
    if (now - lastClickPoll > 2)
        return ClickPoll::forced;
    return ClickPoll::tooSoon;
}
