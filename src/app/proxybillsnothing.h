// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "history/dayrec.h"

#include <optional>

// Whether the proxy prices nothing: a busy week (today and the six UTC days
// before it all present, over a million tokens) with a spend of exactly zero,
// as read by a daily-activity fetch less than ten minutes old that did not
// fail. Money figures are then left out rather than shown as $0.00.
bool proxyBillsNothing(const DayMap &days, std::optional<Instant> lastFetched, bool fetchFailed, Instant now);
