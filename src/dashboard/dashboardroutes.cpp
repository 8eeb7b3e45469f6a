#include "dashboard/dashboardroutes.h"

#include <QStringBuilder>

DashboardRoute dashboardRoute(const HttpRequest &request, quint16 serverPort)
{
    if (request.method != "GET" || !request.target.startsWith('/') ||
        !isDashboardHost(request.host, serverPort))
        return DashboardRoute::refused;
    // A view of the request's own bytes: QByteArray::first() would make a
    // temporary copy that is gone before the comparisons below.
    const QByteArrayView target(request.target);
    const qsizetype query = target.indexOf('?');
    const QByteArrayView path = query < 0 ? target : target.first(query);
    if (path == "/" || path == "/index.html")
        return DashboardRoute::page;
    if (path == "/api/stats")
        return DashboardRoute::stats;
    return DashboardRoute::notFound;
}

bool isDashboardHost(QByteArrayView host, quint16 serverPort)
{
    const QByteArray port = ':' + QByteArray::number(serverPort);
    const QByteArray address = "127.0.0.1" + port;
    const QByteArray name = "localhost" + port;
    return host.compare(address, Qt::CaseInsensitive) == 0 || host.compare(name, Qt::CaseInsensitive) == 0;
}

HttpResponse pageResponse(const QByteArray &html)
{
    return {"200 OK", "text/html; charset=utf-8", html, {}};
}

HttpResponse statsResponse(const QByteArray &json)
{
    return {"200 OK", "application/json; charset=utf-8", json, "no-store"};
}

HttpResponse notFoundResponse()
{
    return {"404 Not Found", "text/plain; charset=utf-8", "Not Found\n", {}};
}
