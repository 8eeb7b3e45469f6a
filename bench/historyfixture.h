// SPDX-License-Identifier: MIT
#pragma once

#include "history/daykey.h"
#include "history/dayrec.h"

#include <QString>

// `dayCount` days up to `today` (a day's start) as a long-running install
// holds them: eight models and nine sources a day, every day credited.
inline DayMap longHistory(qint64 dayCount, Instant today)
{
    DayMap days;
    for (int ago = 0; ago < int(dayCount); ++ago) {
        DayRec day(4e6 + ago * 1000.5, 2e5 + ago, 12.5 + ago * 0.01, 900 + ago);
        for (int m = 0; m < 8; ++m)
            day.models.append(
                {QStringLiteral("model-%1").arg((ago + m) % 12), 0.5 + m * 0.25, 1e5 + m * 1000});
        SourceMap sources;
        for (int s = 0; s < 8; ++s)
            sources.insert(QStringLiteral("team-%1 · claude-cli").arg(s), {1e5 * (s + 1), 0.1 * (s + 1)});
        sources.insert(QStringLiteral("Other"), {5000, 0.01});
        day.bySource = sources;
        day.creditedWatermark = DayKey::watermarkText(today - ago * 86400.0 + 3600.25);
        days.insert(DayKey::dayKey(today - ago * 86400.0), day);
    }
    return days;
}
