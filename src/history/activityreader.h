// SPDX-License-Identifier: MIT
#pragma once

#include "history/activitypage.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class HttpSession;

// One read of the proxy's daily activity over a range of days. The
// aggregated route answers it at once; a proxy without that route (404, the
// releases of mid-2025) is read page by page until it has no more or the page
// cap is reached, merged by day.
//
// Paging is not exact while traffic goes on: a row stored for today sorts
// before every earlier row and moves them all one place down between two
// pages. So a paged read of today and earlier days reads the earlier days as
// a walk of their own, where no new row can land, and a walk whose page count
// changed under it is read again; when it keeps changing its days are held
// back.
namespace ActivityReader {
inline constexpr int maxDriftRetries = 2;

struct Request
{
    QString baseURL;
    QString key;
    QString startDay;
    QString endDay;
    int pageCap = 40;
    // Called when the proxy turns the key away (401 or 403).
    std::function<void()> onAuthRejected;
    // The proxy's current day; empty: the range is read as one walk.
    QString todayKey;
    // Base URLs that answered 404 on the aggregated route: read page by page
    // from then on. Absent: the aggregated route is always tried first.
    std::shared_ptr<QSet<QString>> pagedOnly;
};

struct Outcome
{
    std::optional<QString> failure;               // the first answer failed: nothing was read
    std::optional<QString> laterFailure;          // the last failure of a later page
    DatedFigures days;                            // the days read in full
    QStringList uncertainDays;                    // days seen but possibly cut short, held back
    QList<std::pair<QString, QByteArray>> bodies; // URL and body of each page read
    int pagesRead = 0;
    bool drifted = false; // a walk's pages kept moving: its days are among the uncertain ones
};

// done runs later on the session's thread, unless the session is destroyed first.
void read(HttpSession &session, Request request, std::function<void(const Outcome &)> done);
} // namespace ActivityReader
