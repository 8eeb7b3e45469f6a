// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QString>

#include <optional>

// What the one-line proxy status is made from: the live source's health at
// the rate window's time.
struct ProxyHealth
{
    Instant now = 0;
    bool warmingUp = false; // just woke from sleep, no fresh log yet
    std::optional<Instant> lastSuccess;
    std::optional<QString> lastError;
    bool reconnecting = false;
    int recoverStreak = 0;
    int secondsToNextAttempt = 0;
    std::optional<Instant> recoveredAt;
    QString baseURL;
    // Set when the configured base URL cannot be used: nothing is polled, and
    // this says so ahead of anything the last polls left behind.
    std::optional<QString> baseURLError;
};

// "LiteLLM · host · polled 1s ago", "Reconnecting · next try 3s", "⚠︎ <error>", ...
QString proxyStatus(const ProxyHealth &health);
