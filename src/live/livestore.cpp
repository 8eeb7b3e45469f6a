#include "live/livestore.h"

#include <algorithm>
#include <utility>
#include <vector>

void LiveStore::ingest(const QList<SpendRow> &rows, Instant now, const CreditCallback &onCredit)
{
    for (const SpendRow &row : rows) {
        if (row.req.end > now)
            continue;
        ingestOne(row, onCredit);
    }
}

void LiveStore::ingestOne(const SpendRow &row, const CreditCallback &onCredit)
{
    const Req &fresh = row.req;
    auto it = m_reqs.find(row.id);
    if (it == m_reqs.end()) {
        // The stored copy shares its source and model texts with every
        // other request of the same labels.
        m_reqs.insert(row.id, m_byEnd.insert(fresh));
        m_credited.insert(row.id, {fresh.total(), fresh.spend});
        if (onCredit)
            onCredit(fresh, fresh.total(), fresh.spend, false);
    } else if (it->end < fresh.end || it->total() < fresh.total()) {
        const Req old = *it;
        m_byEnd.remove(old);
        *it = m_byEnd.insert(fresh);
        if (m_newestEnd && old.end == *m_newestEnd && fresh.end < old.end)
            m_newestEnd = m_byEnd.latest();
        // Decreases are never credited back, and a rise back to figures
        // already credited is not credited again.
        Credited &credited = m_credited[row.id];
        const double tokens = std::max(fresh.total() - credited.tokens, 0.0);
        const double spend = std::max(fresh.spend - credited.spend, 0.0);
        credited = {std::max(credited.tokens, fresh.total()), std::max(credited.spend, fresh.spend)};
        if (onCredit)
            onCredit(fresh, tokens, spend, true);
    }
    if (!m_newestEnd || fresh.end > *m_newestEnd)
        m_newestEnd = fresh.end;
}

std::optional<Instant> LiveStore::newestCompleted(Instant at) const
{
    if (!m_newestEnd)
        return std::nullopt;
    if (*m_newestEnd <= at)
        return m_newestEnd;
    return m_byEnd.latestBy(at);
}

int LiveStore::applyEviction(const EvictionPlan &plan, const QHash<QString, Req> &snapshot)
{
    int removed = 0;
    for (const QString &id : plan.drop) {
        auto it = m_reqs.find(id);
        if (it != m_reqs.end() && *it == snapshot.value(id)) {
            m_byEnd.remove(*it);
            m_reqs.erase(it);
            m_credited.remove(id);
            ++removed;
        }
    }
    if (plan.keep) {
        for (auto it = m_reqs.begin(); it != m_reqs.end();) {
            if (plan.keep->contains(it.key())) {
                ++it;
                continue;
            }
            const auto before = snapshot.constFind(it.key());
            if (before != snapshot.constEnd() && *before == *it) {
                m_credited.remove(it.key());
                m_byEnd.remove(*it);
                it = m_reqs.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

EvictionPlan planEviction(const QHash<QString, Req> &snapshot, Instant cutoff, int cap)
{
    EvictionPlan plan;
    std::vector<std::pair<Instant, QString>> rest;
    rest.reserve(size_t(snapshot.size()));
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (it->end <= cutoff)
            plan.drop.append(it.key());
        else
            rest.emplace_back(it->end, it.key());
    }
    if (rest.size() > size_t(cap)) {
        std::nth_element(rest.begin(), rest.begin() + cap, rest.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        QSet<QString> keep;
        keep.reserve(cap);
        for (auto it = rest.begin(); it != rest.begin() + cap; ++it)
            keep.insert(it->second);
        plan.keep = std::move(keep);
    }
    return plan;
}
