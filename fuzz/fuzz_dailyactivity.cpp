// SPDX-License-Identifier: MIT
// The proxy's daily activity answer: one page parsed, merged as the reader
// merges a walk of pages, and applied to a history that is then written.

#include "fuzzcheck.h"
#include "history/activitymerge.h"
#include "history/activitypage.h"
#include "history/activityrules.h"
#include "history/historycodec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

const QString today = QStringLiteral("2025-03-09");

DayMap storedHistory()
{
    DayMap days;
    days.insert(QStringLiteral("2025-03-08"), DayRec(5000, 1000, 2.5, 40));
    days.insert(today, DayRec(100, 20, 0.1, 2));
    return days;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ActivityPage> page = ActivityPage::parse(body);
    if (!page)
        return 0;
    fuzzRequire(!page->totalPages || (*page->totalPages >= 1 && *page->totalPages <= 10'000),
                "a page count is 1 ... 10,000");
    for (const auto &[day, figures] : page->results)
        fuzzRequire(std::isfinite(figures.tokens) && std::isfinite(figures.completion) &&
                        std::isfinite(figures.spend) && std::isfinite(figures.requests),
                    "reported figures are finite");

    // The same page twice, as a day split over two pages would arrive.
    ActivityMerge merge;
    merge.addPage(*page);
    merge.addPage(*page);
    (void)merge.stepAfter(2, 40);
    DayMap days = storedHistory();
    const DayMap before = days;
    const DatedFigures merged = merge.days(true);
    ActivityRules::applyResults(days, merged, today);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() == today)
            continue;
        const DayRec &now = days.value(it.key());
        fuzzRequire(now.tokens >= it->tokens && now.spend >= it->spend, "a past day never shrinks");
    }
    QHash<QString, DayFigures> lowerReports;
    for (const auto &[day, figures] : merged)
        ActivityRules::applyDayReport(days, lowerReports, day, figures, true, today);

    // Whatever the proxy said, the history can still be saved.
    const auto encoded = HistoryCodec::encode(days);
    if (const auto *error = std::get_if<QString>(&encoded))
        fuzzRequire(false, qPrintable(*error));
    return 0;
}
