// SPDX-License-Identifier: MIT
#include "drillhistory.h"

#include "history/daykey.h"
#include "history/historycodec.h"
#include "requestlog.h"

#include <QFile>

// Reads, sums up and makes up day maps for the drills. A file that cannot be opened and one the
// strict read rejects both come back as absent, so callers cannot tell the two apart.
std::optional<DayMap> readHistoryFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return HistoryCodec::strictRead(file.readAll());
}

QHash<QString, double> creditedTokensByDay(const DayMap &days)
{
    QHash<QString, double> tokens;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        double sum = 0;
        for (const SourceTotals &source : it->bySource.value_or(SourceMap()))
            sum += source.t;
        // Days without credited tokens get no entry, just as RequestLog::tokensByDay() has none
        // for days without requests.
        if (sum > 0)
            tokens.insert(it.key(), sum);
    }
    return tokens;
}

DayMap busyPastDays(int count, int daysBeforeToday)
{
    DayMap days;
    const Instant first = DayKey::startOfDay(wallClock()) - (count + daysBeforeToday) * DayKey::secondsPerDay;
    for (int i = 0; i < count; ++i) {
        const Instant day = first + i * DayKey::secondsPerDay;
        DayRec record(1000 + i, 100 + i, 1.5 + i * 0.01, 10 + i);
        for (int m = 0; m < 8; ++m)
            record.models.append({QStringLiteral("model-%1").arg(m), 0.1 * m + 0.01 * i, 100.0 * m + i});
        SourceMap sources;
        // The first figures of a day's forty sources add up to 7800 + 40 * i: 7800 for the first
        // day, 7840 for the second.
        for (int s = 0; s < 40; ++s)
            sources.insert(QStringLiteral("source %1 · cli").arg(s), {10.0 * s + i, 0.01 * s});
        record.bySource = sources;
        record.creditedWatermark = DayKey::watermarkText(day + 3600);
        days.insert(DayKey::dayKey(day), record);
    }
    return days;
}
