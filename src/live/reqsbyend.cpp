#include "live/reqsbyend.h"

#include <iterator>

const Req &ReqsByEnd::insert(const Req &req)
{
    Entry entry{req, acquire(req.source), acquire(req.model)};
    // The stored texts share the label's, so equal labels hold one copy.
    entry.req.source = label(entry.source);
    entry.req.model = label(entry.model);
    // Requests arrive mostly in order of end: the end is the usual place.
    return m_entries.emplace_hint(m_entries.end(), req.end, std::move(entry))->second.req;
}

void ReqsByEnd::remove(const Req &stored)
{
    const auto [first, last] = m_entries.equal_range(stored.end);
    for (auto it = first; it != last; ++it) {
        if (it->second.req == stored) {
            release(it->second.source);
            release(it->second.model);
            m_entries.erase(it);
            return;
        }
    }
}

ReqsByEnd::Range ReqsByEnd::ending(Instant from, Instant upTo) const
{
    const auto first = m_entries.lower_bound(from);
    if (first == m_entries.end() || first->first > upTo)
        return {first, first};
    return {first, m_entries.upper_bound(upTo)};
}

std::optional<Instant> ReqsByEnd::latest() const
{
    if (m_entries.empty())
        return std::nullopt;
    return m_entries.rbegin()->first;
}

std::optional<Instant> ReqsByEnd::latestBy(Instant at) const
{
    auto after = m_entries.upper_bound(at);
    if (after == m_entries.begin())
        return std::nullopt;
    return std::prev(after)->first;
}

int ReqsByEnd::acquire(const QString &text)
{
    const auto known = m_labelNumbers.constFind(text);
    if (known != m_labelNumbers.constEnd()) {
        ++m_labels[size_t(*known)].uses;
        return *known;
    }
    int number = int(m_labels.size());
    if (m_freeNumbers.empty()) {
        m_labels.push_back({text, 1});
    } else {
        number = m_freeNumbers.back();
        m_freeNumbers.pop_back();
        m_labels[size_t(number)] = {text, 1};
    }
    m_labelNumbers.insert(text, number);
    return number;
}

void ReqsByEnd::release(int number)
{
    Label &label = m_labels[size_t(number)];
    if (--label.uses > 0)
        return;
    m_labelNumbers.remove(label.text);
    label.text.clear();
    m_freeNumbers.push_back(number);
}
