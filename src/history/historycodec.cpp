// SPDX-License-Identifier: MIT
#include "history/historycodec.h"

#include "core/bounds.h"
#include "core/config.h"
#include "history/sourcelabel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>

namespace {

constexpr QLatin1StringView figureNames[] = {QLatin1StringView("tokens"), QLatin1StringView("completion"),
                                             QLatin1StringView("spend"), QLatin1StringView("requests"),
                                             QLatin1StringView("grokTokens")};

std::array<double, 5> figureValues(const DayRec &day)
{
    return {day.tokens, day.completion, day.spend, day.requests, day.grokTokens};
}

// Figures a day of the history can hold: beyond them a file is damaged (or
// was written from a proxy's absurd report), and summing them would poison
// every total shown.
bool plausibleFigures(const DayRec &day)
{
    return Bounds::within(day.tokens, Bounds::dayTokens) &&
           Bounds::within(day.completion, Bounds::dayTokens) && Bounds::within(day.spend, Bounds::daySpend) &&
           Bounds::within(day.requests, Bounds::dayRequests) &&
           Bounds::within(day.grokTokens, Bounds::dayTokens);
}

// A model's or a source's share of a day.
bool plausibleShare(double spend, double tokens)
{
    return std::abs(spend) <= Bounds::daySpend && std::abs(tokens) <= Bounds::dayTokens;
}

bool plausibleSplit(const std::optional<SourceMap> &split)
{
    return !split || std::all_of(split->cbegin(), split->cend(),
                                 [](const SourceTotals &entry) { return plausibleShare(entry.s, entry.t); });
}

bool plausibleDay(const DayRec &day)
{
    const SourceMap sources = day.bySource.value_or(SourceMap());
    return plausibleFigures(day) && plausibleSplit(day.reportModels) && plausibleSplit(day.reportKeys) &&
           std::all_of(
               day.models.cbegin(), day.models.cend(),
               [](const DayRec::ModelRec &model) { return plausibleShare(model.spend, model.tokens); }) &&
           std::all_of(sources.cbegin(), sources.cend(),
                       [](const SourceTotals &source) { return plausibleShare(source.s, source.t); });
}

// What a salvage keeps of a day: its figures decide, absurd shares are left out.
bool salvagePlausible(DayRec &day)
{
    day.models.removeIf(
        [](const DayRec::ModelRec &model) { return !plausibleShare(model.spend, model.tokens); });
    for (std::optional<SourceMap> *split : {&day.bySource, &day.reportModels, &day.reportKeys}) {
        if (*split)
            (*split)->removeIf([](SourceMap::iterator entry) { return !plausibleShare(entry->s, entry->t); });
    }
    return plausibleFigures(day);
}

double *figureOf(DayRec &day, int index)
{
    double *figures[] = {&day.tokens, &day.completion, &day.spend, &day.requests, &day.grokTokens};
    return figures[index];
}

void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// The shortest text that reads back as the same double.
bool appendNumber(QByteArray &out, double value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
    return true;
}

// A member of name -> {"t": tokens, "s": spend}; on failure, the figure that is not finite.
std::optional<QString> appendSplit(QByteArray &out, const char *member, const SourceMap &split,
                                   const QString &what)
{
    out += ",\"";
    out += member;
    out += "\":{";
    bool first = true;
    for (auto it = split.cbegin(); it != split.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ":{\"t\":";
        if (!appendNumber(out, it->t))
            return QStringLiteral("tokens of ") + what + it.key();
        out += ",\"s\":";
        if (!appendNumber(out, it->s))
            return QStringLiteral("spend of ") + what + it.key();
        out += '}';
    }
    out += '}';
    return std::nullopt;
}

std::optional<QString> appendDay(QByteArray &out, const QString &key, const DayRec &day)
{
    const auto notFinite = [&key](const QString &what) -> QString {
        return QStringLiteral("the figure \"") + what + QStringLiteral("\" of ") + key +
               QStringLiteral(" is not a finite number");
    };
    out += '{';
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            out += ',';
        appendString(out, figureNames[i]);
        out += ':';
        if (!appendNumber(out, figureValues(day)[i]))
            return notFinite(QString(figureNames[i]));
    }
    out += ",\"models\":[";
    for (qsizetype i = 0; i < day.models.size(); ++i) {
        const DayRec::ModelRec &model = day.models[i];
        if (i > 0)
            out += ',';
        out += '[';
        appendString(out, model.name);
        out += ',';
        if (!appendNumber(out, model.spend))
            return notFinite(QStringLiteral("spend of model ") + model.name);
        out += ',';
        if (!appendNumber(out, model.tokens))
            return notFinite(QStringLiteral("tokens of model ") + model.name);
        out += ']';
    }
    out += ']';
    if (day.bySource) {
        if (auto error = appendSplit(out, "bySource", *day.bySource, QStringLiteral("source ")))
            return notFinite(*error);
    }
    if (day.creditedWatermark) {
        out += ",\"creditedWatermark\":";
        appendString(out, *day.creditedWatermark);
    }
    // Members older readers pass over; a day without them keeps its old bytes.
    if (day.creditedSince) {
        out += ",\"creditedSince\":";
        appendString(out, *day.creditedSince);
    }
    if (day.reportModels) {
        if (auto error = appendSplit(out, "reportModels", *day.reportModels, QStringLiteral("model ")))
            return notFinite(*error);
    }
    if (day.reportKeys) {
        if (auto error = appendSplit(out, "reportKeys", *day.reportKeys, QStringLiteral("key ")))
            return notFinite(*error);
    }
    out += '}';
    return std::nullopt;
}

