// SPDX-License-Identifier: MIT
#pragma once

#include "sim/simtypes.h"

#include <QHash>
#include <QList>
#include <QTimer>

class SimHome;

// Now, in seconds since the epoch: the clock the simulated proxy stamps rows by.
double wallClock();

// What a proxy's database holds: every request logged so far, one more each
// second, served again by a proxy that comes back after an outage. Requests
// logged while the proxy is away reach it when it returns. The tokens of
// each UTC day are what a monitor that lost nothing has credited.
//
// A drill keeps the log below two pages of a hundred rows: then every good
// fast poll reads all of it, and the check need not wait for the deep sweep
// that re-reads the hour every two minutes.
class RequestLog
{
public:
    explicit RequestLog(SimHome &home);

    // count requests ending between from and to (seconds since 1970).
    void addSpread(int count, double from, double to);
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    // After SimHome::restartProxy(): hand the new proxy everything logged.
    void replay();

    int size() const { return int(m_requests.size()); }
    // Prompt and completion tokens by the UTC day of each request's start as
    // the proxy stamped it: the first `skewed` requests by a clock running
    // `skew` seconds ahead, the others by ours. A monitor credits a request
    // to the day of the stamp it read.
    QHash<QString, double> tokensByDay(double skew = 0, int skewed = 0) const;

private:
    void add(double end);

    SimHome &m_home;
    QTimer m_timer;
    QList<SimRequest> m_requests;
};
