// SPDX-License-Identifier: MIT
#include "dashboard/httpmessage.h"

#include <QList>

// Turns the bytes of a request head into an HttpRequest and an HttpResponse into the bytes to
// send, keeping no state between calls. Parsing splits the request line on spaces, then walks the
// header lines once and picks out three names in any letter case. Writing puts the status and
// fixed headers first, then each optional header whose field is filled, then the body if wanted.
std::optional<HttpRequest> parseRequestHead(QByteArrayView head)
{
    const qsizetype requestLineEnd = head.indexOf("\r\n");
    const QByteArrayView requestLine = requestLineEnd < 0 ? head : head.first(requestLineEnd);
    QList<QByteArray> pieces = requestLine.toByteArray().split(' ');
    // Repeated spaces leave empty pieces; without them "GET  /a" still gives the method at 0 and
    // the target at 1.
    pieces.removeAll(QByteArray());
    if (pieces.size() < 2)
        return std::nullopt;

    HttpRequest request{pieces.at(0), pieces.at(1), {}, {}, {}};
    if (requestLineEnd < 0)
        return request;
    bool hostSeen = false;
    bool authorizationSeen = false;
    QList<QByteArray> cookies;
    // Splitting on the line feed leaves a carriage return at each line's end, which trimmed()
    // takes off the value.
    const QList<QByteArray> lines = head.sliced(requestLineEnd + 2).toByteArray().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.first(colon).trimmed();
        const QByteArray value = line.sliced(colon + 1).trimmed();
        if (name.compare("host", Qt::CaseInsensitive) == 0) {
            if (hostSeen)
                return std::nullopt;
            hostSeen = true;
            request.host = value;
        } else if (!authorizationSeen && name.compare("authorization", Qt::CaseInsensitive) == 0) {
            // The first one is the one a client means; a later one is not looked at.
            authorizationSeen = true;
            request.authorization = value;
        } else if (name.compare("cookie", Qt::CaseInsensitive) == 0 && !value.isEmpty()) {
            cookies.append(value);
        }
    }
    request.cookie = cookies.join("; ");
    return request;
}

QByteArray responseBytes(const HttpResponse &response, bool withBody)
{
    // The length is counted from the body even when withBody is false, so a HEAD answer still
    // states the full size.
    QByteArray bytes = "HTTP/1.1 " + response.status + "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                       "\r\nConnection: close\r\n";
    if (!response.cacheControl.isEmpty())
        bytes += "Cache-Control: " + response.cacheControl + "\r\n";
    if (!response.allow.isEmpty())
        bytes += "Allow: " + response.allow + "\r\n";
    if (!response.setCookie.isEmpty())
        bytes += "Set-Cookie: " + response.setCookie + "\r\n";
    if (!response.contentSecurityPolicy.isEmpty())
        bytes += "Content-Security-Policy: " + response.contentSecurityPolicy + "\r\n";
    bytes +=
        "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n\r\n";
    if (withBody)
        bytes += response.body;
    return bytes;
}