// A strict figure: absent or null is 0, a finite number is itself, anything else fails.
bool strictFigure(const QJsonValue &value, double &figure)
{
    if (value.isUndefined() || value.isNull()) {
        figure = 0;
        return true;
    }
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return false;
    figure = value.toDouble();
    return true;
}

double numberOrZero(const QJsonValue &value)
{
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : 0;
}

QList<DayRec::ModelRec> strictModels(const QJsonValue &value)
{
    if (!value.isArray())
        return {};
    const QJsonArray entries = value.toArray();
    QList<DayRec::ModelRec> models;
    models.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        if (!entry.isArray())
            return {};
        const QJsonArray items = entry.toArray();
        const QJsonValue name = items.at(0);
        models.append({name.isString() ? name.toString() : QStringLiteral("unknown"),
                       numberOrZero(items.at(1)), numberOrZero(items.at(2))});
    }
    return models;
}

std::optional<SourceMap> strictSources(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SourceMap sources;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isObject())
            return std::nullopt;
        const QJsonObject entry = it->toObject();
        sources.insert(it.key(), {numberOrZero(entry.value(QLatin1StringView("t"))),
                                  numberOrZero(entry.value(QLatin1StringView("s")))});
    }
    return SourceTotals::capped(sources, Config::maxSourcesDecodedPerDay);
}

