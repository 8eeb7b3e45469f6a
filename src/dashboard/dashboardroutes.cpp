// SPDX-License-Identifier: MIT
#include "dashboard/dashboardroutes.h"

#include "dashboard/dashboardmetrics.h"

#include <QByteArrayList>
#include <QCryptographicHash>

namespace {

// Nothing but text and JSON is served besides the page; none of it may load anything.
constexpr char plainPolicy[] = "default-src 'none'; frame-ancestors 'none'";

constexpr QByteArrayView launchPath("/api/launch");

// Said to everyone refused, whatever was missing: a browser at an address
// that was used or has expired, a script without the secret. One text for
// all, so that no guess learns which part of it was right.
constexpr char forbiddenText[] =
    "Forbidden: this address was used already or has expired. Open the dashboard from Velvora's menu "
    "(Open Dashboard…), or print a new address with: velvora --dashboard-url\n"
    "Scripts send the token file's content as \"Authorization: Bearer\".";

// The braces fill HttpResponse by position. The fourth slot, where the answers with content put
// "no-store", stays empty here, and so do the last two; refusalResponse() sets allow by name
// afterwards. A line feed is added to each text, so callers pass it without one.
HttpResponse plainText(const QByteArray &status, const QByteArray &text)
{
    return {status, "text/plain; charset=utf-8", text + '\n', {}, plainPolicy, {}, {}};
}

// The text between the opening and closing tag of every <script> and <style>
// element, in page order, with line ends as the browser's parser sees them.
struct InlineBlocks
{
    QList<QByteArray> scripts;
    QList<QByteArray> styles;
};

// Walks the page once, taking whichever element opens next. The search is plain text matching, not
// parsing: the page must write its tags in lower case and keep '>' out of their attributes, or the
// blocks cut here differ from what the browser sees. A tag that never closes ends the scan with
// the blocks found so far.
InlineBlocks inlineBlocks(QByteArrayView html)
{
    InlineBlocks blocks;
    qsizetype at = 0;
    for (;;) {
        const qsizetype script = html.indexOf("<script", at);
        const qsizetype style = html.indexOf("<style", at);
        if (script < 0 && style < 0)
            return blocks;
        // An index of -1 means none is left, so it must not win as the smaller number: style -1
        // with script 50 picks the script, style 40 with script 200 picks the style.
        const bool isScript = style < 0 || (script >= 0 && script < style);
        const qsizetype open = isScript ? script : style;
        const qsizetype contentStart = html.indexOf('>', open);
        if (contentStart < 0)
            return blocks;
        const QByteArrayView closing = isScript ? QByteArrayView("</script") : QByteArrayView("</style");
        const qsizetype contentEnd = html.indexOf(closing, contentStart + 1);
        if (contentEnd < 0)
            return blocks;
        QByteArray content = html.sliced(contentStart + 1, contentEnd - contentStart - 1).toByteArray();
        // The pair must go first. Replacing a lone '\r' first would turn "\r\n" into two line
        // feeds, and the hash would no longer match the one the browser computes.
        content.replace("\r\n", "\n").replace('\r', '\n');
        (isScript ? blocks.scripts : blocks.styles).append(content);
        // Continuing behind the closing tag keeps a "<style" that is mere text inside a script
        // from being taken for an element.
        at = contentEnd + closing.size();
    }
}

// Turns blocks into the value of a policy directive. The single quotes belong to the syntax of
// both 'none' and the hash sources, and blocks with equal content share one entry.
QByteArray hashSources(const QList<QByteArray> &blocks)
{
    if (blocks.isEmpty())
        return "'none'";
    QByteArrayList sources;
    for (const QByteArray &block : blocks) {
        const QByteArray source =
            "'sha256-" + QCryptographicHash::hash(block, QCryptographicHash::Sha256).toBase64() + '\'';
        if (!sources.contains(source))
            sources.append(source);
    }
    return sources.join(' ');
}

} // namespace

// The first test that applies decides, so their order is part of the contract: a GET of
// /api/launch with a session credential is forbidden, not postOnly, because the credential is
// looked at before the method.
DashboardRoute dashboardRoute(const HttpRequest &request, quint16 serverPort, DashboardCredential credential)
{
    if (!request.target.startsWith('/'))
        return DashboardRoute::badRequest;
    if (!isDashboardHost(request.host, serverPort) || credential == DashboardCredential::none)
        return DashboardRoute::forbidden;
    // A view of the request's own bytes: QByteArray::first() would make a
    // temporary copy that is gone before the comparisons below.
    const QByteArrayView target(request.target);
    // Only the part before '?' selects the route: for "/api/stats?x=1" query is 10 and path is the
    // first 10 bytes, "/api/stats".
    const qsizetype query = target.indexOf('?');
    const QByteArrayView path = query < 0 ? target : target.first(query);
    if (path == launchPath) {
        // Only a holder of the secret may make an address that opens the
        // page; a page's own session may not pass itself on.
        if (credential != DashboardCredential::secret)
            return DashboardRoute::forbidden;
        // The launch path is settled completely here, since the method test below would refuse its
        // POST.
        return request.method == "POST" ? DashboardRoute::launchAddress : DashboardRoute::postOnly;
    }
    // Tested ahead of the known paths, so a POST to an unknown path gets 405 rather than 404.
    if (request.method != "GET" && request.method != "HEAD")
        return DashboardRoute::methodNotAllowed;
    if (path == "/" || path == "/index.html")
        return DashboardRoute::page;
    if (path == "/api/stats")
        return DashboardRoute::stats;
    if (path == "/metrics")
        return DashboardRoute::metrics;
    return DashboardRoute::notFound;
}

