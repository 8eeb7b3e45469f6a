// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <algorithm>
#include <optional>

// Seconds since 1970-01-01 00:00 UTC. A double keeps millisecond precision for
// centuries and keeps the live totals, summed over thousands of requests each
// second, free of calendar arithmetic.
using Instant = double;

// The shares of a request that fall inside a window: of the whole request (f)
// and of its output phase (fo).
struct Shares
{
    double f = 0;
    double fo = 0;
    friend bool operator==(const Shares &, const Shares &) = default;
};

// One completed proxy request. Ingestion guarantees start < end and
// start <= genStart < end, so the shares below never divide by zero.
struct Req
{
    Instant start = 0;
    Instant end = 0;
    Instant genStart = 0; // first output token
    double prompt = 0;
    double completion = 0;
    double cached = 0; // prompt tokens served from the provider's cache
    double spend = 0;  // US dollars as the proxy reports them, not clamped
    QString source;
    QString model;

    double total() const { return prompt + completion; }
    // Tokens the provider actually had to process.
    double fresh() const;
    // Absent when the request does not reach into [from, to]. Inline: the
    // live totals call it twice for every request of the window, every second.
    std::optional<Shares> fractions(Instant from, Instant to) const
    {
        const double overlap = std::min(to, end) - std::max(from, start);
        if (overlap <= 0)
            return std::nullopt;
        const double outputOverlap = std::min(to, end) - std::max(from, genStart);
        return Shares{overlap / (end - start), std::max(outputOverlap, 0.0) / (end - genStart)};
    }

    friend bool operator==(const Req &, const Req &) = default;
};

// Sums over a window, each request weighted by its share inside it.
struct Totals
{
    double tokens = 0;
    double fresh = 0;
    double completion = 0;
    double cached = 0;
    double spend = 0;
    double requests = 0; // a request half inside the window counts 0.5
    int rowCount = 0;    // requests that touch the window at all

    friend bool operator==(const Totals &, const Totals &) = default;
};