std::optional<QString> watermarkOf(const QJsonObject &day, QLatin1StringView member)
{
    const QJsonValue value = day.value(member);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// A report split as the salvage reads it: absent when the member is not an object.
std::optional<SourceMap> lenientSplit(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return HistoryCodec::parseBySource(value);
}

void readLiveSpanAndSplits(DayRec &day, const QJsonObject &object, bool strict)
{
    day.creditedWatermark = watermarkOf(object, QLatin1StringView("creditedWatermark"));
    day.creditedSince = watermarkOf(object, QLatin1StringView("creditedSince"));
    const QJsonValue models = object.value(QLatin1StringView("reportModels"));
    const QJsonValue keys = object.value(QLatin1StringView("reportKeys"));
    day.reportModels = strict ? strictSources(models) : lenientSplit(models);
    day.reportKeys = strict ? strictSources(keys) : lenientSplit(keys);
}

// A day's text is a few kilobytes; a member far larger is damage, and is
// not handed to Qt's reader, whose tree of it would take many times its size.
constexpr qsizetype maxMemberBytes = 1'000'000;
// Days of a century take 36,525 members. A document of far more (tiny ones
// cost a day record each, many times their text) is no history.
constexpr qsizetype maxMembers = 100'000;

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The index just past the JSON text starting with the quote at `at`; -1 when it never ends.
qsizetype skipString(QByteArrayView text, qsizetype at)
{
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return -1;
}

// The index just past the JSON value starting at `at`, found by its brackets
// and quotes alone (Qt's reader checks the rest); -1 when it never ends.
qsizetype skipValue(QByteArrayView text, qsizetype at)
{
    const char first = text[at];
    if (first == '"')
        return skipString(text, at);
    if (first == '{' || first == '[') {
        qsizetype depth = 0;
        for (qsizetype i = at; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = skipString(text, i);
                if (i < 0)
                    return -1;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return -1;
    }
    qsizetype i = at;
    while (i < text.size() && !isJsonSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']')
        ++i;
    return i > at ? i : -1;
}

enum class Walk
{
    complete,  // every member was visited
    invalid,   // the document is not one JSON object
    cancelled, // stopped on request; what was visited means nothing
};

// Visits the members of the document's top-level object in order, each read
// by Qt's JSON reader as a document of its own ({"key":value}): a tree of
// the whole file would take many times its size, a member's tree only its
// own share. Together the pieces are read as Qt reads the whole document
// (a leading byte order mark, the same white space, the last member of a
// name winning once the visitor replaces earlier ones); a member over
// maxMemberBytes is checked only for its brackets and visited as null, and a
// document of more than maxMembers members is taken for one that is no JSON.
Walk forEachMember(const QByteArray &document, const std::atomic<bool> *cancel,
                   const std::function<void(const QString &key, const QJsonValue &value)> &visit)
{
    QByteArrayView text(document);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    qsizetype at = 0;
    const auto skipSpace = [&text, &at] {
        while (at < text.size() && isJsonSpace(text[at]))
            ++at;
    };
    const auto next = [&text, &at] { return at < text.size() ? text[at] : '\0'; };
    skipSpace();
    if (next() != '{')
        return Walk::invalid;
    ++at;
    skipSpace();
    QByteArray piece;
    bool first = true;
    qsizetype members = 0;
    for (;;) {
        if (next() == '}' && first) {
            ++at;
            break;
        }
        if (cancel && cancel->load(std::memory_order_relaxed))
            return Walk::cancelled;
        if (next() != '"' || ++members > maxMembers)
            return Walk::invalid;
        const qsizetype keyBegin = at;
        at = skipString(text, at);
        if (at < 0)
            return Walk::invalid;
        const qsizetype keyEnd = at;
        skipSpace();
        if (next() != ':')
            return Walk::invalid;
        ++at;
        skipSpace();
        if (at >= text.size())
            return Walk::invalid;
        at = skipValue(text, at);
        if (at < 0)
            return Walk::invalid;
        const bool outsize = at - keyBegin > maxMemberBytes;
        piece.clear();
        piece += '{';
        piece += text.sliced(keyBegin, (outsize ? keyEnd : at) - keyBegin);
        if (outsize)
            piece += ":null";
        piece += '}';
        QJsonParseError error{};
        const QJsonDocument member = QJsonDocument::fromJson(piece, &error);
        if (error.error != QJsonParseError::NoError || !member.isObject() || member.object().size() != 1)
            return Walk::invalid;
        const QJsonObject object = member.object();
        visit(object.begin().key(), object.begin().value());
        first = false;
        skipSpace();
        if (next() == ',') {
            ++at;
            skipSpace();
            if (next() == '}')
                return Walk::invalid; // no member after a comma
            continue;
        }
        if (next() != '}')
            return Walk::invalid;
        ++at;
        break;
    }
    skipSpace();
    return at == text.size() ? Walk::complete : Walk::invalid;
}

} // namespace

std::variant<QByteArray, QString> HistoryCodec::encode(const DayMap &days)
{
    QByteArray out;
    out.reserve(days.size() * 400 + 2);
    out += '{';
    bool first = true;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        if (auto error = appendDay(out, it.key(), it.value()))
            return *error;
    }
    out += '}';
    return out;
}

