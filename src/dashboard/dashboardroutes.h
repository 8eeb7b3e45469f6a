#pragma once

#include "dashboard/httpmessage.h"

// What the dashboard does with one request; pure, so it is tested without sockets.
enum class DashboardRoute
{
    refused,  // closed without a response: not a GET, a target not starting with "/",
              // or a Host other than this loopback server (a rebound DNS name)
    page,     // "/" or "/index.html", query ignored
    stats,    // "/api/stats", query ignored
    notFound, // any other path
};

DashboardRoute dashboardRoute(const HttpRequest &request, quint16 serverPort);

// Only pages addressed to 127.0.0.1 or localhost with our port may read the
// statistics; any other name reaching this port came through DNS rebinding.
bool isDashboardHost(QByteArrayView host, quint16 serverPort);

HttpResponse pageResponse(const QByteArray &html);
HttpResponse statsResponse(const QByteArray &json);
HttpResponse notFoundResponse();
