#include "dashboard/dashboardstats.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Live figures older than this no longer describe the proxy.
constexpr double staleAfterSeconds = 10;

bool allFinite(const QJsonValue &value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue &item) { return allFinite(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(),
                           [](const QJsonValue &item) { return allFinite(item); });
    }
    return true;
}

} // namespace

QJsonObject dashboardLive(const LiveRates &live, std::optional<Instant> lastSuccess,
                          const QString &statusText)
{
    const RateWindow &window = live.window;
    const bool recent = window.hasRecentLogs;
    const bool offline = !recent || !lastSuccess || window.now - *lastSuccess > staleAfterSeconds;
    return QJsonObject{
        {u"tokPerSec"_qs, live.totals.all.tokens / window.span},
        {u"fiveMinTokPerSec"_qs, live.five.tokens / 300},
        {u"perHour"_qs, recent ? live.perHour() : 0},
        {u"fivePerHour"_qs, recent ? live.fivePerHour() : 0},
        {u"offline"_qs, offline},
        {u"statusText"_qs, statusText},
    };
}

QJsonArray dashboardLiveApps(const LiveRates &live)
{
    QList<std::pair<QString, Totals>> sources;
    for (auto it = live.totals.groups.cbegin(); it != live.totals.groups.cend(); ++it)
        sources.append({it.key(), it.value()});
    // Ties by name only so that the same figures always give the same document.
    std::sort(sources.begin(), sources.end(), [](const auto &a, const auto &b) {
        return a.second.tokens != b.second.tokens ? a.second.tokens > b.second.tokens : a.first < b.first;
    });
    QJsonArray apps;
    for (const auto &[name, totals] : sources) {
        apps.append(QJsonObject{
            {u"name"_qs, name},
            {u"tokens"_qs, totals.tokens},
            {u"spend"_qs, totals.spend},
            {u"tokPerSec"_qs, totals.tokens / live.window.span},
        });
    }
    return apps;
}

QByteArray statsDocumentBytes(const QJsonObject &document)
{
    if (!allFinite(document))
        return "{}";
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
