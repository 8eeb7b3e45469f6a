// SPDX-License-Identifier: MIT
#include "live/livestore.h"

#include "core/bounds.h"
#include "core/trace.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Tokens and spend no request can have, or times that are not times.
bool plausible(const Req &req)
{
    return std::isfinite(req.start) && std::isfinite(req.end) && std::isfinite(req.genStart) &&
           Bounds::within(req.prompt, Bounds::requestTokens) &&
           Bounds::within(req.completion, Bounds::requestTokens) &&
           Bounds::within(req.cached, Bounds::requestTokens) &&
           Bounds::within(req.spend, Bounds::requestSpend);
}

} // namespace

void LiveStore::ingest(const QList<SpendRow> &rows, Instant now, const CreditCallback &onCredit)
{
    // Room for a page of new requests at once, rather than growing the
    // tables step by step while they are filed.
    m_reqs.reserve(m_reqs.size() + rows.size());
    for (const SpendRow &row : rows) {
        if (row.req.end > now)
            continue;
        if (!plausible(row.req)) {
            traceMark(
                QString(QStringLiteral("spend-log row skipped, figures out of bounds: ") + row.id.left(80)));
            countUncredited({{row.id, row.req.start}});
            continue;
        }
        ingestOne(row, onCredit);
    }
}

void LiveStore::ingestEvicted(const SpendRow &row, const CreditCallback &onCredit)
{
    const auto evicted = m_evictedCredited.find(row.id);
    if (evicted == m_evictedCredited.end())
        return;
    const Req &fresh = row.req;
    const double tokens = std::max(fresh.total() - evicted->tokens, 0.0);
    const double spend = std::max(fresh.spend - evicted->spend, 0.0);
    if (tokens > 0 || spend > 0) {
        *evicted = {std::max(evicted->tokens, fresh.total()), std::max(evicted->spend, fresh.spend)};
        if (onCredit)
            onCredit(fresh, tokens, spend, true);
    }
}

void LiveStore::ingestOne(const SpendRow &row, const CreditCallback &onCredit)
{
    const Req &fresh = row.req;
    // One lookup finds the stored request or makes the place of a new one:
    // the table grows exactly when the id was not in it.
    const qsizetype before = m_reqs.size();
    LiveStored &stored = m_reqs[row.id];
    if (m_reqs.size() > before) {
        if (m_evictedCredited.contains(row.id)) {
            m_reqs.remove(row.id);
            ingestEvicted(row, onCredit);
            return;
        }
        // The stored copy shares its source and model texts with every
        // other request of the same labels.
        const auto [handle, indexed] = m_byEnd.insert(fresh);
        stored = {*indexed, handle, {fresh.total(), fresh.spend}};
        if (m_onChange)
            m_onChange(nullptr, stored.req);
        // A row first read as a failure that cost nothing is counted already.
        if (!m_uncredited.remove(row.id))
            countStart(fresh.start);
        if (onCredit)
            onCredit(fresh, fresh.total(), fresh.spend, false);
    } else if (stored.req.end < fresh.end || stored.req.total() < fresh.total()) {
        const Req old = stored.req;
        m_byEnd.remove(stored.handle);
        const auto [newHandle, indexed] = m_byEnd.insert(fresh);
        stored.req = *indexed;
        stored.handle = newHandle;
        if (m_onChange)
            m_onChange(&old, stored.req);
        if (m_newestEnd && old.end == *m_newestEnd && fresh.end < old.end)
            m_newestEnd = m_byEnd.latest();
        // Decreases are never credited back, and a rise back to figures
        // already credited is not credited again.
        Credited &credited = stored.credited;
        const double tokens = std::max(fresh.total() - credited.tokens, 0.0);
        const double spend = std::max(fresh.spend - credited.spend, 0.0);
        credited = {std::max(credited.tokens, fresh.total()), std::max(credited.spend, fresh.spend)};
        if (onCredit)
            onCredit(fresh, tokens, spend, true);
    }
    if (!m_newestEnd || fresh.end > *m_newestEnd)
        m_newestEnd = fresh.end;
}

void LiveStore::countStart(Instant start)
{
    const double second = std::floor(start);
    if (!(std::abs(second) < 1e15))
        return;
    StartCount &count = m_starts[qint64(second)];
    ++count.within;
    if (second == start)
        ++count.onTheSecond;
}

qint64 LiveStore::knownStarts(qint64 from, qint64 to) const
{
    if (to < from)
        return 0;
    qint64 known = 0;
    for (auto it = m_starts.lower_bound(from); it != m_starts.end() && it->first <= to; ++it)
        known += it->first < to ? it->second.within : it->second.onTheSecond;
    return known;
}

void LiveStore::countUncredited(const QList<UncreditedRow> &rows)
{
    for (const UncreditedRow &row : rows) {
        if (m_reqs.contains(row.id) || m_uncredited.contains(row.id) || m_evictedCredited.contains(row.id))
            continue;
        m_uncredited.insert(row.id, row.start);
        countStart(row.start);
    }
}

void LiveStore::forgetStartsBefore(qint64 second)
{
    m_starts.erase(m_starts.begin(), m_starts.lower_bound(second));
    m_uncredited.removeIf([second](const auto &entry) { return !(entry.value() >= double(second)); });
}

std::optional<Instant> LiveStore::newestCompleted(Instant at) const
{
    if (!m_newestEnd)
        return std::nullopt;
    if (*m_newestEnd <= at)
        return m_newestEnd;
    return m_byEnd.latestBy(at);
}

int LiveStore::applyEviction(const EvictionPlan &plan)
{
    std::vector<ReqsByEnd::Handle> removed;
    for (const auto &[id, planned] : plan.remove) {
        const auto it = m_reqs.find(id);
        if (it == m_reqs.end() || !(it->req == planned))
            continue;
        removed.push_back(it->handle);
        // A later sweep may read it again; what was credited for it stays known.
        m_evictedCredited.insert(id, it->credited);
        m_reqs.erase(it);
        m_evictedOrder.push_back(id);
    }
    while (qsizetype(m_evictedOrder.size()) > evictedRemembered) {
        m_evictedCredited.remove(m_evictedOrder.front());
        m_evictedOrder.pop_front();
    }
    const int count = int(removed.size());
    m_byEnd.removeAll(std::move(removed));
    return count;
}

EvictionPlan planEviction(const LiveStore::Requests &snapshot, Instant cutoff, int cap, Instant keepAfter)
{
    EvictionPlan plan;
    std::vector<LiveStore::Requests::const_iterator> rest;
    rest.reserve(size_t(snapshot.size()));
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (it->req.end <= cutoff)
            plan.remove.append({it.key(), it->req});
        else
            rest.push_back(it);
    }
    if (rest.size() > size_t(cap)) {
        // Only the few beyond the cap are named; the main thread then touches
        // those alone rather than every survivor.
        std::nth_element(rest.begin(), rest.begin() + cap, rest.end(),
                         [](const auto &a, const auto &b) { return a->req.end > b->req.end; });
        for (auto it = rest.begin() + cap; it != rest.end(); ++it) {
            if ((*it)->req.end <= keepAfter)
                plan.remove.append({(*it).key(), (*it)->req});
        }
    }
    return plan;
}
