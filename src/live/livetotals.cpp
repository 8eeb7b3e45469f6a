// SPDX-License-Identifier: MIT
#include "live/livetotals.h"

#include <algorithm>
#include <vector>

namespace {

// Sums tokens, spend and request counts over a time window, weighting each request by the share of
// it that falls inside. The four entry points at the end differ in two ways: whether they walk a
// plain hash or the end-ordered index, and whether they also fill the five-minute totals. All of
// them run the same template loop, which hands each counted request to two group collectors and
// then calls their finish(). Group results from the index are complete only after that call.
constexpr double fiveMinutes = 300;

void add(Totals &totals, const Req &req, const Shares &shares)
{
    totals.tokens += shares.f * req.total();
    // Output tokens use the output-phase share, the uncached prompt the overall share. The floor
    // keeps a cached count above the prompt from subtracting: prompt 100 with cached 120 adds 0,
    // not -20.
    totals.fresh += shares.fo * req.completion + shares.f * std::max(req.prompt - req.cached, 0.0);
    totals.completion += shares.fo * req.completion;
    totals.cached += shares.f * req.cached;
    totals.spend += shares.f * req.spend;
    // A request half inside the window adds 0.5 here but a whole 1 to rowCount.
    totals.requests += shares.f;
    totals.rowCount += 1;
}

const QString &field(const Req &req, GroupKey key)
{
    return key == GroupKey::source ? req.source : req.model;
}

// Groups by hashing each request's texts: for a plain map of requests.
class TextGroups
{
public:
    TextGroups(QHash<QString, Totals> &groups, std::optional<GroupKey> key) : m_groups(groups), m_key(key) {}

    void add(const Req &req, const Shares &shares)
    {
        // Without a key nothing is grouped and the map stays empty. The leading :: is needed
        // because the member add hides the free function.
        if (m_key)
            ::add(m_groups[field(req, *m_key)], req, shares);
    }
    void finish() {}

private:
    QHash<QString, Totals> &m_groups;
    std::optional<GroupKey> m_key;
};

// Groups by the index's label numbers into an array, and names the groups
// once at the end.
class LabelGroups
{
public:
    LabelGroups(QHash<QString, Totals> &groups, std::optional<GroupKey> key, const ReqsByEnd &index)
        : m_groups(groups), m_key(key), m_index(index)
    {
        // Sized once, so the index must gain no labels before finish() has run. Without a key the
        // array stays empty and finish() inserts nothing.
        if (m_key)
            m_slots.resize(size_t(index.labelCount()));
    }

    void add(const ReqsByEnd::Entry &entry, const Shares &shares)
    {
        if (!m_key)
            return;
        const int number = *m_key == GroupKey::source ? entry.source : entry.model;
        ::add(m_slots[size_t(number)], entry.req, shares);
    }
    void finish()
    {
        for (size_t number = 0; number < m_slots.size(); ++number) {
            // Labels that no counted request used are left out of the result.
            if (m_slots[number].rowCount > 0)
                m_groups.insert(m_index.label(int(number)), m_slots[number]);
        }
    }

private:
    QHash<QString, Totals> &m_groups;
    std::optional<GroupKey> m_key;
    const ReqsByEnd &m_index;
    std::vector<Totals> m_slots;
};

// The requests of a hash are visited whole; those of the index are already
// narrowed to the ones that can count.
const Req &request(const Req &req)
{
    return req;
}

const Req &request(const ReqsByEnd::Entry &entry)
{
    return entry.req;
}

// `five` is absent when only the window is asked for.
template <typename Iterator, typename Groups>
void sum(Iterator first, Iterator last, Instant from, Instant to, Instant completedBy, Totals &all,
         Totals *five, Groups &groups, Groups &groups2)
{
    const Instant fiveFrom = to - fiveMinutes;
    for (auto it = first; it != last; ++it) {
        const Req &req = request(*it);
        // Tested before both sums, so the window and the five minutes leave out the same requests.
        if (req.end > completedBy)
            continue;
        if (five) {
            if (const auto shares = req.fractions(fiveFrom, to))
                add(*five, req, *shares);
        }
        if (const auto shares = req.fractions(from, to)) {
            add(all, req, *shares);
            // Passes the element itself rather than req, since LabelGroups needs the entry's label
            // numbers.
            groups.add(*it, *shares);
            groups2.add(*it, *shares);
        }
    }
    groups.finish();
    groups2.finish();
}

} // namespace

GroupedTotals totalsOver(const QHash<QString, Req> &reqs, Instant from, Instant to,
                         std::optional<GroupKey> by, std::optional<GroupKey> also, Instant completedBy)
{
    GroupedTotals result;
    TextGroups groups(result.groups, by);
    TextGroups groups2(result.groups2, also);
    sum(reqs.cbegin(), reqs.cend(), from, to, completedBy, result.all, nullptr, groups, groups2);
    return result;
}

LiveTotals totalsLiveOver(const QHash<QString, Req> &reqs, Instant from, Instant to,
                          std::optional<GroupKey> by, std::optional<GroupKey> also, Instant completedBy)
{
    LiveTotals result;
    TextGroups groups(result.groups, by);
    TextGroups groups2(result.groups2, also);
    sum(reqs.cbegin(), reqs.cend(), from, to, completedBy, result.all, &result.five, groups, groups2);
    return result;
}

GroupedTotals totalsByEnd(const ReqsByEnd &reqs, Instant from, Instant to, std::optional<GroupKey> by,
                          std::optional<GroupKey> also, Instant completedBy)
{
    GroupedTotals result;
    LabelGroups groups(result.groups, by, reqs);
    LabelGroups groups2(result.groups2, also, reqs);
    const auto [first, last] = reqs.ending(from, completedBy);
    sum(first, last, from, to, completedBy, result.all, nullptr, groups, groups2);
    return result;
}

LiveTotals totalsLiveByEnd(const ReqsByEnd &reqs, Instant from, Instant to, std::optional<GroupKey> by,
                           std::optional<GroupKey> also, Instant completedBy)
{
    LiveTotals result;
    LabelGroups groups(result.groups, by, reqs);
    LabelGroups groups2(result.groups2, also, reqs);
    // Starts at the earlier of the two openings, or a short window would starve the five-minute
    // sum: with from 940 and to 1000, the range must begin at 700. Entries too early for the main
    // window are then dropped by their fractions in sum().
    const auto [first, last] = reqs.ending(std::min(from, to - fiveMinutes), completedBy);
    sum(first, last, from, to, completedBy, result.all, &result.five, groups, groups2);
    return result;
}
