// SPDX-License-Identifier: MIT
#pragma once

#include "history/activitypage.h"

#include <functional>
#include <optional>

class HttpSession;

// One read of the proxy's daily activity over a range of days: page after
// page until the proxy has no more or the page cap is reached, merged by day.
namespace ActivityReader {
struct Request
{
    QString baseURL;
    QString key;
    QString startDay;
    QString endDay;
    int pageCap = 40;
    // Called when the proxy turns the key away (401 or 403).
    std::function<void()> onAuthRejected;
};

struct Outcome
{
    std::optional<QString> failure;               // page 1 failed: nothing was read
    std::optional<QString> laterFailure;          // the last failure of a later page
    DatedFigures days;                            // the days read in full
    QStringList uncertainDays;                    // days seen but possibly cut short, held back
    QList<std::pair<QString, QByteArray>> bodies; // URL and body of each page read
    int pagesRead = 0;
};

// done runs later on the session's thread, unless the session is destroyed first.
void read(HttpSession &session, Request request, std::function<void(const Outcome &)> done);
} // namespace ActivityReader
