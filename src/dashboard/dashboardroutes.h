// SPDX-License-Identifier: MIT
#pragma once

#include "dashboard/httpmessage.h"

// What the dashboard does with one request; pure, so it is tested without sockets.
enum class DashboardRoute
{
    badRequest,       // 400: the head has no request line of two pieces, or the target is not a path
    forbidden,        // 403: addressed to a Host other than this loopback server (a rebound DNS
                      // name), or without this server's token
    methodNotAllowed, // 405: a method other than GET and HEAD
    page,             // "/" or "/index.html", query ignored
    stats,            // "/api/stats", query ignored
    metrics,          // "/metrics" (Prometheus text format), query ignored
    notFound,         // any other path
};

// Host and token are checked before the method and the path, for every path
// alike: a client without the token learns nothing of what is served here.
DashboardRoute dashboardRoute(const HttpRequest &request, quint16 serverPort, QByteArrayView token);

// Only pages addressed to 127.0.0.1 or localhost with our port may read the
// statistics; any other name reaching this port came through DNS rebinding.
bool isDashboardHost(QByteArrayView host, quint16 serverPort);

// Whether the request presents the token: as "token=" in the query of its
// target (the address the browser was given) or as "Authorization: Bearer"
// (the page's own polls, a local scraper). Another local user can connect to
// the port but cannot read the token.
bool presentsToken(const HttpRequest &request, QByteArrayView token);

// The policy of the self-contained page: its own inline script and style
// blocks, named by their SHA-256, and requests back to this server; nothing
// else is loaded or run, and no other site may frame it.
QByteArray pageContentSecurityPolicy(QByteArrayView html);

HttpResponse pageResponse(const QByteArray &html, const QByteArray &contentSecurityPolicy);
HttpResponse statsResponse(const QByteArray &json);
HttpResponse metricsResponse(const QByteArray &text);
// The answer to every route that is not the page or the statistics.
HttpResponse refusalResponse(DashboardRoute route);
