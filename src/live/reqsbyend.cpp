#include "live/reqsbyend.h"

#include <algorithm>
#include <iterator>

namespace {

bool endsBefore(const ReqsByEnd::Entry &entry, Instant at)
{
    return entry.req.end < at;
}

bool endsAfter(Instant at, const ReqsByEnd::Entry &entry)
{
    return at < entry.req.end;
}

} // namespace

const Req &ReqsByEnd::insert(const Req &req)
{
    Entry entry{req, acquire(req.source), acquire(req.model)};
    // The stored texts share the label's, so equal labels hold one copy.
    entry.req.source = label(entry.source);
    entry.req.model = label(entry.model);
    // Requests arrive mostly in order of end, so the place is near the back
    // and little moves. Equal ends keep the order they came in.
    const auto place = std::upper_bound(m_entries.begin(), m_entries.end(), req.end, endsAfter);
    return m_entries.insert(place, std::move(entry))->req;
}

std::optional<size_t> ReqsByEnd::find(const Req &stored, const std::vector<bool> &skip) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), stored.end, endsBefore);
    for (; it != m_entries.end() && it->req.end == stored.end; ++it) {
        const auto index = size_t(it - m_entries.begin());
        if (it->req == stored && (skip.empty() || !skip[index]))
            return index;
    }
    return std::nullopt;
}

void ReqsByEnd::remove(const Req &stored)
{
    const std::optional<size_t> index = find(stored);
    if (!index)
        return;
    const auto it = m_entries.begin() + std::ptrdiff_t(*index);
    release(it->source);
    release(it->model);
    m_entries.erase(it);
}

void ReqsByEnd::removeAll(const std::vector<Req> &stored)
{
    if (stored.empty())
        return;
    // Equal twins share an end and figures; each one removed takes its own place.
    std::vector<bool> doomed(m_entries.size());
    for (const Req &req : stored) {
        if (const std::optional<size_t> index = find(req, doomed))
            doomed[*index] = true;
    }
    size_t kept = 0;
    for (size_t index = 0; index < m_entries.size(); ++index) {
        if (doomed[index]) {
            release(m_entries[index].source);
            release(m_entries[index].model);
        } else {
            if (kept != index)
                m_entries[kept] = std::move(m_entries[index]);
            ++kept;
        }
    }
    m_entries.resize(kept);
}

ReqsByEnd::Range ReqsByEnd::ending(Instant from, Instant upTo) const
{
    const auto first = std::lower_bound(m_entries.begin(), m_entries.end(), from, endsBefore);
    if (first == m_entries.end() || first->req.end > upTo)
        return {first, first};
    return {first, std::upper_bound(first, m_entries.end(), upTo, endsAfter)};
}

std::optional<Instant> ReqsByEnd::latest() const
{
    if (m_entries.empty())
        return std::nullopt;
    return m_entries.back().req.end;
}

std::optional<Instant> ReqsByEnd::latestBy(Instant at) const
{
    const auto after = std::upper_bound(m_entries.begin(), m_entries.end(), at, endsAfter);
    if (after == m_entries.begin())
        return std::nullopt;
    return std::prev(after)->req.end;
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
