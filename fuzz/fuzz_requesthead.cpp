// A request head as a browser, a script or an attacker on the machine may
// send it to the dashboard: the parsing and the route chosen for it.

#include "dashboard/dashboardroutes.h"
#include "dashboard/httpmessage.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<HttpRequest> request = parseRequestHead(head);
    if (!request)
        return 0;
    fuzzRequire(!request->method.isEmpty() && !request->target.isEmpty(), "a request line has two pieces");
    fuzzRequire(!request->method.contains(' ') && !request->target.contains(' '), "pieces hold no blank");
    const DashboardRoute route = dashboardRoute(*request, 48321);
    if (route == DashboardRoute::refused)
        return 0;
    fuzzRequire(request->method == "GET", "only GET is answered");
    fuzzRequire(request->target.startsWith('/'), "only a path is answered");
    fuzzRequire(isDashboardHost(request->host, 48321), "only requests addressed to this server are answered");
    const QByteArray host = request->host.toLower();
    fuzzRequire(host == "127.0.0.1:48321" || host == "localhost:48321", "the Host names this server");
    return 0;
}
