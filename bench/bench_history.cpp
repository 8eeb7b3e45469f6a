// SPDX-License-Identifier: MIT
#include "historyfixture.h"

#include "history/activityrules.h"
#include "history/csvexport.h"
#include "history/daykey.h"
#include "history/historyfile.h"
#include "history/rangeviews.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times decoding from disk, writing to disk, building the year chart and rendering CSV, over
// histories of 100, 800 and 3000 days from longHistory. Setup stays ahead of each timing loop, so
// building the days is not measured. The shared day start is a whole multiple of 86400, so the
// fixture's steps back land on UTC midnights.
constexpr double today = 1'796'256'000.0; // 00:00 UTC
void loadHistory(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    // A true result means the write failed; an error set before the loop makes it run zero times,
    // so no figures are reported.
    if (HistoryFile::writePayload(longHistory(state.range(0), today), path))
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
    const DayMap days = longHistory(state.range(0), today);
    // Every pass writes to the same path, so later passes meet an existing file.
    for (auto _ : state) {
        if (HistoryFile::writePayload(days, path))
            state.SkipWithError("cannot write the history file");
    }
}
BENCHMARK(saveHistory)->Arg(100)->Arg(800)->Arg(3000)->Unit(benchmark::kMillisecond);

void chartYearUncached(benchmark::State &state)
{
    const DayMap days = longHistory(state.range(0), today);
    // Found once, outside the timing, so a pass costs only the chart.
    const auto first = ActivityRules::firstDay(days);
    for (auto _ : state) {
        const Chart chart = RangeViews::chart(days, Span::year, today, first);
        benchmark::DoNotOptimize(chart.rangeTok);
    }
}
BENCHMARK(chartYearUncached)->Arg(100)->Arg(800)->Arg(3000)->Unit(benchmark::kMicrosecond);

void csvDocument(benchmark::State &state)
{
    const DayMap days = longHistory(state.range(0), today);
    for (auto _ : state) {
        const QString document = CsvExport::csvDocument(days);
        benchmark::DoNotOptimize(document.size());
    }
}
BENCHMARK(csvDocument)->Arg(100)->Arg(800)->Arg(3000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
