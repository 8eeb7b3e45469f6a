// SPDX-License-Identifier: MIT
#pragma once

#include "dashboard/httpmessage.h"

#include <QList>

#include <optional>

// What the dashboard does with one request; pure, so it is tested without sockets.
enum class DashboardRoute
{
    badRequest,       // 400: the head has no request line of two pieces, names Host twice, or
                      // the target is not a path
    forbidden,        // 403: addressed to a Host other than this loopback server (a rebound DNS
                      // name), or without a credential that opens the dashboard; a launch
                      // address asked for with anything but the secret
    methodNotAllowed, // 405: a method other than GET and HEAD, on any path but the launch one
    postOnly,         // 405: a method other than POST on the launch path
    page,             // "/" or "/index.html", query ignored
    stats,            // "/api/stats", query ignored
    metrics,          // "/metrics" (Prometheus text format), query ignored
    launchAddress,    // POST "/api/launch": a new launch address, for velvora --dashboard-url
    notFound,         // any other path
};

// What a request presents that opens the dashboard (see DashboardAccess).
enum class DashboardCredential
{
    none,    // nothing that does
    secret,  // the token file's secret as "Authorization: Bearer": scripts, scrapers
    session, // the session cookie of a page opened through a launch address
    launch,  // a launch token that this very GET of the page used up
};

// The Host is checked first, then the credential, then the method and the
// path, for every path alike: a client without a credential learns nothing
// of what is served here.
DashboardRoute dashboardRoute(const HttpRequest &request, quint16 serverPort, DashboardCredential credential);

// Whether the request is a GET of the page at its own server: the one
// request that may use up a launch token.
bool requestsPage(const HttpRequest &request, quint16 serverPort);

// Only pages addressed to 127.0.0.1 or localhost with our port may read the
// statistics; any other name reaching this port came through DNS rebinding.
bool isDashboardHost(QByteArrayView host, quint16 serverPort);

// The value of the first "token" parameter of the target's query, percent-decoded; absent without one.
std::optional<QByteArray> queryToken(QByteArrayView target);
// The credentials of "Authorization: Bearer <token>"; the scheme's name is case-insensitive.
std::optional<QByteArrayView> bearerToken(QByteArrayView authorization);
// The values of every cookie called name in a Cookie header ("a=1; b=2"), in order.
QList<QByteArray> cookieValues(QByteArrayView cookieHeader, QByteArrayView name);

// The policy of the self-contained page: its own inline script and style
// blocks, named by their SHA-256, and requests back to this server; nothing
// else is loaded or run, and no other site may frame it.
QByteArray pageContentSecurityPolicy(QByteArrayView html);

// The page is never stored by the browser: the address it was fetched by
// carried a launch token, and its answer may start a session (setCookie).
HttpResponse pageResponse(const QByteArray &html, const QByteArray &contentSecurityPolicy,
                          const QByteArray &setCookie = {});
HttpResponse statsResponse(const QByteArray &json);
HttpResponse metricsResponse(const QByteArray &text);
// The launch address as one line of text.
HttpResponse launchAddressResponse(const QByteArray &address);
// The answer to every route that serves nothing: the refusals and 404.
HttpResponse refusalResponse(DashboardRoute route);
