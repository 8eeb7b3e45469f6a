// SPDX-License-Identifier: MIT
#include "history/activitymerge.h"

#include <algorithm>

// Sums per-day figures that arrive in pages, where one day may run over several, and tracks which
// days may be incomplete. Pages must be fed in order, failed ones included, since each call leaves
// behind what the next call and stepAfter judge by. Days next to a failed page, or at the end of a
// run that was cut short, are left out of the result.
void ActivityMerge::addPage(const ActivityPage &page)
{
    ++m_pagesAdded;
    m_lastEmpty = page.results.isEmpty();
    m_lastHasMore = page.hasMore;
    if (page.totalPages) {
        m_totalPages = page.totalPages;
        // Later counts are compared with the first one, so 5 followed by 6 marks the table as
        // having moved during the reading.
        if (!m_firstCount)
            m_firstCount = page.totalPages;
        else if (*m_firstCount != *page.totalPages)
            m_drifted = true;
    }
    // Rows taken away (a retention run) end the table before the count said it would.
    if (m_lastEmpty && m_firstCount && m_pagesAdded < *m_firstCount)
        m_drifted = true;
    if (m_lastEmpty) {
        m_lastOldest.reset();
        m_lastFailed = false;
        return;
    }
    // Pages run newest day first; compare the keys rather than trust the order inside a page.
    const auto [oldest, newest] =
        std::minmax_element(page.results.cbegin(), page.results.cend(),
                            [](const auto &a, const auto &b) { return a.first < b.first; });
    // The failed page before this one may have held more of this page's newest day.
    if (m_lastFailed)
        m_uncertain.insert(newest->first);
    m_lastFailed = false;
    m_lastOldest = oldest->first;
    for (const auto &[day, figures] : page.results) {
        auto it = m_sums.find(day);
        if (it == m_sums.end()) {
            m_sums.insert(day, figures);
            m_order.append(day);
        } else {
            it->add(figures);
        }
    }
}

void ActivityMerge::addFailedPage()
{
    ++m_pagesAdded;
    // The day the last good page ended on may continue in the lost page. A second failure in a row
    // has no such day to mark.
    if (m_lastOldest)
        m_uncertain.insert(*m_lastOldest);
    m_lastOldest.reset();
    m_lastFailed = true;
    m_lastEmpty = false;
    m_lastHasMore.reset();
}

ActivityMerge::Step ActivityMerge::stepAfter(int pageNumber, int pageCap) const
{
    if (m_lastEmpty)
        return Step::endComplete;
    // After a failed page nothing is known of what follows: go on while the bounds allow.
    const bool more = m_lastFailed || m_lastHasMore.value_or(m_totalPages && pageNumber < *m_totalPages);
    // An explicit hasMore outweighs the count; without it, page 3 of 5 goes on and page 5 of 5 is
    // complete.
    if (!more)
        return Step::endComplete;
    // Reached only when more is expected, so stopping at a bound means the run was cut.
    if (pageNumber >= pageCap || (m_totalPages && pageNumber >= *m_totalPages))
        return Step::endCut;
    return Step::next;
}

QStringList ActivityMerge::uncertainDays(bool complete) const
{
    QSet<QString> uncertain = m_uncertain;
    // In a cut run the oldest day read may go on in a page that was not fetched.
    if (!complete && m_lastOldest)
        uncertain.insert(*m_lastOldest);
    QStringList days(uncertain.cbegin(), uncertain.cend());
    days.sort();
    return days;
}

DatedFigures ActivityMerge::days(bool complete) const
{
    const QStringList uncertain = uncertainDays(complete);
    DatedFigures result;
    result.reserve(m_order.size());
    for (const QString &day : m_order) {
        if (!uncertain.contains(day))
            result.append({day, m_sums.value(day)});
    }
    return result;
}
