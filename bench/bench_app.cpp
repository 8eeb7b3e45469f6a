// SPDX-License-Identifier: MIT
#include "historyfixture.h"

#include "app/appdelegate.h"
#include "core/config.h"
#include "history/daykey.h"
#include "history/historystore.h"
#include "live/litellmsource.h"
#include "platform/clock.h"
#include "platform/headless/headlessstatusitem.h"
#include "platform/headless/quietnotificationcenter.h"
#include "platform/scheduler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr double now = 1'796'306'722.0;

// Time that stands still, so every tick sees the same window.
class FixedClock final : public Clock
{
public:
    Instant now() const override { return ::now; }
    double uptime() const override { return 5000; }
};

QString stamp(Instant t)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(t * 1000), Qt::UTC).toString(Qt::ISODateWithMs);
}

// The last hour of a busy team: `count` completed requests spread evenly.
QJsonArray busyHour(int count)
{
    static const QString models[] = {u"sonnet"_qs, u"opus"_qs, u"haiku"_qs, u"gpt-5"_qs};
    QJsonArray rows;
    const double spacing = 3500.0 / count;
    for (int n = 0; n < count; ++n) {
        const double start = now - 3590 + n * spacing;
        rows.append(QJsonObject{{u"request_id"_qs, QStringLiteral("r%1").arg(n)},
                                {u"startTime"_qs, stamp(start)},
                                {u"endTime"_qs, stamp(start + 8)},
                                {u"completionStartTime"_qs, stamp(start + 2)},
                                {u"prompt_tokens"_qs, 1200},
                                {u"completion_tokens"_qs, 300},
                                {u"total_tokens"_qs, 1500},
                                {u"spend"_qs, 0.0002},
                                {u"model"_qs, models[n % 4]},
                                {u"status"_qs, u"success"_qs}});
    }
    return rows;
}

// A controller on a private home with a fixed clock; nothing polls.
struct Controller
{
    QTemporaryDir home;
    QProcessEnvironment environment = withHome(home.path());
    Config config{home.filePath(u"Velvora.conf"_qs), environment};
    FixedClock clock;
    QtScheduler scheduler;
    HistoryStore history{config.historyFilePath(), config, clock, scheduler, false};
    HeadlessStatusItem item;
    QuietNotificationCenter center;
    AppDelegate delegate{AppServices{config, clock, item, center, nullptr, {}, {}, 1}, history, AppMode{}};

    static QProcessEnvironment withHome(const QString &path)
    {
        QProcessEnvironment environment;
        environment.insert(u"HOME"_qs, path);
        return environment;
    }
};

// The display tick of the controller over `range(0)` live requests: live
// figures, headline average, title state, spike rule and the title itself.
void displayTick(benchmark::State &state)
{
    Controller controller;
    AppDelegate &delegate = controller.delegate;
    delegate.litellm().ingest(busyHour(int(state.range(0))), now);
    if (delegate.litellm().reqs().size() != state.range(0)) {
        state.SkipWithError("the live store did not keep every request");
        return;
    }
    double uptime = 5000;
    for (auto _ : state) {
        uptime += 1;
        const LiveRates rates = delegate.refresh(std::nullopt, uptime, false);
        benchmark::DoNotOptimize(rates);
    }
    state.counters["liveRequests"] = double(delegate.litellm().reqs().size());
}
BENCHMARK(displayTick)->Arg(2'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// One /api/stats document as the controller builds it for each request:
// live window, proxy status, and the four ranges with their history lines.
// Sizes: days of history, live requests.
void statsJSON(benchmark::State &state)
{
    Controller controller;
    controller.history.applyLoaded(longHistory(state.range(0), DayKey::startOfDay(now)), std::nullopt, false);
    controller.delegate.litellm().ingest(busyHour(int(state.range(1))), now);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray document = controller.delegate.dashboardStatsJSON();
        bytes = document.size();
        benchmark::DoNotOptimize(document);
    }
    state.counters["days"] = double(controller.history.days().size());
    state.counters["documentBytes"] = double(bytes);
}
BENCHMARK(statsJSON)
    ->Args({30, 2'000})
    ->Args({800, 20'000})
    ->Args({800, 100'000})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
