// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// One request as far as this server cares: the request line and the Host,
// Authorization and Cookie headers. Other headers and any body are never read.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;        // the path with its query, as sent
    QByteArray host;          // the Host header's value, empty when absent
    QByteArray authorization; // the Authorization header's value, empty when absent
    QByteArray cookie;        // every Cookie header's value, joined by "; "; empty when absent
};

// One complete answer; the connection closes after it.
struct HttpResponse
{
    QByteArray status; // "200 OK"
    QByteArray contentType;
    QByteArray body;
    QByteArray cacheControl;          // no Cache-Control line when empty
    QByteArray contentSecurityPolicy; // no Content-Security-Policy line when empty
    QByteArray allow;                 // the methods a 405 names; no Allow line when empty
    QByteArray setCookie;             // no Set-Cookie line when empty
};

// Reads a request head (everything before the blank line). Absent when the
// request line has fewer than two pieces separated by spaces, or when Host
// comes twice: two Hosts name no one server, and HTTP/1.1 has such a
// request refused whole. Of a repeated Authorization, the first one counts.
std::optional<HttpRequest> parseRequestHead(QByteArrayView head);

// The head and body as sent on the wire: "Connection: close" and the exact
// body length in bytes. Every answer also forbids content sniffing, framing
// and Referer headers: what this server sends is never to be read as another
// type, shown inside another site's page, or passed on with its address
// (which may carry a secret). The answer to a HEAD request is the same head
// without the body.
QByteArray responseBytes(const HttpResponse &response, bool withBody = true);
