#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// One request as far as this server cares: the request line and the Host
// header. Headers other than Host and any body are never read.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // the path with its query, as sent
    QByteArray host;   // the Host header's value, empty when absent
};

// One complete answer; the connection closes after it.
struct HttpResponse
{
    QByteArray status; // "200 OK"
    QByteArray contentType;
    QByteArray body;
    QByteArray cacheControl; // no Cache-Control line when empty
};

// Reads a request head (everything before the blank line). Absent when the
// request line has fewer than two pieces separated by spaces.
std::optional<HttpRequest> parseRequestHead(QByteArrayView head);

// The head and body as sent on the wire: "Connection: close" and the exact
// body length in bytes.
QByteArray responseBytes(const HttpResponse &response);
