// SPDX-License-Identifier: MIT
#include "live/proxyapi.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

// Base and path are joined as text, not resolved as a relative URL, so a path prefix in the base
// URL is kept.
std::optional<QUrl> ProxyApi::endpoint(const QString &baseURL, QStringView path, const QUrlQuery &query)
{
    // Only the web: a key must never go out over another scheme.
    QUrl url(baseURL + path, QUrl::StrictMode);
    // QUrl has already lowered the scheme's case, so a base typed with HTTP in capitals passes as
    // well.
    const bool web = url.scheme() == u"http" || url.scheme() == u"https";
    if (!url.isValid() || !web || url.host().isEmpty())
        return std::nullopt;
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QString ProxyApi::queryDate(Instant instant)
{
    // Floor, not a plain cast, so that times before 1970 are cut downwards like later ones. For
    // example 1.9996 becomes 1999 ms and is written as second 01.
    const auto milliseconds = qint64(std::floor(instant * 1000));
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QUrl> ProxyApi::spendLogsURL(const QString &baseURL, Instant from, Instant to, int page,
                                           int size, SpendLogsRoute route)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("start_date"), queryDate(from));
    query.addQueryItem(QStringLiteral("end_date"), queryDate(to));
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("page_size"), QString::number(size));
    query.addQueryItem(QStringLiteral("exclude_internal_health_checks"), QStringLiteral("true"));
    // Only the path differs between the routes, so a caller can ask again on the legacy one with
    // the same arguments.
    return endpoint(baseURL, route == SpendLogsRoute::v2 ? spendLogsPath : legacySpendLogsPath, query);
}

bool ProxyApi::routeMissing(const HttpReply &reply)
{
    // The status counts only for a completed exchange; any other outcome says nothing about the
    // route.
    return reply.outcome == HttpReply::Outcome::completed && (reply.status == 404 || reply.status == 405);
}

HttpHeaders ProxyApi::authorization(const QString &key)
{
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8()}};
}

std::optional<QString> ProxyApi::refusedRole(int status, const QByteArray &body)
{
    if (status != 401 && status != 403)
        return std::nullopt;
    // The words are in the message, which some releases write as a printed
    // Python dict: look for them in the body as it came.
    if (!body.contains("Only proxy admin") && !body.contains("only proxy admin"))
        return std::nullopt;
    // Static, so the pattern is compiled once. The capture stops at the first character that is
    // neither a letter nor an underscore.
    static const QRegularExpression role(QStringLiteral("Your role=([A-Za-z_]+)"));
    const QRegularExpressionMatch match = role.match(QString::fromUtf8(body));
    // The empty text still fills the optional: callers must test for a value first, and only then
    // whether a role was named.
    return match.hasMatch() ? match.captured(1) : QString();
}
