// SPDX-License-Identifier: MIT
#include "live/reqsbyend.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace {

// Two comparators for one order: std::lower_bound passes the element first, std::upper_bound the
// searched value.
bool endsBefore(const ReqsByEnd::Entry &entry, Instant at)
{
    return entry.req.end < at;
}

bool endsAfter(Instant at, const ReqsByEnd::Entry &entry)
{
    return at < entry.req.end;
}

bool before(const ReqsByEnd::Entry &entry, const ReqsByEnd::Handle &handle)
{
    return std::tie(entry.req.end, entry.seq) < std::tie(handle.end, handle.seq);
}

bool handleBefore(const ReqsByEnd::Handle &a, const ReqsByEnd::Handle &b)
{
    return std::tie(a.end, a.seq) < std::tie(b.end, b.seq);
}

bool same(const ReqsByEnd::Entry &entry, const ReqsByEnd::Handle &handle)
{
    // Comparing the ends exactly is fine, because the handle holds a copy of the stored end and
    // not a recomputed one.
    return entry.req.end == handle.end && entry.seq == handle.seq;
}

// The very same string, not only the same text.
bool identical(const QString &a, const QString &b)
{
    return a.isSharedWith(b) && a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

std::pair<ReqsByEnd::Handle, const Req *> ReqsByEnd::insert(const Req &req)
{
    // The labels are acquired before the entry is built, as it takes its texts from them. Each
    // stored entry holds one use of its source label and one of its model label, given back on
    // removal.
    const int source = acquire(req.source);
    const int model = acquire(req.model);
    // The stored texts share the label's, so equal labels hold one copy.
    Entry entry{Req{req.start, req.end, req.genStart, req.prompt, req.completion, req.cached, req.spend,
                    label(source), label(model)},
                source, model, m_nextSeq++};
    const Handle handle{req.end, entry.seq};
    // Requests arrive mostly in order of end: those go straight to the back.
    const bool inOrder =
        m_sorted == m_entries.size() && (m_entries.empty() || m_entries.back().req.end <= req.end);
    // An entry that comes too early leaves m_sorted where it is, and later ones then wait behind
    // it too. With ends 10, 20, 15, 30, m_sorted stays at 2 until settle() puts 15 and 30 in
    // place.
    m_entries.push_back(std::move(entry));
    if (inOrder)
        m_sorted = m_entries.size();
    return {handle, &m_entries.back().req};
}

// Const for the readers' sake, yet it reorders the mutable array: even a read can invalidate
// iterators and pointers handed out earlier.
void ReqsByEnd::settle() const
{
    if (m_sorted == m_entries.size())
        return;
    const auto middle = m_entries.begin() + qsizetype(m_sorted);
    const auto order = [](const Entry &a, const Entry &b) {
        return std::tie(a.req.end, a.seq) < std::tie(b.req.end, b.seq);
    };
    // The sequence number breaks ties, so equal ends keep their order of insertion although
    // std::sort is not stable.
    std::sort(middle, m_entries.end(), order);
    // Only the sorted requests that end after the earliest newcomer move.
    const auto from = std::upper_bound(m_entries.begin(), middle, middle->req.end, endsAfter);
    // With 10, 20, 30 sorted and 15, 25 waiting, the merge starts at 20 and leaves 10 alone.
    // Sorted entries with the same end as the earliest newcomer also stay, as their sequence
    // numbers are lower.
    std::inplace_merge(from, middle, m_entries.end(), order);
    m_sorted = m_entries.size();
}

void ReqsByEnd::remove(const Handle &handle)
{
    settle();
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), handle, before);
    if (it == m_entries.end() || !same(*it, handle))
        return;
    // The labels are released while the iterator is still valid; the erase below ends that.
    release(it->source);
    release(it->model);
    m_entries.erase(it);
    m_sorted = m_entries.size();
}

// Compacts the array in place: kept entries move forward over removed ones, so no removal shifts
// the whole tail by itself. Handles that are not stored, or given twice, are skipped.
void ReqsByEnd::removeAll(std::vector<Handle> handles)
{
    if (handles.empty())
        return;
    settle();
    std::sort(handles.begin(), handles.end(), handleBefore);
    // One pass over both sorted lists.
    auto next = handles.cbegin();
    size_t kept = 0;
    for (size_t index = 0; index < m_entries.size(); ++index) {
        Entry &entry = m_entries[index];
        while (next != handles.cend() && handleBefore(*next, {entry.req.end, entry.seq}))
            ++next; // not stored
        if (next != handles.cend() && same(entry, *next)) {
            ++next;
            release(entry.source);
            release(entry.model);
            continue;
        }
        // Until the first removal both indexes are equal, and an entry must not be moved onto
        // itself.
        if (kept != index)
            m_entries[kept] = std::move(entry);
        ++kept;
    }
    m_entries.resize(kept);
    m_sorted = kept;
}

ReqsByEnd::Range ReqsByEnd::ending(Instant from, Instant upTo) const
{
    settle();
    const auto first = std::lower_bound(m_entries.begin(), m_entries.end(), from, endsBefore);
    // A window given backwards ends here as an empty range too: whatever ends at or after `from`
    // is then past `upTo`.
    if (first == m_entries.end() || first->req.end > upTo)
        return {first, first};
    return {first, std::upper_bound(first, m_entries.end(), upTo, endsAfter)};
}

std::optional<Instant> ReqsByEnd::latest() const
{
    settle();
    if (m_entries.empty())
        return std::nullopt;
    return m_entries.back().req.end;
}

std::optional<Instant> ReqsByEnd::latestBy(Instant at) const
{
    settle();
    const auto after = std::upper_bound(m_entries.begin(), m_entries.end(), at, endsAfter);
    if (after == m_entries.begin())
        return std::nullopt;
    return std::prev(after)->req.end;
}

ReqsByEnd::Recent &ReqsByEnd::recentSlot(const QString &text)
{
    // Strings lie at least sixteen bytes apart.
    return m_recent[(quintptr(text.constData()) >> 4) % m_recent.size()];
}

int ReqsByEnd::acquire(const QString &text)
{
    Recent &recent = recentSlot(text);
    // Comparing addresses is enough because the slot keeps its own reference to the text: the
    // buffer cannot be freed and reused for another text while it is listed here.
    if (recent.number >= 0 && identical(recent.text, text)) {
        ++m_labels[size_t(recent.number)].uses;
        return recent.number;
    }
    const int number = acquireByText(text);
    // Texts that fall into the same slot push each other out, which costs only a lookup by hash
    // the next time.
    recent = {text, number};
    return number;
}

int ReqsByEnd::acquireByText(const QString &text)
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
        // Given-up numbers are used first, which keeps labelCount(), and arrays sized by it, near
        // the number of labels in use.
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
    // The hash entry goes first, since the label's text is its key and is cleared next.
    m_labelNumbers.remove(label.text);
    label.text.clear();
    m_freeNumbers.push_back(number);
    // Equal texts in different buffers can fill several slots with this number, so the whole table
    // is searched. A slot left behind would hand out the number after it has passed to another
    // label.
    for (Recent &recent : m_recent) {
        if (recent.number == number)
            recent = {};
    }
}
