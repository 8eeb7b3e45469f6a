// SPDX-License-Identifier: MIT
#include "live/runningshare.h"

#include <algorithm>
#include <cmath>

namespace {

// Grid windows older than this are past every measurement.
constexpr qint64 keptSteps = qint64((RunningShareLedger::settledAge + 900) / RunningShareLedger::step);

// Adds a request's part of one window, or takes it back with a sign of -1. Output counts by its
// own share `fo`, the rest by `f`. The clamp keeps a cached count above the prompt from lowering
// the fresh tokens.
void add(Totals &totals, const Req &req, const Shares &shares, double sign)
{
    totals.tokens += sign * shares.f * req.total();
    totals.fresh += sign * (shares.fo * req.completion + shares.f * std::max(req.prompt - req.cached, 0.0));
    totals.completion += sign * shares.fo * req.completion;
    totals.spend += sign * shares.f * req.spend;
    totals.requests += sign * shares.f;
}

double ratio(double whole, double finished)
{
    // Written as negated comparisons so that NaN also gives the neutral 1. Otherwise 150 over 100
    // gives 1.5, and 2000 over 100 is cut to 10.
    if (!(finished > 0) || !(whole > finished))
        return 1;
    return std::min(whole / finished, RunningShareLedger::largest);
}

double spanOf(int index)
{
    return 60.0 * (index + 1);
}

} // namespace

Totals RunningShare::raised(const Totals &finished) const
{
    Totals whole = finished;
    whole.tokens *= tokens;
    whole.fresh *= fresh;
    whole.completion *= completion;
    // Cached tokens have no measured ratio of their own and follow the one for all tokens.
    whole.cached *= tokens;
    whole.spend *= spend;
    whole.requests *= requests;
    return whole;
}

GroupedTotals RunningShare::raised(GroupedTotals finished) const
{
    finished.all = raised(finished.all);
    for (auto *groups : {&finished.groups, &finished.groups2}) {
        for (Totals &totals : *groups)
            totals = raised(totals);
    }
    return finished;
}

// `before` must be the request as it was last passed in: its parts are subtracted exactly as they
// were added, and any difference would stay in the sums.
void RunningShareLedger::changed(const Req *before, const Req &after)
{
    if (before)
        add(*before, -1);
    add(after, 1);
}

void RunningShareLedger::add(const Req &req, double sign)
{
    // The same test applies when adding and subtracting, so a request left out is never taken back
    // either. It also bounds the number of grid steps below.
    if (!std::isfinite(req.start) || !std::isfinite(req.end) || req.end - req.start > 3600)
        return;
    // Every grid window of every span that the request overlaps.
    const auto first = qint64(std::floor(req.start / step)) + 1;
    // A request from 100 to 130 gives steps 4 to 15, window ends 120 to 450. The range is set by
    // the longest span; fractions() rules out the windows of shorter spans that do not fit.
    const auto last = qint64(std::ceil((req.end + spanOf(spans - 1)) / step));
    // A subtraction leaves these marks alone, so they only ever widen.
    if (sign > 0) {
        m_newestStep = std::max(m_newestStep, last);
        m_oldestStart = std::min(m_oldestStart, req.start);
        m_longest = std::max(m_longest, req.end - req.start);
    }
    // keptSteps is 60, half an hour of steps. Starting no earlier keeps a late row or a
    // subtraction from bringing back windows already dropped.
    for (qint64 k = std::max(first, m_newestStep - keptSteps); k <= last; ++k) {
        const Instant end = double(k) * step;
        std::array<Sums, spans> &sums = m_grid[k];
        for (int index = 0; index < spans; ++index) {
            const auto shares = req.fractions(end - spanOf(index), end);
            if (!shares)
                continue;
            ::add(sums[size_t(index)].whole, req, *shares, sign);
            if (req.end <= end)
                ::add(sums[size_t(index)].finished, req, *shares, sign);
        }
    }
    m_grid.erase(m_grid.begin(), m_grid.lower_bound(m_newestStep - keptSteps));
}

RunningShareLedger::Sums RunningShareLedger::measured(Instant newest, int index, double age) const
{
    // For a newest of 10000 and an age of 900 this is step 303, and the ten windows are 294 to
    // 303. Steps that no request touched are simply absent from the map. Sums are added up before
    // any ratio is taken, so busy windows weigh more than quiet ones.
    const auto newestSettled = qint64(std::floor((newest - age) / step));
    Sums total;
    for (auto it = m_grid.lower_bound(newestSettled - windows + 1);
         it != m_grid.end() && it->first <= newestSettled; ++it) {
        const Sums &sums = it->second[size_t(index)];
        for (const auto &[sum, part] :
             {std::pair(&total.finished, &sums.finished), std::pair(&total.whole, &sums.whole)}) {
            sum->tokens += part->tokens;
            sum->fresh += part->fresh;
            sum->completion += part->completion;
            sum->spend += part->spend;
            sum->requests += part->requests;
        }
    }
    return total;
}

RunningShare RunningShareLedger::share(Instant newest, double span) const
{
    // A span of 60 gives index 0, 61 gives 1, and 300 or more gives 4.
    const int index = std::clamp(int(std::ceil(span / 60)) - 1, 0, spans - 1);
    // The oldest windows measured begin a longest request after the oldest
    // row read, so that every request touching them has been read; the
    // further back they end, the longer the requests that have ended since.
    const double reach = newest - m_oldestStart - m_longest - spanOf(index) - windows * step;
    // For a newest of 10000, an oldest start of 8800, a longest request of 400 and a 60 second
    // span, the reach is 440 and is used as it is. Before any row is read the reach is infinite
    // and nearerAge applies.
    const double age = std::isfinite(reach) ? std::clamp(reach, nearerAge, settledAge) : nearerAge;
    const Sums sums = measured(newest, index, age);
    const auto &[finished, whole] = sums;
    RunningShare share;
    share.tokens = ratio(whole.tokens, finished.tokens);
    share.fresh = ratio(whole.fresh, finished.fresh);
    share.completion = ratio(whole.completion, finished.completion);
    share.spend = ratio(whole.spend, finished.spend);
    share.requests = ratio(whole.requests, finished.requests);
    return share;
}