std::optional<DayMap> HistoryCodec::strictRead(const QByteArray &document, const std::atomic<bool> *cancel)
{
    DayMap days;
    // Days that fail, until a later member of the same name replaces them.
    QSet<QString> refused;
    const Walk walk = forEachMember(document, cancel, [&](const QString &key, const QJsonValue &value) {
        days.remove(key);
        refused.remove(key);
        if (!value.isObject()) {
            refused.insert(key);
            return;
        }
        const QJsonObject object = value.toObject();
        DayRec day;
        for (int i = 0; i < 5; ++i) {
            if (!strictFigure(object.value(figureNames[i]), *figureOf(day, i))) {
                refused.insert(key);
                return;
            }
        }
        day.models = strictModels(object.value(QLatin1StringView("models")));
        day.bySource = strictSources(object.value(QLatin1StringView("bySource")));
        readLiveSpanAndSplits(day, object, true);
        if (!plausibleDay(day)) {
            refused.insert(key);
            return;
        }
        days.insert(key, day);
    });
    if (walk != Walk::complete || !refused.isEmpty())
        return std::nullopt;
    return days;
}

DayMap HistoryCodec::salvageRead(const QByteArray &document, const std::atomic<bool> *cancel)
{
    DayMap days;
    const Walk walk = forEachMember(document, cancel, [&days](const QString &key, const QJsonValue &value) {
        days.remove(key);
        if (!value.isObject())
            return;
        const QJsonObject object = value.toObject();
        DayRec day;
        for (int i = 0; i < 5; ++i)
            *figureOf(day, i) = num(object.value(figureNames[i]));
        const QJsonValue models = object.value(QLatin1StringView("models"));
        const QJsonArray entries = models.toArray();
        const bool allArrays =
            models.isArray() &&
            std::all_of(entries.begin(), entries.end(), [](const QJsonValue &v) { return v.isArray(); });
        if (allArrays) {
            for (const QJsonValue &entry : entries) {
                const QJsonArray items = entry.toArray();
                if (items.size() >= 3 && items.at(0).isString() && !items.at(0).toString().isEmpty())
                    day.models.append({items.at(0).toString(), num(items.at(1)), num(items.at(2))});
            }
        }
        day.bySource = SourceTotals::capped(parseBySource(object.value(QLatin1StringView("bySource"))),
                                            Config::maxSourcesDecodedPerDay);
        readLiveSpanAndSplits(day, object, false);
        if (salvagePlausible(day))
            days.insert(key, day);
    });
    if (walk != Walk::complete)
        return {};
    return days;
}

double HistoryCodec::num(const QJsonValue &value)
{
    double result = 0;
    if (value.isDouble()) {
        result = value.toDouble();
    } else if (value.isBool()) {
        result = value.toBool() ? 1 : 0;
    } else if (value.isString()) {
        // The whole text must spell the number; QString would forgive surrounding blanks.
        const QString text = value.toString();
        bool ok = false;
        result = text.toDouble(&ok);
        if (!ok || text.trimmed().size() != text.size())
            result = 0;
    }
    return std::isfinite(result) ? result : 0;
}

SourceMap HistoryCodec::parseBySource(const QJsonValue &value)
{
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    SourceMap sources;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isObject())
            continue;
        const QJsonObject entry = it->toObject();
        const SourceTotals totals{num(entry.value(QLatin1StringView("t"))),
                                  num(entry.value(QLatin1StringView("s")))};
        if (totals.t != 0 || totals.s != 0)
            sources.insert(SourceLabel::cut(it.key()), totals);
    }
    return SourceTotals::capped(sources, Config::maxSourcesDecodedPerDay);
}
