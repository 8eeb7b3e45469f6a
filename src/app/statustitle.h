// SPDX-License-Identifier: MIT
#pragma once

#include "core/config.h"
#include "platform/statusitem.h"

#include <QString>

#include <optional>

// What the status title shows. The order matters: the first three show at once.
enum class BarState
{
    offline,   // no good poll for a while and nothing streaming
    waiting,   // no recent logs, or warming up after a wake
    streaming, // output flowing now (headline rate at least 0.5 tok/s)
    average,   // quiet now, but the five-minute average is at least 0.5 tok/s
    idle,      // nothing to show
};

struct BarStateMachine
{
    BarState barState = BarState::idle;
    std::optional<BarState> pendingState;
    double pendingSince = 0; // uptime when the pending state first appeared

    // Offline, waiting and streaming show at once; dropping to average or idle
    // waits until the candidate has been seen on two ticks 0.9 s apart.
    void debounce(BarState candidate, double uptime);
    void reset();
};

// The headline average: a quick exponential smoothing of the output rate that
// decays to a quarter per second once output stops.
double nextHeadline(double headline, double output, double dt, bool hasRecentLogs);

struct TitleInputs
{
    BarState state = BarState::idle;
    bool waking = false;   // the candidate came from the post-wake warm-up
    bool stale = false;    // no good poll for over 10 s
    double headline = 0;   // smoothed output tok/s
    double fiveOutput = 0; // five-minute average output tok/s
    bool hasRecentLogs = false;
    double span = 0; // the rate window's length in seconds
    std::optional<double> logAge;
    double graceLag = Config::graceLag; // a log older than this is said to be late
    bool showMoney = false;             // a money suffix applies (see moneyShown)
    double perHour = 0;
    double uncached = 0; // uncached input plus output tok/s over the window
    // What keeps the figures from coming, with the next step; absent when nothing is wrong.
    std::optional<QString> problem;
    bool unconfigured = false; // no proxy address, key file or key chosen yet
};

// Whether the title carries the money rate.
bool moneyShown(bool hasRecentLogs, bool proxyBillsNothing, BarState state, double spendUsed);

StatusTitle statusTitle(const TitleInputs &inputs);
QString statusToolTip(const TitleInputs &inputs);
// The menu's "Now: 581 tok/s out · 510 tok/s uncached · $3.20/hr": the
// title's figure, named, with what it leaves out.
QString currentRateRow(const TitleInputs &inputs);
// The first-run hint, where nothing is configured yet.
QString firstRunHint();
QString accessibilityValue(const TitleInputs &inputs);
