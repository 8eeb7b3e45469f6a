// SPDX-License-Identifier: MIT
#pragma once

#include "dashboard/dashboardstats.h"
#include "live/ratewindow.h"
#include "platform/processfigures.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Everything /metrics reports, taken at one moment from the same parts that
// build /api/stats, so that a scrape and the dashboard agree.
struct MetricsInputs
{
    LiveRates live;
    std::optional<Instant> lastSuccess; // the live source's last good poll
    quint64 polls = 0;
    quint64 pollFailures = 0;
    // Today's UTC day, as the "1 Day" range of the statistics document holds it.
    double todayTokens = 0;
    double todaySpend = 0;
    double todayRequests = 0;
    QList<RangeLine> todaySources;
    QList<RangeLine> todayModels;
    ProcessFigures process; // a figure that could not be read has no sample
};

// The Prometheus text exposition format (version 0.0.4).
inline constexpr char metricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

QByteArray dashboardMetricsText(const MetricsInputs &inputs);

// A label value as the exposition format writes it between double quotes,
// with no control character in it but the escaped line feed.
QByteArray escapedLabelValue(const QString &value);
