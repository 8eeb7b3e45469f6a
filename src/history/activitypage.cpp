#include "history/activitypage.h"

#include "history/dayrec.h"
#include "history/historycodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cmath>

void DayFigures::add(const DayFigures &other)
{
    tokens = figureSum(tokens, other.tokens);
    completion = figureSum(completion, other.completion);
    spend = figureSum(spend, other.spend);
    requests = figureSum(requests, other.requests);
}

std::optional<ActivityPage> ActivityPage::parse(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue results = top.value(QLatin1StringView("results"));
    if (!results.isArray())
        return std::nullopt;
    ActivityPage page;
    for (const QJsonValue &entry : results.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        const QJsonValue date = object.value(QLatin1StringView("date"));
        if (!date.isString())
            continue;
        const QJsonObject metrics = object.value(QLatin1StringView("metrics")).toObject();
        page.results.append({date.toString(),
                             {HistoryCodec::num(metrics.value(QLatin1StringView("total_tokens"))),
                              HistoryCodec::num(metrics.value(QLatin1StringView("completion_tokens"))),
                              HistoryCodec::num(metrics.value(QLatin1StringView("spend"))),
                              HistoryCodec::num(metrics.value(QLatin1StringView("api_requests")))}});
    }
    const QJsonObject metadata = top.value(QLatin1StringView("metadata")).toObject();
    const QJsonValue hasMore = metadata.value(QLatin1StringView("has_more"));
    if (hasMore.isBool())
        page.hasMore = hasMore.toBool();
    if (const int count = pageCount(metadata.value(QLatin1StringView("total_pages"))); count > 0)
        page.totalPages = count;
    return page;
}

int ActivityPage::pageCount(const QJsonValue &totalPages)
{
    double count = 0;
    if (totalPages.isDouble()) {
        count = totalPages.toDouble();
    } else if (totalPages.isString()) {
        bool ok = false;
        count = totalPages.toString().toDouble(&ok);
        if (!ok)
            count = 0;
    }
    if (!std::isfinite(count) || count <= 0)
        return 0;
    return int(std::min(count, 10'000.0));
}

std::optional<QUrl> ActivityPage::url(const QString &baseURL, const QString &startDay, const QString &endDay,
                                      int page)
{
    QUrl url(baseURL + QStringLiteral("/user/daily/activity"));
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("start_date"), startDay);
    query.addQueryItem(QStringLiteral("end_date"), endDay);
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("page_size"), QString::number(pageSize));
    url.setQuery(query);
    return url;
}
