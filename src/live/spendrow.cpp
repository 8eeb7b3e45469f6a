// SPDX-License-Identifier: MIT
#include "live/spendrow.h"

#include "core/config.h"
#include "live/lenient.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// Turns the JSON rows of a spend-log page into requests, putting up with missing and odd fields.
// readSpendRows() offers each row to readSpendRow() and, when that refuses it and the caller wants
// to know, to readUncreditedRow(). A row cannot do without its id and start; the other fields fall
// back to a default when they are missing.
QString text(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A number held in a text counts too. A null or missing value does not, which lets cachedTokens()
// move on to the next place.
bool hasNumber(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() || value.isString();
}

// Cache reads are reported in different places by different providers and
// releases; the first place that holds a figure wins.
double cachedTokens(const QJsonObject &metadata)
{
    const QJsonObject usage = Lenient::object(metadata.value(QLatin1StringView("usage_object")));
    const QJsonValue details = usage.value(QLatin1StringView("prompt_tokens_details"));
    if (details.isObject())
        return Lenient::number(details.toObject().value(QLatin1StringView("cached_tokens")));
    if (hasNumber(usage, QLatin1StringView("cache_read_input_tokens")))
        return Lenient::number(usage.value(QLatin1StringView("cache_read_input_tokens")));
    const QJsonObject additional =
        Lenient::object(metadata.value(QLatin1StringView("additional_usage_values")));
    return Lenient::number(additional.value(QLatin1StringView("cache_read_input_tokens")));
}

// The first matching tag wins and is returned whole, prefix included; tags that are not text are
// passed over.
QString userAgent(const QJsonArray &tags)
{
    for (const QJsonValue &tag : tags) {
        if (!tag.isString())
            continue;
        const QString text = tag.toString();
        if (text.startsWith(QLatin1StringView("user-agent:"), Qt::CaseInsensitive))
            return text;
    }
    return {};
}

} // namespace

std::optional<SpendRow> readSpendRow(const QJsonObject &row)
{
    const QString id = text(row, QLatin1StringView("request_id"));
    if (id.isEmpty())
        return std::nullopt;
    const std::optional<Instant> start = Lenient::date(row.value(QLatin1StringView("startTime")));
    if (!start)
        return std::nullopt;

    Req req;
    req.start = *start;
    // Negative counts become 0 before the failure test below, so a failure that reports -5 tokens
    // counts as having used none. Spend is not clamped, so a negative one keeps the row.
    req.prompt = std::max(Lenient::number(row.value(QLatin1StringView("prompt_tokens"))), 0.0);
    req.completion = std::max(Lenient::number(row.value(QLatin1StringView("completion_tokens"))), 0.0);
    req.spend = Lenient::number(row.value(QLatin1StringView("spend")));
    // A failed request that still cost something is kept.
    if (text(row, QLatin1StringView("status")) == u"failure" && req.prompt == 0 && req.completion == 0 &&
        req.spend == 0)
        return std::nullopt;

    const std::optional<Instant> end = Lenient::date(row.value(QLatin1StringView("endTime")));
    // Keeps the end later than the start: a missing, unreadable or earlier end becomes half a
    // second after it. Start 100 with end 100 gives 100.5.
    req.end = end && *end > req.start ? *end : req.start + 0.5;
    const std::optional<Instant> genStart =
        Lenient::date(row.value(QLatin1StringView("completionStartTime")));
    // Needs req.end in its final form. A generation start outside the request falls back to the
    // start: for 100 to 110, 103 is kept, while 99 and 110 both become 100.
    req.genStart = genStart && *genStart >= req.start && *genStart < req.end ? *genStart : req.start;

    const QJsonObject metadata = Lenient::object(row.value(QLatin1StringView("metadata")));
    const QString alias = text(metadata, QLatin1StringView("user_api_key_alias"));
    const QString agent = userAgent(Lenient::array(row.value(QLatin1StringView("request_tags"))));
    req.source = Config::sourceLabel(alias, agent);

    // The group is preferred, then the model itself, then a fixed word, so the name is not left
    // empty.
    req.model = text(row, QLatin1StringView("model_group"));
    if (req.model.isEmpty())
        req.model = text(row, QLatin1StringView("model"));
    if (req.model.isEmpty())
        req.model = QStringLiteral("unknown");

    req.cached = std::max(cachedTokens(metadata), 0.0);
    return SpendRow{id, std::move(req)};
}

std::optional<UncreditedRow> readUncreditedRow(const QJsonObject &row)
{
    const QString id = text(row, QLatin1StringView("request_id"));
    const std::optional<Instant> start = Lenient::date(row.value(QLatin1StringView("startTime")));
    // With an id and a start present, the one reason left for readSpendRow() to refuse is the
    // failure that cost nothing. A further reason added there would make its rows count as
    // uncredited here as well.
    if (id.isEmpty() || !start || readSpendRow(row))
        return std::nullopt;
    return UncreditedRow{id, *start};
}

QList<SpendRow> readSpendRows(const QJsonArray &rows, QList<UncreditedRow> *uncredited)
{
    QList<SpendRow> result;
    result.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        // A value that is not an object becomes an empty object, which has no id, so both readers
        // pass it over.
        const QJsonObject object = row.toObject();
        if (auto read = readSpendRow(object))
            result.append(std::move(*read));
        else if (uncredited)
            if (auto key = readUncreditedRow(object))
                uncredited->append(std::move(*key));
    }
    return result;
}
