// SPDX-License-Identifier: MIT
#include "live/runningshare.h"

#include <algorithm>
#include <array>

namespace {

void add(Totals &totals, const Req &req, const Shares &shares)
{
    totals.tokens += shares.f * req.total();
    totals.fresh += shares.fo * req.completion + shares.f * std::max(req.prompt - req.cached, 0.0);
    totals.completion += shares.fo * req.completion;
    totals.spend += shares.f * req.spend;
    totals.requests += shares.f;
}

double ratio(double whole, double finished)
{
    if (!(finished > 0) || !(whole > finished))
        return 1;
    return std::min(whole / finished, RunningShares::largest);
}

} // namespace

Totals RunningShare::raised(const Totals &finished) const
{
    Totals whole = finished;
    whole.tokens *= tokens;
    whole.fresh *= fresh;
    whole.completion *= completion;
    whole.cached *= tokens;
    whole.spend *= spend;
    whole.requests *= requests;
    return whole;
}

RunningShare RunningShares::measure(const ReqsByEnd &reqs, Instant newest, double span)
{
    // Window k is [ends[k] - span, ends[k]], newest first.
    std::array<Instant, windows> ends{};
    for (int k = 0; k < windows; ++k)
        ends[size_t(k)] = newest - settledAge - k * windowStep;
    const Instant oldest = ends.back() - span;
    // Pooled over every window: what requests finished by each window's end
    // held of it, and what every request now known holds of it.
    Totals finished;
    Totals whole;
    const auto [first, last] = reqs.ending(oldest, newest);
    for (auto it = first; it != last; ++it) {
        const Req &req = it->req;
        for (const Instant end : ends) {
            if (req.start >= end)
                break; // the older windows end earlier still
            const auto shares = req.fractions(end - span, end);
            if (!shares)
                continue;
            add(whole, req, *shares);
            if (req.end <= end)
                add(finished, req, *shares);
        }
    }
    RunningShare share;
    share.tokens = ratio(whole.tokens, finished.tokens);
    share.fresh = ratio(whole.fresh, finished.fresh);
    share.completion = ratio(whole.completion, finished.completion);
    share.spend = ratio(whole.spend, finished.spend);
    share.requests = ratio(whole.requests, finished.requests);
    return share;
}
