// SPDX-License-Identifier: MIT
#pragma once

#include "sim/simulator.h"
#include "support/manualclock.h"

#include <QSettings>
#include <QString>

// Shared by the tests that talk to the simulated proxy.
namespace LiveTesting {

inline constexpr double t0 = 1'765'000'000.0;

// The route a current proxy is asked on, and the older one, whose faults the
// simulator applies to both.
inline const QString spendLogs = QStringLiteral("/spend/logs/v2");
inline const QString legacySpendLogs = QStringLiteral("/spend/logs/ui");

inline SimOptions quietProxy()
{
    SimOptions options;
    options.requestsPerSecond = 0; // only the requests a test adds
    options.historyDays = 0;
    return options;
}

// One request of 100 prompt tokens, ending at `end`.
inline SimRequest simRequest(const QString &id, Instant start, Instant end, qint64 completion = 20)
{
    SimRequest request;
    request.requestId = id;
    request.start = start;
    request.end = end;
    request.completionStart = end;
    request.prompt = 100;
    request.completion = completion;
    request.spend = 0.001;
    request.model = QStringLiteral("claude-sonnet-4-5");
    request.modelGroup = QStringLiteral("sonnet");
    request.keyAlias = QStringLiteral("team-a");
    return request;
}

// `count` requests of 10 s each, ending at `lastEnd`, 1 s apart going back.
inline void addRequests(Simulator &proxy, int count, Instant lastEnd,
                        const QString &prefix = QStringLiteral("r"))
{
    for (int i = 0; i < count; ++i)
        proxy.addRequest(simRequest(prefix + QString::number(i), lastEnd - i - 10, lastEnd - i));
}

inline void setPageCap(const QString &settingsPath, int cap)
{
    QSettings settings(settingsPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("pageCap"), cap);
}

} // namespace LiveTesting
