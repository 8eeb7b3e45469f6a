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
// request URL (not a URL, not http or https, or without a host).
std::optional<QUrl> endpoint(const QString &baseURL, QStringView path, const QUrlQuery &query = {});
// "yyyy-MM-dd HH:mm:ss" in UTC, whole seconds (cut, not rounded).
QString queryDate(Instant instant);
// The spend logs are asked for on /spend/logs/v2 first: it costs the
// proxy's database less than the UI's route, which counts each session's rows
// over all time for every page. Releases before it answer 404 or 405 there
// and serve the same on /spend/logs/ui.
inline constexpr char16_t spendLogsPath[] = u"/spend/logs/v2";
inline constexpr char16_t legacySpendLogsPath[] = u"/spend/logs/ui";
enum class SpendLogsRoute
{
    v2,
    legacy,
};
// One page of the spend logs of start times from ... to, without the proxy's
// own health checks (they would count as usage; releases that do not know
// the switch ignore it).
std::optional<QUrl> spendLogsURL(const QString &baseURL, Instant from, Instant to, int page, int size,
                                 SpendLogsRoute route);
// Whether an answer on /spend/logs/v2 says the proxy has no such route.
bool routeMissing(const HttpReply &reply);
// The header that carries the key.
HttpHeaders authorization(const QString &key);
// Whether an answer turns away a key the proxy knows, for a role that may not
// use the route (it answers 401 "Only proxy admin can be used…", some
// releases 403): the key is fine, another one is needed. Then the role the
// proxy names, or an empty text when it names none.
std::optional<QString> refusedRole(int status, const QByteArray &body);
} // namespace ProxyApi
