// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <optional>

// What a click on the status item does before its menu opens.
enum class ClickPoll
{
    fresh,   // a good poll within 3 s and a log at most 15 s old: nothing to do
    forced,  // the data may be old: poll now
    tooSoon, // a click forced a poll at most 2 s ago: leave it be
};

// lastSuccess: the last good poll; logAge: the newest log's age in the
// current window; lastClickPoll: when a click last forced a poll.
ClickPoll statusClickPoll(std::optional<Instant> lastSuccess, std::optional<double> logAge, Instant now,
                          Instant lastClickPoll);
