// SPDX-License-Identifier: MIT
#include "requestlog.h"

#include "history/daykey.h"
#include "support/simhome.h"

#include <QDateTime>

#include <algorithm>

// Keeps a growing list of made-up requests and feeds them to the simulated proxy. The timer and
// addSpread() both go through add(), which passes a request on at once while the proxy runs;
// replay() sends the whole list again. tokensByDay() sums that same list.
double wallClock()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

RequestLog::RequestLog(SimHome &home) : m_home(home)
{
    m_timer.setInterval(1000);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { add(wallClock() - 0.2); });
}

void RequestLog::addSpread(int count, double from, double to)
{
    // Both ends are included: three requests from 0 to 10 end at 0, 5 and 10. The max() avoids
    // dividing by zero for a single request, which ends at `from`.
    for (int i = 0; i < count; ++i)
        add(from + (to - from) * i / std::max(count - 1, 1));
}

void RequestLog::add(double end)
{
    const int n = int(m_requests.size());
    SimRequest request;
    request.requestId = QStringLiteral("drill-%1").arg(n);
    request.start = end - 1.5;
    request.completionStart = end - 1.0;
    request.end = end;
    request.prompt = 100 + n % 50;
    request.completion = 20 + n % 13;
    request.spend = 0.0001 * (n % 7 + 1);
    request.model = QStringLiteral("drill-model");
    request.modelGroup = QStringLiteral("drill");
    request.keyAlias = QStringLiteral("drill-key");
    m_requests.append(request);
    if (m_home.proxyRunning())
        m_home.simulator().addRequest(request);
}

void RequestLog::replay()
{
    for (const SimRequest &request : std::as_const(m_requests))
        m_home.simulator().addRequest(request);
}

QHash<QString, double> RequestLog::tokensByDay(double skew, int skewed) const
{
    QHash<QString, double> tokens;
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        const SimRequest &request = m_requests[i];
        // The start decides the day: a request ending one second after midnight began half a
        // second before it and counts for the earlier day.
        const double stamp = request.start + (i < skewed ? skew : 0);
        tokens[DayKey::dayKey(stamp)] += double(request.prompt + request.completion);
    }
    return tokens;
}
