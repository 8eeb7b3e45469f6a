#include "live/livetotals.h"

#include <algorithm>

namespace {

constexpr double fiveMinutes = 300;

void add(Totals &totals, const Req &req, const Shares &shares)
{
    totals.tokens += shares.f * req.total();
    totals.fresh += shares.fo * req.completion + shares.f * std::max(req.prompt - req.cached, 0.0);
    totals.completion += shares.fo * req.completion;
    totals.cached += shares.f * req.cached;
    totals.spend += shares.f * req.spend;
    totals.requests += shares.f;
    totals.rowCount += 1;
}

const QString &field(const Req &req, GroupKey key)
{
    return key == GroupKey::source ? req.source : req.model;
}

template <typename Grouped>
void addGrouped(Grouped &result, const Req &req, const Shares &shares, std::optional<GroupKey> by,
                std::optional<GroupKey> also)
{
    add(result.all, req, shares);
    if (by)
        add(result.groups[field(req, *by)], req, shares);
    if (also)
        add(result.groups2[field(req, *also)], req, shares);
}

} // namespace

GroupedTotals totalsOver(const QHash<QString, Req> &reqs, Instant from, Instant to,
                         std::optional<GroupKey> by, std::optional<GroupKey> also, Instant completedBy)
{
    GroupedTotals result;
    for (const Req &req : reqs) {
        if (req.end > completedBy)
            continue;
        if (const auto shares = req.fractions(from, to))
            addGrouped(result, req, *shares, by, also);
    }
    return result;
}

LiveTotals totalsLiveOver(const QHash<QString, Req> &reqs, Instant from, Instant to,
                          std::optional<GroupKey> by, std::optional<GroupKey> also, Instant completedBy)
{
    LiveTotals result;
    const Instant fiveFrom = to - fiveMinutes;
    for (const Req &req : reqs) {
        if (req.end > completedBy)
            continue;
        if (const auto shares = req.fractions(fiveFrom, to))
            add(result.five, req, *shares);
        if (const auto shares = req.fractions(from, to))
            addGrouped(result, req, *shares, by, also);
    }
    return result;
}
