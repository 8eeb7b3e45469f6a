// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "core/totalssource.h"

#include <QString>

#include <optional>

class LiteLLMSource;

// The live window of one display tick. While the proxy's logs are recent the
// window ends at the newest completed request, not at the current time, so a
// proxy that logs with a delay still shows its real rate.
struct RateWindow
{
    Instant now = 0;
    Instant end = 0;
    double span = 0;              // seconds; the window is [end - span, end]
    std::optional<double> logAge; // seconds since the newest completed request ended
    bool hasRecentLogs = false;
    bool warmingUp = false; // just woke and nothing newer than the wake yet
    // How old the newest log may get before the rate is taken to be falling:
    // the usual lag, or longer for a proxy that writes its rows in batches.
    double graceLag = 15;

    bool delayed() const;
    friend bool operator==(const RateWindow &, const RateWindow &) = default;
};

// The figures over one rate window: what the requests finished by its end
// hold of it, raised by the share that requests still running will add.
struct LiveRates
{
    RateWindow window;
    GroupedTotals totals; // groups by source, groups2 by model
    Totals five;          // the five minutes ending at the window's end

    double output() const;      // output tokens per second
    double burn() const;        // uncached input plus output tokens per second
    double perHour() const;     // dollars per hour over the window
    double fivePerHour() const; // dollars per hour over the five minutes
    QString summary() const;
};

// The window rule itself: `newest` is the newest completed request's end at
// `now`, `wokeAt` the last wake from sleep (one in the future is ignored),
// `expectedLag` how old the newest log usually gets before newer ones arrive.
RateWindow rateWindow(std::optional<Instant> newest, std::optional<Instant> wokeAt, Instant now,
                      double expectedLag = 0);

// The window and its figures over the live source's store.
RateWindow windowSpan(const LiteLLMSource &source, std::optional<Instant> wokeAt, Instant now);
LiveRates liveRates(const LiteLLMSource &source, const RateWindow &window);
