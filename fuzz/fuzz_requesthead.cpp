// SPDX-License-Identifier: MIT
// A request head as a browser, a script or an attacker on the machine may
// send it to the dashboard: the parsing, what it is admitted by, and the
// route chosen for it.

#include "dashboard/dashboardaccess.h"
#include "dashboard/dashboardroutes.h"
#include "dashboard/httpmessage.h"
#include "fuzzcheck.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

#include <unistd.h>

namespace {

// The token file's secret; the dictionary holds it, so inputs may present it.
constexpr QByteArrayView secret("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Both readings are constant, so time cannot change an admission between runs and an input that
// fails once fails again when replayed.
class StillClock final : public Clock
{
public:
    Instant now() const override { return 1'765'000'000; }
    double uptime() const override { return 1000; }
};

// Admission as the server judges it, with the secret above in its token file.
DashboardAccess &access()
{
    // These statics are built on the first call and shared by every later input in the process.
    // The clock and the path come first because the instance is constructed from them; statics are
    // destroyed in reverse order, so both also outlive it.
    static const StillClock clock;
    static const QString file = [] {
        // The process id gives each fuzzing process its own directory, so parallel runs do not
        // overwrite each other's token file.
        const QString path =
            QDir::tempPath() + QStringLiteral("/velvora-fuzz-requesthead-%1/dashboard-token").arg(::getpid());
        // Dropping the last section leaves the directory:
        // "/tmp/velvora-fuzz-requesthead-42/dashboard-token" becomes
        // "/tmp/velvora-fuzz-requesthead-42".
        QDir().mkpath(path.section(u'/', 0, -2));
        QFile token(path);
        // 65 bytes are the 64 characters of the secret and the line feed.
        fuzzRequire(token.open(QIODevice::WriteOnly) && token.write(secret.toByteArray() + '\n') == 65 &&
                        token.setPermissions(QFile::ReadOwner | QFile::WriteOwner),
                    "the token file is written");
        // Leaving the lambda destroys the QFile, which flushes and closes it before the instance
        // below is given the path.
        return path;
    }();
    static DashboardAccess instance(clock, file);
    return instance;
}

// Compares what stands before the first colon, trimmed and in any case: "HOST : a" counts, a line
// without a colon does not.
bool namesHost(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    return colon >= 0 && line.first(colon).trimmed().compare("host", Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<HttpRequest> request = parseRequestHead(head);
    if (!request)
        return 0;
    fuzzRequire(!request->method.isEmpty() && !request->target.isEmpty(), "a request line has two pieces");
    fuzzRequire(!request->method.contains(' ') && !request->target.contains(' '), "pieces hold no blank");
    const qsizetype firstLineEnd = head.indexOf("\r\n");
    if (firstLineEnd >= 0) {
        // Counted over the raw bytes, not the parsed fields, so the check does not lean on the
        // parser it tests. The 2 skips the line end after the request line.
        int hosts = 0;
        for (const QByteArray &line : head.sliced(firstLineEnd + 2).toByteArray().split('\n'))
            hosts += namesHost(line) ? 1 : 0;
        fuzzRequire(hosts <= 1, "a head that names Host twice is no request");
    }

    // The same port has to go into admission, routing and the Host checks below, which spell it
    // out literally.
    const DashboardAccess::Admission admission =
        access().admit(*request, 48321, requestsPage(*request, 48321));
    const DashboardCredential credential = admission.credential;
    // No input can know a launch token or a session: they are random and none was made.
    fuzzRequire(credential == DashboardCredential::none || credential == DashboardCredential::secret,
                "only the secret is known");
    fuzzRequire(admission.setCookie.isEmpty(), "no session starts");
    fuzzRequire(credential != DashboardCredential::secret ||
                    request->authorization.contains(secret.toByteArray()),
                "the secret is taken from Authorization alone, never from the address");

    const DashboardRoute route = dashboardRoute(*request, 48321, credential);
    // Comparing two booleans checks both directions: "*" must be a bad request, and "/x" must not
    // be one.
    fuzzRequire((route == DashboardRoute::badRequest) == !request->target.startsWith('/'),
                "a target that is not a path, and only that, is a bad request");
    if (route == DashboardRoute::badRequest)
        return 0;
    // This runs one way only: a request that is not admitted must be forbidden, but an admitted
    // one may be refused as well without breaking the property.
    const bool admitted = isDashboardHost(request->host, 48321) && credential != DashboardCredential::none;
    fuzzRequire(admitted || route == DashboardRoute::forbidden,
                "only requests addressed to this server with a credential get past the refusal");
    if (route == DashboardRoute::forbidden)
        return 0;
    // Lowered first because a host name may come in any case, as in "LOCALHOST:48321".
    const QByteArray host = request->host.toLower();
    fuzzRequire(host == "127.0.0.1:48321" || host == "localhost:48321", "the Host names this server");
    // The comparison is case-sensitive, so "get" is not readable. The two POST routes are split
    // off first below, since POST would otherwise count as a method to refuse.
    const bool readable = request->method == "GET" || request->method == "HEAD";
    if (route == DashboardRoute::launchAddress)
        fuzzRequire(request->method == "POST", "a launch address is made for POST alone");
    else if (route == DashboardRoute::postOnly)
        fuzzRequire(request->method != "POST", "POST makes a launch address");
    else
        fuzzRequire((route == DashboardRoute::methodNotAllowed) == !readable,
                    "only GET and HEAD are answered");
    // The last branch takes the routes left over, such as postOnly and methodNotAllowed.
    const HttpResponse response =
        route == DashboardRoute::page            ? pageResponse("<p></p>", "default-src 'none'")
        : route == DashboardRoute::stats         ? statsResponse("{}")
        : route == DashboardRoute::launchAddress ? launchAddressResponse("http://127.0.0.1:48321/?token=x")
                                                 : refusalResponse(route);
    const QByteArray bytes = responseBytes(response);
    // The line ends on both sides make the match a whole header line, not a part of another one.
    fuzzRequire(bytes.contains("\r\nX-Frame-Options: DENY\r\n"), "no answer may be framed");
    fuzzRequire(!bytes.contains(secret.toByteArray()), "no answer holds the secret");
    return 0;
}
