// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "core/totalssource.h"
#include "live/reqsbyend.h"

#include <QHash>
#include <QString>

#include <optional>

// The live window's totals and, from the same pass, the five minutes ending
// where the window ends.
struct LiveTotals
{
    Totals all;
    QHash<QString, Totals> groups;  // by the first key
    QHash<QString, Totals> groups2; // by the second key
    Totals five;
};

// Pro-rata sums over [from, to]: each request counts with the share of its
// duration inside the window, its output tokens with the share of its
// output phase. Requests that completed after completedBy are left out.
GroupedTotals totalsOver(const QHash<QString, Req> &reqs, Instant from, Instant to,
                         std::optional<GroupKey> by, std::optional<GroupKey> also, Instant completedBy);

// One pass for the display tick: the window and the five minutes before `to`.
LiveTotals totalsLiveOver(const QHash<QString, Req> &reqs, Instant from, Instant to,
                          std::optional<GroupKey> by, std::optional<GroupKey> also, Instant completedBy);

// The same sums over the requests in order of end: only those that end after
// the window opens can reach into it.
GroupedTotals totalsByEnd(const ReqsByEnd &reqs, Instant from, Instant to, std::optional<GroupKey> by,
                          std::optional<GroupKey> also, Instant completedBy);
LiveTotals totalsLiveByEnd(const ReqsByEnd &reqs, Instant from, Instant to, std::optional<GroupKey> by,
                           std::optional<GroupKey> also, Instant completedBy);
