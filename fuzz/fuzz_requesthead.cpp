// SPDX-License-Identifier: MIT
// A request head as a browser, a script or an attacker on the machine may
// send it to the dashboard: the parsing and the route chosen for it.

#include "dashboard/dashboardroutes.h"
#include "dashboard/httpmessage.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>

namespace {

// The server's token; the dictionary holds it, so inputs may present it.
constexpr QByteArrayView token("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<HttpRequest> request = parseRequestHead(head);
    if (!request)
        return 0;
    fuzzRequire(!request->method.isEmpty() && !request->target.isEmpty(), "a request line has two pieces");
    fuzzRequire(!request->method.contains(' ') && !request->target.contains(' '), "pieces hold no blank");
    const DashboardRoute route = dashboardRoute(*request, 48321, token);
    fuzzRequire((route == DashboardRoute::badRequest) == !request->target.startsWith('/'),
                "a target that is not a path, and only that, is a bad request");
    if (route == DashboardRoute::badRequest)
        return 0;
    const bool admitted = isDashboardHost(request->host, 48321) && presentsToken(*request, token);
    fuzzRequire((route == DashboardRoute::forbidden) == !admitted,
                "only requests addressed to this server with its token get past the refusal");
    if (route == DashboardRoute::forbidden)
        return 0;
    const QByteArray host = request->host.toLower();
    fuzzRequire(host == "127.0.0.1:48321" || host == "localhost:48321", "the Host names this server");
    fuzzRequire(request->target.contains(token.toByteArray()) ||
                    request->authorization.contains(token.toByteArray()) || request->target.contains('%'),
                "the token was presented");
    const bool readable = request->method == "GET" || request->method == "HEAD";
    fuzzRequire((route == DashboardRoute::methodNotAllowed) == !readable, "only GET and HEAD are answered");
    if (!readable)
        return 0;
    const HttpResponse response = route == DashboardRoute::page
                                      ? pageResponse("<p></p>", "default-src 'none'")
                                  : route == DashboardRoute::stats ? statsResponse("{}")
                                                                   : refusalResponse(route);
    fuzzRequire(responseBytes(response).contains("\r\nX-Frame-Options: DENY\r\n"), "no answer may be framed");
    return 0;
}
