// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "core/totalssource.h"

#include <array>
#include <limits>
#include <map>

// The proxy logs a request only when it ends, so the window that ends at the
// newest row lacks the part of it that requests still running have already
// generated: with agents' long requests a third of the output tokens. What
// share that is follows from the requests' durations, which change slowly: it
// is measured on windows far enough back that every request touching them
// has ended and been read, and the live window is raised by it.
struct RunningShare
{
    // Each field: the whole of a window over what its finished requests hold (at least 1).
    double tokens = 1;
    double fresh = 1;
    double completion = 1;
    double spend = 1;
    double requests = 1;

    // The figures of finished requests, raised to the window's whole.
    Totals raised(const Totals &finished) const;
    // The same for a window summed whole and by its two groupings.
    GroupedTotals raised(GroupedTotals finished) const;
    friend bool operator==(const RunningShare &, const RunningShare &) = default;
};

// What each request read so far adds to a grid of past windows, split into
// what requests that had ended by a window's end add and what all of them
// add. Kept as running sums as rows arrive, so it needs none of the
// requests themselves, which the live store may have evicted by the time a
// window has settled.
class RunningShareLedger
{
public:
    static constexpr double step = 30; // between two window ends of the grid
    // No request that touches a window is still running then: agents' longest
    // streams run for several minutes, and a request left out of a settled
    // window lowers the share by what it carries.
    static constexpr double settledAge = 900;
    // Until the rows read reach back over the settled windows (the first
    // read of a busy proxy may cover only minutes), the oldest windows the
    // rows read cover whole stand in, and none nearer than this: most
    // requests that touch them have ended.
    static constexpr double nearerAge = 300;
    static constexpr int windows = 10;    // settled windows measured, newest first
    static constexpr int spans = 5;       // window lengths 60, 120 ... 300 s
    static constexpr double largest = 10; // never raised beyond: a share that large says rows are missing

    // A request read for the first time (`before` absent) or grown.
    void changed(const Req *before, const Req &after);
    // The share for windows of `span` seconds (rounded up to a whole minute,
    // at most five) ending at `newest`; neutral until a measured window holds
    // anything.
    RunningShare share(Instant newest, double span) const;

private:
    struct Sums
    {
        Totals finished;
        Totals whole;
    };
    void add(const Req &req, double sign);
    // The sums of the `windows` grid windows of span `index` ending `age` before `newest`.
    Sums measured(Instant newest, int index, double age) const;

    std::map<qint64, std::array<Sums, spans>> m_grid; // by the window's end, in steps
    qint64 m_newestStep = 0;
    Instant m_oldestStart = std::numeric_limits<double>::infinity(); // of every request read
    double m_longest = 0;                                            // the longest request read
};
