// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "platform/httpsession.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

// How the proxy is addressed, in one place for every part that talks to it
// (the live source, the daily activity reader, the connection test): its
// URLs, the one spelling of a date it accepts, and the key's header.
namespace ProxyApi {
// The base URL with an endpoint's path and query; absent when that makes no
// request URL (not a URL, or without a scheme or a host).
std::optional<QUrl> endpoint(const QString &baseURL, QStringView path, const QUrlQuery &query = {});
// "yyyy-MM-dd HH:mm:ss" in UTC, whole seconds (cut, not rounded).
QString queryDate(Instant instant);
// The header that carries the key.
HttpHeaders authorization(const QString &key);
} // namespace ProxyApi
