// SPDX-License-Identifier: MIT
#pragma once

#include "history/activitypage.h"

#include <QHash>
#include <QSet>
#include <QStringList>

// The pages of one daily-activity read put back together: each day's
// results summed over every page that holds some of it. A day at the edge of
// a page that was not read (a failed page, or pages left unread at the end
// of the walk) may be missing rows, so it is held back rather than applied
// with part of its figures.
//
// Every page is cut from a count and an offset taken afresh: when the count
// changes between two pages, rows moved under the walk and a row at a page's
// edge may have been read twice or not at all. Such a walk has drifted.
class ActivityMerge
{
public:
    enum class Step
    {
        next,        // read the following page
        endComplete, // the proxy has nothing after this page
        endCut,      // stop here although the proxy may hold more
    };

    // Pages in page order.
    void addPage(const ActivityPage &page);
    void addFailedPage();
    // What to do after page number pageNumber, given the page cap.
    Step stepAfter(int pageNumber, int pageCap) const;

    // The days held in full, in order of first appearance.
    DatedFigures days(bool complete) const;
    QStringList uncertainDays(bool complete) const;
    bool drifted() const { return m_drifted; }

private:
    QHash<QString, DayFigures> m_sums;
    QStringList m_order;
    QSet<QString> m_uncertain;
    std::optional<QString> m_lastOldest; // oldest day of the last page, when it was read
    bool m_lastFailed = false;
    bool m_lastEmpty = false;
    std::optional<bool> m_lastHasMore;
    std::optional<int> m_totalPages;
    std::optional<int> m_firstCount; // the page count the walk started with
    int m_pagesAdded = 0;            // read or failed
    bool m_drifted = false;
};
