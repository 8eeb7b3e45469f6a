#pragma once

#include "core/records.h"
#include "live/ratewindow.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The live half of the statistics document the dashboard page polls: the
// burn rate over the current rate window and whether the proxy is current.
// `lastSuccess` is the live source's last good poll; `statusText` the proxy
// status line for the same window.
QJsonObject dashboardLive(const LiveRates &live, std::optional<Instant> lastSuccess,
                          const QString &statusText);

// One entry per source in the rate window, most tokens first.
QJsonArray dashboardLiveApps(const LiveRates &live);

// Compact JSON with sorted keys, or "{}" when any number in the document is
// not finite: the page then keeps what it showed last.
QByteArray statsDocumentBytes(const QJsonObject &document);
