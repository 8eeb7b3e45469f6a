// SPDX-License-Identifier: MIT
#include "live/ratewindow.h"

#include "core/config.h"
#include "core/format.h"
#include "live/litellmsource.h"

#include <algorithm>

namespace {

// Longest span, in seconds, that the window stretches to as the newest log ages.
constexpr double maxSpan = 300;
constexpr double fiveMinutes = 300;
// Beyond the longest wait seen between two arrivals of newer rows.
constexpr double lagSlack = 5;

} // namespace

bool RateWindow::delayed() const
{
    // Without a log age there is nothing to call late, so the answer is false. An age exactly at
    // the grace lag is not delayed yet.
    return logAge && *logAge > graceLag;
}

double LiveRates::output() const
{
    // Divides by the span that rateWindow() sets; a default RateWindow has a span of 0 and is no
    // basis for a rate.
    return totals.all.completion / window.span;
}

double LiveRates::burn() const
{
    return totals.all.fresh / window.span;
}

double LiveRates::perHour() const
{
    // For example 0.02 dollars in a 60 second window make 1.2 dollars per hour.
    return totals.all.spend / window.span * 3600;
}

double LiveRates::fivePerHour() const
{
    // The divisor stays at 300 seconds however far the main window has stretched, because `five`
    // is a total over that fixed length.
    return five.spend / fiveMinutes * 3600;
}

QString LiveRates::summary() const
{
    if (!window.hasRecentLogs)
        return QStringLiteral("Velvora: waiting for recent LiteLLM logs");
    return QStringLiteral("Velvora: ") + fmt(output()) + QStringLiteral(" tok/s out · ") + fmt(burn()) +
           QStringLiteral(" tok/s uncached · ") + money(perHour()) + QStringLiteral("/hr");
}

RateWindow rateWindow(std::optional<Instant> newest, std::optional<Instant> wokeAt, Instant now,
                      double expectedLag)
{
    RateWindow window;
    window.now = now;
    window.end = now;
    window.span = Config::rateWindow;
    // The grace lag is only ever lengthened: an expected lag of 40 gives at least 45, and one of 0
    // or less leaves the configured value.
    window.graceLag = std::max(Config::graceLag, expectedLag > 0 ? expectedLag + lagSlack : 0.0);
    if (newest)
        window.logAge = now - *newest;
    const std::optional<Instant> woke = wokeAt && *wokeAt <= now ? wokeAt : std::nullopt;
    // After a wake, a log from before it is not shown as a live rate, even if it is young enough
    // for the next branch. Once the grace time is over, warmingUp ends but hasRecentLogs stays
    // false until a request ends at or after the wake.
    if (woke && (!newest || *newest < *woke)) {
        window.warmingUp = now - *woke < Config::wakeGrace;
    } else if (window.logAge && *window.logAge < Config::maxLogAge) {
        // Once the newest log is past the grace lag the window stretches with
        // its age, so the shown rate falls gradually instead of dropping.
        const double lag = *window.logAge - window.graceLag;
        window.end = *newest;
        window.hasRecentLogs = true;
        // At a lag of 0 both cases give the configured span, so the rate does not jump there. 60
        // seconds past the grace lag the span is 60 seconds longer, up to maxSpan.
        window.span = lag < 0 ? Config::rateWindow : std::min(lag + Config::rateWindow, maxSpan);
    }
    return window;
}

RateWindow windowSpan(const LiteLLMSource &source, std::optional<Instant> wokeAt, Instant now)
{
    return rateWindow(source.newestReadWhole(now), wokeAt, now, source.expectedLogLag(now));
}

LiveRates liveRates(const LiteLLMSource &source, const RateWindow &window)
{
    LiveRates rates;
    rates.window = window;
    // The totals stay at zero here; summary() tests the same flag before it prints any figure.
    if (!window.hasRecentLogs)
        return rates;
    LiveTotals live = source.totalsLive(window.end - window.span, window.end, GroupKey::source,
                                        GroupKey::model, window.end);
    // Only the two groupings are moved out of `live`, since `live.five` is still read below.
    rates.totals = source.runningShare(window.end, window.span)
                       .raised(GroupedTotals{live.all, std::move(live.groups), std::move(live.groups2)});
    // The five minutes need a share of their own, because the part that running requests hold
    // depends on the window's length.
    rates.five = source.runningShare(window.end, fiveMinutes).raised(live.five);
    return rates;
}