// Runs before dashboardRoute(), because its result goes into the admission that yields the
// credential. The two must agree on which paths are the page. A HEAD is routed to the page as well
// but is false here, so it does not count as an opening.
bool requestsPage(const HttpRequest &request, quint16 serverPort)
{
    if (request.method != "GET" || !isDashboardHost(request.host, serverPort))
        return false;
    const QByteArrayView target(request.target);
    const qsizetype query = target.indexOf('?');
    const QByteArrayView path = query < 0 ? target : target.first(query);
    return path == "/" || path == "/index.html";
}

bool isDashboardHost(QByteArrayView host, quint16 serverPort)
{
    const QByteArray port = ':' + QByteArray::number(serverPort);
    const QByteArray address = "127.0.0.1" + port;
    const QByteArray name = "localhost" + port;
    return host.compare(address, Qt::CaseInsensitive) == 0 || host.compare(name, Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> queryToken(QByteArrayView target)
{
    const qsizetype query = target.indexOf('?');
    if (query < 0)
        return std::nullopt;
    const QByteArrayList parameters = target.sliced(query + 1).toByteArray().split('&');
    // For "/?a=1&token=x%2By" the second parameter matches and gives "x+y". A literal '+' stays a
    // plus, as only percent sequences are decoded. "token=" with nothing behind it gives an empty
    // value, not an absent one.
    for (const QByteArray &parameter : parameters) {
        if (parameter.startsWith("token="))
            return QByteArray::fromPercentEncoding(parameter.sliced(6));
    }
    return std::nullopt;
}

// The result is a view into the caller's header bytes and must not outlive them.
std::optional<QByteArrayView> bearerToken(QByteArrayView authorization)
{
    constexpr QByteArrayView scheme("bearer ");
    // The size test has to come first, because first() may not reach past the end. The scheme
    // includes its space, so "Bearer" alone is absent, while "Bearer " followed by nothing gives
    // an empty token.
    if (authorization.size() < scheme.size() ||
        authorization.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return authorization.sliced(scheme.size()).trimmed();
}

QList<QByteArray> cookieValues(QByteArrayView cookieHeader, QByteArrayView name)
{
    QList<QByteArray> values;
    for (const QByteArray &pair : cookieHeader.toByteArray().split(';')) {
        // Splits at the first '=' only, so "sid=ab==" keeps the value "ab==". A piece without '='
        // is skipped, and a name sent twice gives two values for the caller to try.
        const qsizetype equals = pair.indexOf('=');
        if (equals >= 0 && pair.first(equals).trimmed() == name)
            values.append(pair.sliced(equals + 1).trimmed());
    }
    return values;
}

// The hashes hold only for the bytes passed in, so the same html must be served unchanged.
// frame-ancestors, base-uri and form-action do not fall back to default-src and therefore have to
// be named.
QByteArray pageContentSecurityPolicy(QByteArrayView html)
{
    const InlineBlocks blocks = inlineBlocks(html);
    return "default-src 'none'; script-src " + hashSources(blocks.scripts) + "; style-src " +
           hashSources(blocks.styles) +
           "; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

HttpResponse pageResponse(const QByteArray &html, const QByteArray &contentSecurityPolicy,
                          const QByteArray &setCookie)
{
    return {"200 OK", "text/html; charset=utf-8", html, "no-store", contentSecurityPolicy, {}, setCookie};
}

HttpResponse statsResponse(const QByteArray &json)
{
    return {"200 OK", "application/json; charset=utf-8", json, "no-store", plainPolicy, {}, {}};
}

HttpResponse metricsResponse(const QByteArray &text)
{
    return {"200 OK", metricsContentType, text, "no-store", plainPolicy, {}, {}};
}

HttpResponse launchAddressResponse(const QByteArray &address)
{
    return {"200 OK", "text/plain; charset=utf-8", address + '\n', "no-store", plainPolicy, {}, {}};
}

HttpResponse refusalResponse(DashboardRoute route)
{
    switch (route) {
    case DashboardRoute::badRequest:
        return plainText("400 Bad Request", "Bad Request");
    case DashboardRoute::forbidden:
        return plainText("403 Forbidden", forbiddenText);
    case DashboardRoute::methodNotAllowed:
    case DashboardRoute::postOnly: {
        // The two 405 routes differ only in Allow, which tells the client the methods that would
        // work on that path.
        HttpResponse response = plainText("405 Method Not Allowed", "Method Not Allowed");
        response.allow = route == DashboardRoute::postOnly ? "POST" : "GET, HEAD";
        return response;
    }
    case DashboardRoute::page:
    case DashboardRoute::stats:
    case DashboardRoute::metrics:
    case DashboardRoute::launchAddress:
    case DashboardRoute::notFound:
        break;
    }
    return plainText("404 Not Found", "Not Found");
}
