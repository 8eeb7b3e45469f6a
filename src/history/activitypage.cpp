// SPDX-License-Identifier: MIT
#include "history/activitypage.h"

#include "core/bounds.h"
#include "core/config.h"
#include "core/trace.h"
#include "history/daykey.h"
#include "history/dayrec.h"
#include "history/historycodec.h"
#include "history/sourcelabel.h"
#include "live/proxyapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cmath>

namespace {

// Turns the body of a daily activity answer into dated figures and builds the request URLs of the
// paged and the aggregated route. ActivityPage::parse takes the four figures of an entry from its
// metrics and the splits from its breakdown through parseSplit, then leaves out entries whose day
// or figures cannot be real before it reads the paging metadata. DayFigures::add joins two parts
// of one day, with addSplit doing the same for an optional split. Nothing is shared between calls:
// the results depend on the arguments alone.
void addSplit(std::optional<SourceMap> &into, const std::optional<SourceMap> &other)
{
    if (!other)
        return;
    // The map is made only once the other side is known to have one, so a split present on one
    // side is carried over whole and one absent on both stays absent.
    if (!into)
        into = SourceMap();
    for (auto it = other->cbegin(); it != other->cend(); ++it) {
        SourceTotals &entry = (*into)[it.key()];
        entry.t = figureSum(entry.t, it->t);
        entry.s = figureSum(entry.s, it->s);
    }
}

// One breakdown member ("models", "model_groups", "api_keys"): name ->
// {"metrics": {...}, "metadata": {...}}. Keys are named by their alias, as
// the spend logs name them; entries that name nothing or hold figures no
// day can have are left out.
std::optional<SourceMap> parseSplit(const QJsonValue &value, bool keys)
{
    // An empty split says nothing, as from a release that leaves it out.
    if (!value.isObject() || value.toObject().isEmpty())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SourceMap split;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // toObject() gives an empty object for a value of another kind, so a malformed entry is
        // read as one without members and does not stop the parse.
        const QJsonObject entry = it->toObject();
        const QJsonObject metrics = entry.value(QLatin1StringView("metrics")).toObject();
        const SourceTotals totals{HistoryCodec::num(metrics.value(QLatin1StringView("total_tokens"))),
                                  HistoryCodec::num(metrics.value(QLatin1StringView("spend")))};
        // Checked entry by entry, so one absurd figure costs its own entry and not the whole
        // split. Only an entry with both figures at zero is dropped as empty: 0 tokens with a
        // spend of 0.02 is kept.
        if (!Bounds::within(totals.t, Bounds::dayTokens) || !Bounds::within(totals.s, Bounds::daySpend) ||
            (totals.t == 0 && totals.s == 0))
            continue;
        QString name = it.key();
        if (keys) {
            const QJsonValue alias =
                entry.value(QLatin1StringView("metadata")).toObject().value(QLatin1StringView("key_alias"));
            // A missing or null alias goes in as an empty string; the raw member name of the key
            // is not used as a label.
            name = Config::sourceLabel(alias.isString() ? alias.toString() : QString(), QString());
        } else if (name.isEmpty()) {
            name = QStringLiteral("unknown");
        }
        // Different members can end up under one name after labelling and cutting, so they are
        // summed: two keys with the alias "ci" holding 100 and 50 tokens give one entry of 150.
        SourceTotals &sum = split[SourceLabel::cut(name)];
        sum.t = figureSum(sum.t, totals.t);
        sum.s = figureSum(sum.s, totals.s);
    }
    // The cap comes after the loop because it has to see the summed names, not the single members.
    return SourceTotals::capped(split, Config::maxSourcesDecodedPerDay);
}

} // namespace

void DayFigures::add(const DayFigures &other)
{
    tokens = figureSum(tokens, other.tokens);
    completion = figureSum(completion, other.completion);
    spend = figureSum(spend, other.spend);
    requests = figureSum(requests, other.requests);
    addSplit(models, other.models);
    addSplit(keys, other.keys);
}

// Looks at the four day figures only; the entries of the splits were already held to their bounds
// in parseSplit.
bool DayFigures::plausible() const
{
    return Bounds::within(tokens, Bounds::dayTokens) && Bounds::within(completion, Bounds::dayTokens) &&
           Bounds::within(spend, Bounds::daySpend) && Bounds::within(requests, Bounds::dayRequests);
}

