// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QList>
#include <QtGlobal>

#include <optional>
#include <utility>

// A stretch of the spend log's start times, as the proxy filters it: whole
// seconds, both ends included (the end only at .000).
struct StartRange
{
    qint64 from = 0;
    qint64 to = 0;
    qint64 seconds() const { return to - from; }
    friend bool operator==(const StartRange &, const StartRange &) = default;
};

// Which stretches of start time the fast poll checks, and when. The proxy
// logs a request only when it ends, under its start time, so new rows land
// behind newer ones: mostly a few seconds back, some minutes back. The recent
// start times are cut into bands that double in width with age (8 s, then
// 8-16 s, 16-32 s ... back to the horizon); the newest band, which reaches
// ahead for a proxy clock that runs fast, is checked at every poll, and each
// older one every eighth of its age, so a request is seen within about an
// eighth of its duration after it ended.
class SpendLadder
{
public:
    static constexpr qint64 newestBand = 8;
    static constexpr double checkFraction = 1.0 / 8;

    // The bands due at `now`, newest first, for a ladder reaching `horizon`
    // seconds back and `ahead` seconds forward; marks them checked.
    QList<StartRange> due(Instant now, double horizon, double ahead);
    // Every band due at the next call.
    void reset() { m_checkedAt.clear(); }

    // Halves of a range that is to be searched, split in the middle of its
    // part up to `newest` (the rest lies ahead and is mostly empty), or of
    // the whole range when that part is too short to halve; they share the
    // middle second and each is narrower than the range. Absent for a range
    // under two seconds wide, which is read whole.
    static std::optional<std::pair<StartRange, StartRange>> split(StartRange range, qint64 newest);

private:
    QList<Instant> m_checkedAt; // by band, newest first
};
