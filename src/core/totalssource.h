// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QHash>
#include <QString>

#include <limits>
#include <optional>

// A text field of Req that live totals can be grouped by.
enum class GroupKey
{
    source, // the caller's source label
    model,  // the model or model group
};

// Totals over a window: all requests, and the same split by up to two keys.
struct GroupedTotals
{
    Totals all;
    QHash<QString, Totals> groups;  // by the first key; empty when none was asked for
    QHash<QString, Totals> groups2; // by the second key; empty when none was asked for
};

// What the daily history reads of the live requests: pro-rata totals over a
// window. The live log source implements it.
class TotalsSource
{
public:
    static constexpr Instant noCompletionLimit = std::numeric_limits<double>::infinity();

    virtual ~TotalsSource() = default;
    // Requests that completed after completedBy are left out.
    virtual GroupedTotals totals(Instant from, Instant to, std::optional<GroupKey> by,
                                 std::optional<GroupKey> also = std::nullopt,
                                 Instant completedBy = noCompletionLimit) const = 0;
    // The latest end of a request known now that is not after `at`; absent
    // when none is.
    virtual std::optional<Instant> newestCompleted(Instant at) const = 0;
};
