// SPDX-License-Identifier: MIT
#pragma once

#include "simtypes.h"

#include <QJsonObject>

// How the proxy build writes its rows.
struct RowStyle
{
    SimOptions::Release release = SimOptions::Release::current;
    double skew = 0; // the proxy's clock runs this far ahead of ours
    bool metadataAsText = false;
};

// One spend-log row with the members the proxy writes (about thirty).
// `session` is absent for a row outside a session.
QJsonObject spendLogRow(const SimRequest &request, const RowStyle &style, const SessionTotals *session);

// The proxy's user-agent tags: "User-Agent: <product>" and "User-Agent: <agent>"
// when the agent contains "/", none otherwise.
QStringList userAgentTags(const QString &userAgent);
