#include "live/reqsbyend.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace {

bool endsBefore(const ReqsByEnd::Entry &entry, Instant at)
{
    return entry.req.end < at;
}

bool endsAfter(Instant at, const ReqsByEnd::Entry &entry)
{
    return at < entry.req.end;
}

// By end, then by every other figure and the labels: equal requests sit
// together and any one is found by halving, however many share its end.
bool before(const ReqsByEnd::Entry &a, const ReqsByEnd::Entry &b)
{
    const Req &x = a.req;
    const Req &y = b.req;
    return std::tie(x.end, x.start, x.genStart, x.prompt, x.completion, x.cached, x.spend, a.source,
                    a.model) <
           std::tie(y.end, y.start, y.genStart, y.prompt, y.completion, y.cached, y.spend, b.source, b.model);
}

} // namespace

const Req &ReqsByEnd::insert(const Req &req)
{
    Entry entry{req, acquire(req.source), acquire(req.model)};
    // The stored texts share the label's, so equal labels hold one copy.
    entry.req.source = label(entry.source);
    entry.req.model = label(entry.model);
    // Requests arrive mostly in order of end, so the place is near the back and little moves.
    const auto place = std::upper_bound(m_entries.begin(), m_entries.end(), entry, before);
    return m_entries.insert(place, std::move(entry))->req;
}

std::optional<ReqsByEnd::Entry> ReqsByEnd::probe(const Req &stored) const
{
    const auto source = m_labelNumbers.constFind(stored.source);
    const auto model = m_labelNumbers.constFind(stored.model);
    if (source == m_labelNumbers.constEnd() || model == m_labelNumbers.constEnd())
        return std::nullopt; // no stored request carries these labels
    return Entry{stored, *source, *model};
}

void ReqsByEnd::remove(const Req &stored)
{
    const std::optional<Entry> key = probe(stored);
    if (!key)
        return;
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), *key, before);
    if (it == m_entries.end() || before(*key, *it))
        return;
    release(it->source);
    release(it->model);
    m_entries.erase(it);
}

void ReqsByEnd::removeAll(const std::vector<Req> &stored)
{
    std::vector<Entry> doomed;
    doomed.reserve(stored.size());
    for (const Req &req : stored) {
        if (std::optional<Entry> key = probe(req))
            doomed.push_back(std::move(*key));
    }
    if (doomed.empty())
        return;
    std::sort(doomed.begin(), doomed.end(), before);
    // One pass over both sorted lists; each doomed entry takes one equal
    // entry, so of two equal twins removing one keeps the other.
    auto next = doomed.cbegin();
    size_t kept = 0;
    for (size_t index = 0; index < m_entries.size(); ++index) {
        Entry &entry = m_entries[index];
        while (next != doomed.cend() && before(*next, entry))
            ++next; // not stored
        if (next != doomed.cend() && !before(entry, *next)) {
            ++next;
            release(entry.source);
            release(entry.model);
            continue;
        }
        if (kept != index)
            m_entries[kept] = std::move(entry);
        ++kept;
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
