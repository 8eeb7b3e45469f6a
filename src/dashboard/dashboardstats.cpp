// SPDX-License-Identifier: MIT
#include "dashboard/dashboardstats.h"

#include "dashboard/directprice.h"
#include "history/daykey.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Live figures older than this no longer describe the proxy.
constexpr double staleAfterSeconds = 10;

// Descends through nested arrays and objects and stops at the first number that is NaN or
// infinite. Strings, booleans, null and empty containers pass.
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
    // Without a successful poll this is false and the subtraction is not reached. The limit is
    // inclusive: a poll exactly 10 seconds old still counts, one of 10.5 does not.
    const bool answering = lastSuccess && window.now - *lastSuccess <= staleAfterSeconds;
    const bool offline = !recent || !answering;
    // The per-second figures are given even when offline; only the hourly ones drop to 0 without
    // recent logs. window.span is a divisor and must not be 0, as one non-finite figure makes
    // statsDocumentBytes() drop the whole document. The five-minute figure divides by its 300
    // seconds: 6000 tokens are 20 per second.
    return QJsonObject{
        {u"tokPerSec"_qs, live.totals.all.tokens / window.span},
        {u"outPerSec"_qs, live.output()},
        {u"uncachedPerSec"_qs, live.burn()},
        {u"fiveMinTokPerSec"_qs, live.five.tokens / 300},
        {u"perHour"_qs, recent ? live.perHour() : 0},
        {u"fivePerHour"_qs, recent ? live.fivePerHour() : 0},
        {u"offline"_qs, offline},
        // Offline figures have two causes the page tells apart: a proxy that
        // does not answer, and one that answers but has had no requests lately.
        {u"proxyAnswering"_qs, answering},
        {u"lastSuccess"_qs, lastSuccess ? QJsonValue(*lastSuccess) : QJsonValue(QJsonValue::Null)},
        {u"statusText"_qs, statusText},
    };
}

