// SPDX-License-Identifier: MIT
#include "livefixture.h"

#include "dashboard/dashboardstats.h"
#include "history/daykey.h"
#include "live/livestore.h"
#include "live/livetotals.h"

#include <QList>

#include <benchmark/benchmark.h>

namespace {

constexpr double now = 1'796'306'722.0;

// `dayCount` busy days up to today, each with eight models and six sources.
DayMap historyOf(qint64 dayCount)
{
    DayMap days;
    const qint64 today = DayKey::dayNumber(now);
    for (qint64 day = today - dayCount + 1; day <= today; ++day) {
        DayRec record(4e7 + double(day % 17) * 1e6, 8e6, 120.5, 9000);
        for (int m = 0; m < 8; ++m)
            record.models.append({QStringLiteral("model-%1").arg(m), 10.0 + m, 5e6 - m * 1e5});
        SourceMap sources;
        for (int s = 0; s < 6; ++s)
            sources.insert(QStringLiteral("team-%1").arg(s), {6e6, 20});
        record.bySource = sources;
        days.insert(DayKey::fromDayNumber(day), record);
    }
    return days;
}

// One /api/stats document as the controller builds it per request: the live
// window over 20,000 requests, the four ranges over a year of days, and the
// serialization. The range views' lines are given, as the history gives them.
// Sizes: days of history, live requests.
void statsDocument(benchmark::State &state)
{
    const DayMap days = historyOf(state.range(0));
    const LiveStore store = busyHourStore(state.range(1), now);
    QList<RangeLine> sources;
    QList<RangeLine> models;
    for (int i = 0; i < 6; ++i)
        sources.append({QStringLiteral("team-%1").arg(i), 2e9, 7000});
    for (int i = 0; i < 12; ++i)
        models.append({QStringLiteral("anthropic/claude-opus-%1").arg(i), 1e9, 3000});
    const QList<std::pair<QString, int>> spans{
        {u"1 Day"_qs, 1}, {u"1 Week"_qs, 7}, {u"1 Month"_qs, 30}, {u"1 Year"_qs, 365}};
    qint64 bytes = 0;
    for (auto _ : state) {
        LiveRates live;
        live.window = rateWindow(now - 1, std::nullopt, now);
        const RateWindow &window = live.window;
        LiveTotals totals = totalsLiveByEnd(store.byEnd(), window.end - window.span, window.end,
                                            GroupKey::source, GroupKey::model, window.end);
        live.totals = GroupedTotals{totals.all, std::move(totals.groups), std::move(totals.groups2)};
        live.five = totals.five;
        QList<DashboardRange> ranges;
        for (const auto &[key, dayCount] : spans)
            ranges.append({key, dashboardRangeStats(days, dayCount, now, sources, models)});
        const QByteArray document =
            dashboardStatsJSON(live, now - 1, u"LiteLLM · proxy · polled 1s ago"_qs, ranges);
        bytes = document.size();
        benchmark::DoNotOptimize(document);
    }
    state.counters["documentBytes"] = double(bytes);
}
BENCHMARK(statsDocument)
    ->Args({30, 2'000})
    ->Args({365, 20'000})
    ->Args({800, 20'000})
    ->Args({800, 100'000})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