std::optional<ActivityPage> ActivityPage::parse(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue results = top.value(QLatin1StringView("results"));
    // An empty array passes and gives a page without days. A missing one is a failed answer, which
    // a caller must be able to tell apart.
    if (!results.isArray())
        return std::nullopt;
    ActivityPage page;
    for (const QJsonValue &entry : results.toArray()) {
        // An entry of the wrong kind rejects the whole page, while an object without a text date
        // is merely skipped.
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        const QJsonValue date = object.value(QLatin1StringView("date"));
        if (!date.isString())
            continue;
        const QJsonObject metrics = object.value(QLatin1StringView("metrics")).toObject();
        // The arguments go by position and the first four are all doubles, so a swapped pair would
        // still compile: tokens, completion, spend, requests.
        DayFigures figures{HistoryCodec::num(metrics.value(QLatin1StringView("total_tokens"))),
                           HistoryCodec::num(metrics.value(QLatin1StringView("completion_tokens"))),
                           HistoryCodec::num(metrics.value(QLatin1StringView("spend"))),
                           HistoryCodec::num(metrics.value(QLatin1StringView("api_requests"))),
                           std::nullopt,
                           std::nullopt};
        // The live figures name a model by its group where the request had one;
        // so does the report's "model_groups", where the release has it.
        const QJsonObject breakdown = object.value(QLatin1StringView("breakdown")).toObject();
        const QJsonValue groups = breakdown.value(QLatin1StringView("model_groups"));
        // One member or the other is taken, not both: they split the same usage, and adding them
        // would count it twice. An empty "model_groups" falls back to "models".
        figures.models = parseSplit(groups.isObject() && !groups.toObject().isEmpty()
                                        ? groups
                                        : breakdown.value(QLatin1StringView("models")),
                                    false);
        figures.keys = parseSplit(breakdown.value(QLatin1StringView("api_keys")), true);
        // A "date" that is no day of a history would be stored, shown and
        // exported as one; figures no day can have would poison every sum.
        if (!DayKey::isHistoryDay(date.toString())) {
            // The text is cut because it can be anything at this point; the trace below prints a
            // date that has passed the day check.
            traceMark(QString(QStringLiteral("daily activity entry skipped, not a day: ") +
                              date.toString().left(40)));
            continue;
        }
        if (!figures.plausible()) {
            traceMark(QString(QStringLiteral("daily activity entry skipped, figures out of bounds: ") +
                              date.toString()));
            continue;
        }
        // Entries are appended as they come, so a date that occurs twice on a page stays as two
        // entries for the merge to sum.
        page.results.append({date.toString(), figures});
    }
    const QJsonObject metadata = top.value(QLatin1StringView("metadata")).toObject();
    const QJsonValue hasMore = metadata.value(QLatin1StringView("has_more"));
    // Left absent when it is not a boolean, which keeps "not said" apart from "no more pages".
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
    // A text such as "inf" or "nan" converts without an error, so such values are stopped here,
    // before the conversion to int.
    if (!std::isfinite(count) || count <= 0)
        return 0;
    // The limit is applied to the double, since converting one beyond the range of int is
    // undefined. Fractions are cut off: 3.7 gives 3, 0.5 gives 0 and 25000 gives 10000.
    return int(std::min(count, 10'000.0));
}

std::optional<QUrl> ActivityPage::url(const QString &baseURL, const QString &startDay, const QString &endDay,
                                      int page)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("start_date"), startDay);
    query.addQueryItem(QStringLiteral("end_date"), endDay);
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    // The size must be the same for every page of a walk because the page number counts in units
    // of it: with 100 rows a page, page 3 begins after 200 rows.
    query.addQueryItem(QStringLiteral("page_size"), QString::number(pageSize));
    return ProxyApi::endpoint(baseURL, u"/user/daily/activity", query);
}

std::optional<QUrl> ActivityPage::aggregatedUrl(const QString &baseURL, const QString &startDay,
                                                const QString &endDay)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("start_date"), startDay);
    query.addQueryItem(QStringLiteral("end_date"), endDay);
    return ProxyApi::endpoint(baseURL, u"/user/daily/activity/aggregated", query);
}
