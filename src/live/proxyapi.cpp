// SPDX-License-Identifier: MIT
#include "live/proxyapi.h"

#include <QDateTime>

#include <cmath>

std::optional<QUrl> ProxyApi::endpoint(const QString &baseURL, QStringView path, const QUrlQuery &query)
{
    QUrl url(baseURL + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QString ProxyApi::queryDate(Instant instant)
{
    const auto milliseconds = qint64(std::floor(instant * 1000));
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

HttpHeaders ProxyApi::authorization(const QString &key)
{
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8()}};
}
