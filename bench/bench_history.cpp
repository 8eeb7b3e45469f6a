#include "history/activityrules.h"
#include "history/csvexport.h"
#include "history/daykey.h"
#include "history/historyfile.h"
#include "history/rangeviews.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr double today = 1'796'256'000.0; // 00:00 UTC
// Days as a long-running install holds them: eight models and nine sources a day.
DayMap history(qint64 dayCount)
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

void loadHistory(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    if (HistoryFile::writePayload(history(state.range(0)), path))
        state.SkipWithError("cannot write the history file");
    for (auto _ : state) {
        const HistoryFile::Decoded decoded = HistoryFile::decodeFromDisk(path, today);
        benchmark::DoNotOptimize(decoded.days.size());
    }
}
BENCHMARK(loadHistory)->Arg(100)->Arg(800)->Arg(3000)->Unit(benchmark::kMillisecond);

void saveHistory(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    const DayMap days = history(state.range(0));
    for (auto _ : state) {
        if (HistoryFile::writePayload(days, path))
            state.SkipWithError("cannot write the history file");
    }
}
BENCHMARK(saveHistory)->Arg(100)->Arg(800)->Arg(3000)->Unit(benchmark::kMillisecond);

void chartYearUncached(benchmark::State &state)
{
    const DayMap days = history(state.range(0));
    const auto first = ActivityRules::firstDay(days);
    for (auto _ : state) {
        const Chart chart = RangeViews::chart(days, Span::year, today, first);
        benchmark::DoNotOptimize(chart.rangeTok);
    }
}
BENCHMARK(chartYearUncached)->Arg(100)->Arg(800)->Arg(3000)->Unit(benchmark::kMicrosecond);

void csvDocument(benchmark::State &state)
{
    const DayMap days = history(state.range(0));
    for (auto _ : state) {
        const QString document = CsvExport::csvDocument(days);
        benchmark::DoNotOptimize(document.size());
    }
}
BENCHMARK(csvDocument)->Arg(100)->Arg(800)->Arg(3000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
