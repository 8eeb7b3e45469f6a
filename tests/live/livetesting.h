#pragma once

#include "sim/simulator.h"
#include "support/manualclock.h"

#include <QSettings>
#include <QString>

// Shared by the tests that talk to the simulated proxy.
namespace LiveTesting {

inline constexpr double t0 = 1'765'000'000.0;

inline SimOptions quietProxy()
{
    SimOptions options;
    options.requestsPerSecond = 0; // only the requests a test adds
    options.historyDays = 0;
    return options;
}

// `count` requests of 10 s each, ending at `lastEnd`, 1 s apart going back.
inline void addRequests(Simulator &proxy, int count, Instant lastEnd,
                        const QString &prefix = QStringLiteral("r"))
{
    for (int i = 0; i < count; ++i) {
        SimRequest request;
        request.requestId = prefix + QString::number(i);
        request.end = lastEnd - i;
        request.start = request.end - 10;
        request.completionStart = request.end;
        request.prompt = 100;
        request.completion = 20;
        request.spend = 0.001;
        request.model = QStringLiteral("claude-sonnet-4-5");
        request.modelGroup = QStringLiteral("sonnet");
        request.keyAlias = QStringLiteral("team-a");
        proxy.addRequest(request);
    }
}

inline void setPageCap(const QString &settingsPath, int cap)
{
    QSettings settings(settingsPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("pageCap"), cap);
}

} // namespace LiveTesting