// Lists the sources of the live window, busiest first. The groups are copied into a list because
// their own order is by key, not by tokens.
QJsonArray dashboardLiveApps(const LiveRates &live)
{
    QList<std::pair<QString, Totals>> sources;
    for (auto it = live.totals.groups.cbegin(); it != live.totals.groups.cend(); ++it)
        sources.append({it.key(), it.value()});
    // Ties by name only so that the same figures always give the same document.
    std::sort(sources.begin(), sources.end(), [](const auto &a, const auto &b) {
        // With A and B at 500 tokens and C at 900, the order is C, A, B.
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

// The totals come from days alone; sources and models are only set against them. The caller must
// therefore pass lines that cover the same days, or the shares compare different periods.
QJsonObject dashboardRangeStats(const DayMap &days, int dayCount, Instant now,
                                const QList<RangeLine> &sources, const QList<RangeLine> &models,
                                const QString &sourceScope, const QString &modelScope)
{
    double tokens = 0;
    double completion = 0;
    double spend = 0;
    double requests = 0;
    QJsonArray daily;
    const qint64 today = DayKey::dayNumber(now);
    // Counts back from today with today included: for 7 days and today as day 20000 it runs from
    // 19994 to 20000. A count of 0 or less is treated as 1.
    for (qint64 day = today - std::max(dayCount, 1) + 1; day <= today; ++day) {
        const QString key = DayKey::fromDayNumber(day);
        const auto found = days.constFind(key);
        // A day without a record still gets an entry, so daily has one for each date, oldest first
        // and without gaps.
        const DayRec record = found == days.cend() ? DayRec() : *found;
        tokens += record.tokens;
        completion += record.completion;
        spend += record.spend;
        requests += record.requests;
        daily.append(QJsonObject{
            {u"date"_qs, key},
            {u"tokens"_qs, record.tokens},
            {u"spend"_qs, record.spend},
            {u"requests"_qs, record.requests},
        });
    }

    QJsonArray apps;
    for (const RangeLine &source : sources) {
        // A source with 250 of 1000 tokens has a share of 25. The test for a positive total avoids
        // dividing by zero in a range without tokens.
        apps.append(QJsonObject{
            {u"name"_qs, source.name},
            {u"tokens"_qs, source.tokens},
            {u"spend"_qs, source.spend},
            {u"sharePct"_qs, tokens > 0 ? source.tokens / tokens * 100 : 0},
        });
    }

    double directListPrice = 0;
    double modelSpend = 0;
    QJsonArray modelList;
    for (const RangeLine &model : models) {
        const double directEstimate = estimateDirectPrice(model.name, model.tokens, model.spend);
        directListPrice += directEstimate;
        modelSpend += model.spend;
        // Shares by tokens where there are any, else by money (a model priced per request).
        double sharePct = 0;
        // 300 of 1200 tokens gives 25, and so does a model without tokens that cost 2 of 8. As the
        // two bases can mix in one list, the shares need not add up to 100.
        if (model.tokens > 0 && tokens > 0)
            sharePct = model.tokens / tokens * 100;
        else if (model.spend > 0 && spend > 0)
            sharePct = model.spend / spend * 100;
        // Savings are cut off at 0 for each model here, but for the range only after summing. With
        // list prices 10 and 3 against spends of 4 and 5, the models show 6 and 0, while the range
        // shows 13 - 9 = 4. The column therefore need not add up to the range's figure.
        modelList.append(QJsonObject{
            {u"name"_qs, model.name},
            {u"tokens"_qs, model.tokens},
            {u"spend"_qs, model.spend},
            {u"directEstimate"_qs, directEstimate},
            {u"savings"_qs, std::max(0.0, directEstimate - model.spend)},
            {u"sharePct"_qs, sharePct},
        });
    }

    // The list price is known only for the traffic the models cover: it is
    // weighed against what the same traffic cost, never the range's whole spend.
    const double savings = std::max(0.0, directListPrice - modelSpend);
    // An empty scope becomes JSON null, so a reader can tell it from a name.
    const auto scopeValue = [](const QString &scope) {
        return scope.isEmpty() ? QJsonValue() : QJsonValue(scope);
    };
    // savingsPct is relative to the list price, not to the spend: savings of 4 on a list price of
    // 13 are about 30.8. Without a list price it is 0.
    return QJsonObject{
        {u"tokens"_qs, tokens},
        {u"completion"_qs, completion},
        {u"spend"_qs, spend},
        {u"requests"_qs, requests},
        {u"directListPrice"_qs, directListPrice},
        {u"modelSpend"_qs, modelSpend},
        {u"modelScope"_qs, scopeValue(modelScope)},
        {u"sourceScope"_qs, scopeValue(sourceScope)},
        {u"savings"_qs, savings},
        {u"savingsPct"_qs, directListPrice > 0 ? savings / directListPrice * 100 : 0},
        {u"daily"_qs, daily},
        {u"apps"_qs, apps},
        {u"models"_qs, modelList},
    };
}

// Keeps the order of the list it is given. Each budget must be non-zero, as both percentages
// divide by it: 45 spent of 60 gives 75. They are not capped, so overspending shows as more than
// 100.
QJsonArray dashboardBudgets(const QList<BudgetStatus> &budgets)
{
    QJsonArray result;
    for (const BudgetStatus &budget : budgets) {
        QString level;
        // The level is written as a word, so the document does not depend on the enum's numeric
        // values. The switch has no default: a new level needs its own case, or it is sent as an
        // empty string.
        switch (budget.level) {
        case BudgetLevel::normal:
            level = QStringLiteral("normal");
            break;
        case BudgetLevel::warning:
            level = QStringLiteral("warning");
            break;
        case BudgetLevel::critical:
            level = QStringLiteral("critical");
            break;
        }
        result.append(QJsonObject{
            {u"period"_qs, budget.period == BudgetPeriod::day ? u"day"_qs : u"month"_qs},
            {u"budget"_qs, budget.budget},
            {u"spent"_qs, budget.spent},
            {u"projected"_qs, budget.projected},
            {u"spentPct"_qs, budget.spent * 100 / budget.budget},
            {u"projectedPct"_qs, budget.projected * 100 / budget.budget},
            {u"level"_qs, level},
        });
    }
    return result;
}

QByteArray dashboardStatsJSON(const LiveRates &live, std::optional<Instant> lastSuccess,
                              const QString &statusText, const QList<DashboardRange> &ranges,
                              const QList<BudgetStatus> &budgets, const std::optional<QString> &coverage)
{
    QJsonObject rangeObjects;
    // Ranges are stored by key: a repeated key replaces the earlier one, and the order of the list
    // is lost because QJsonObject sorts its keys.
    for (const DashboardRange &range : ranges)
        rangeObjects.insert(range.key, range.stats);
    QJsonObject document{
        {u"live"_qs, dashboardLive(live, lastSuccess, statusText)},
        {u"liveApps"_qs, dashboardLiveApps(live)},
        {u"ranges"_qs, rangeObjects},
        {u"coverage"_qs, coverage ? QJsonValue(*coverage) : QJsonValue(QJsonValue::Null)},
    };
    // Without a budget the document stays exactly what readers of it have always seen.
    if (!budgets.isEmpty())
        document.insert(u"budgets"_qs, dashboardBudgets(budgets));
    return statsDocumentBytes(document);
}

// JSON has no NaN or infinity, and Qt would write null in their place. One such number therefore
// gives an empty object instead of a document with a hole where a reader expects a figure.
QByteArray statsDocumentBytes(const QJsonObject &document)
{
    if (!allFinite(document))
        return "{}";
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
