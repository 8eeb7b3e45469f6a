#include "dashboard/httpmessage.h"

#include <QList>

std::optional<HttpRequest> parseRequestHead(QByteArrayView head)
{
    const qsizetype requestLineEnd = head.indexOf("\r\n");
    const QByteArrayView requestLine = requestLineEnd < 0 ? head : head.first(requestLineEnd);
    QList<QByteArray> pieces = requestLine.toByteArray().split(' ');
    pieces.removeAll(QByteArray());
    if (pieces.size() < 2)
        return std::nullopt;

    HttpRequest request{pieces.at(0), pieces.at(1), {}};
    if (requestLineEnd < 0)
        return request;
    const QList<QByteArray> lines = head.sliced(requestLineEnd + 2).toByteArray().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.first(colon).trimmed().compare("host", Qt::CaseInsensitive) != 0)
            continue;
        // A repeated Host is ambiguous; the first one is the one browsers send.
        request.host = line.sliced(colon + 1).trimmed();
        break;
    }
    return request;
}

QByteArray responseBytes(const HttpResponse &response)
{
    QByteArray bytes = "HTTP/1.1 " + response.status + "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                       "\r\nConnection: close\r\n";
    if (!response.cacheControl.isEmpty())
        bytes += "Cache-Control: " + response.cacheControl + "\r\n";
    bytes += "\r\n";
    bytes += response.body;
    return bytes;
}
