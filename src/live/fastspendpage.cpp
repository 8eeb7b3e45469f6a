// SPDX-License-Identifier: MIT
#include "live/fastspendpage.h"

#include "core/config.h"
#include "live/lenient.h"

#include <QJsonValue>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Deeper documents go to the general reader, whose own nesting limit may differ.
constexpr size_t maxDepth = 256;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// What may follow a number in JSON.
bool endsNumber(char c)
{
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool mayHoldUnderflow(std::string_view body);
bool hasFractionalZero(element value);

// Reads rows as the general reader does. On meeting what it leaves to that
// reader it marks itself, and the page is handed over.
class RowReader
{
public:
    bool unusual() const { return m_unusual; }
    // The failures that cost nothing, read so far.
    QList<UncreditedRow> takeUncredited() { return std::exchange(m_uncredited, {}); }

    std::optional<SpendRow> row(object row);

private:
    // The last member of that name wins, as in QJsonObject.
    static std::optional<element> member(object from, std::string_view key)
    {
        std::optional<element> found;
        for (const auto field : from) {
            if (field.key == key)
                found = field.value;
        }
        return found;
    }

    static QString text(std::optional<element> value)
    {
        std::string_view view;
        if (!value || value->get_string().get(view))
            return {};
        return QString::fromUtf8(view.data(), qsizetype(view.size()));
    }

    static bool isNumber(element value)
    {
        const element_type type = value.type();
        return type == element_type::DOUBLE || type == element_type::INT64 || type == element_type::UINT64;
    }

    // Qt stores a whole JSON number as an integer, so its zero has no sign.
    static double numberValue(element value)
    {
        double result = 0;
        if (value.get_double().get(result))
            return 0;
        return result == 0 ? 0.0 : result;
    }

    static double number(std::optional<element> value)
    {
        if (!value)
            return 0;
        double result = 0;
        if (isNumber(*value)) {
            result = numberValue(*value);
        } else {
            std::string_view view;
            if (value->get_string().get(view))
                return 0;
            result = Lenient::numberText(QString::fromUtf8(view.data(), qsizetype(view.size()))).value_or(0);
        }
        return std::isfinite(result) ? result : 0;
    }

    static bool hasNumber(std::optional<element> value)
    {
        return value && (isNumber(*value) || value->is_string());
    }

    static std::optional<Instant> date(std::optional<element> value)
    {
        if (!value)
            return std::nullopt;
        if (isNumber(*value))
            return Lenient::dateNumber(numberValue(*value));
        std::string_view view;
        if (value->get_string().get(view))
            return std::nullopt;
        // Time stamps are ASCII: widen them in place instead of allocating.
        char16_t wide[48];
        if (view.size() <= std::size(wide) &&
            std::all_of(view.begin(), view.end(), [](char c) { return (c & 0x80) == 0; })) {
            std::copy(view.begin(), view.end(), wide);
            return Lenient::dateText(QStringView(wide, qsizetype(view.size())));
        }
        return Lenient::dateText(QString::fromUtf8(view.data(), qsizetype(view.size())));
    }

    // An absent object stands for an empty one. A text may hold JSON, which
    // the general reader parses: that is left to it.
    std::optional<object> objectOf(std::optional<element> value)
    {
        object result;
        if (value && !value->get_object().get(result))
            return result;
        if (value && value->is_string())
            m_unusual = true;
        return std::nullopt;
    }

    static std::optional<element> member(std::optional<object> from, std::string_view key)
    {
        return from ? member(*from, key) : std::nullopt;
    }

    static std::string_view view(std::optional<element> value)
    {
        std::string_view result;
        if (!value || value->get_string().get(result))
            return {};
        return result;
    }

    double cachedTokens(std::optional<object> metadata);
    std::string_view userAgent(std::optional<element> tags);
    static std::string_view userAgentIn(array tags);
    std::optional<std::string_view> userAgentOfText(std::string_view text);
    // Rows of a page mostly repeat their models and sources: one text each.
    const QString &shared(std::string_view bytes);
    const QString &sourceLabel(std::string_view alias, std::string_view agent);

    struct Label
    {
        std::string alias, agent;
        QString label;
    };

    bool m_unusual = false;
    QList<UncreditedRow> m_uncredited;
    // The last tags text read and its user agent: rows of one client repeat it.
    std::string m_tagsText;
    std::string m_tagsAgent;
    bool m_tagsKnown = false;
    std::vector<std::pair<std::string, QString>> m_texts;
    std::vector<Label> m_labels;
    QString m_scratch;
};

// The members a row is read from, each the last of its name.
struct RowMembers
{
    std::optional<element> id, startTime, endTime, completionStartTime, promptTokens, completionTokens, spend,
        status, metadata, requestTags, modelGroup, model;
};

RowMembers rowMembers(object row)
{
    RowMembers members;
    for (const auto field : row) {
        const std::string_view key = field.key;
        std::optional<element> *slot = nullptr;
        if (key == "request_id")
            slot = &members.id;
        else if (key == "startTime")
            slot = &members.startTime;
        else if (key == "endTime")
            slot = &members.endTime;
        else if (key == "completionStartTime")
            slot = &members.completionStartTime;
        else if (key == "prompt_tokens")
            slot = &members.promptTokens;
        else if (key == "completion_tokens")
            slot = &members.completionTokens;
        else if (key == "spend")
            slot = &members.spend;
        else if (key == "status")
            slot = &members.status;
        else if (key == "metadata")
            slot = &members.metadata;
        else if (key == "request_tags")
            slot = &members.requestTags;
        else if (key == "model_group")
            slot = &members.modelGroup;
        else if (key == "model")
            slot = &members.model;
        if (slot)
            *slot = field.value;
    }
    return members;
}

double RowReader::cachedTokens(std::optional<object> metadata)
{
    const std::optional<object> usage = objectOf(member(metadata, "usage_object"));
    const std::optional<element> details = member(usage, "prompt_tokens_details");
    if (details && details->is_object())
        return number(member(object(*details), "cached_tokens"));
    const std::optional<element> cacheRead = member(usage, "cache_read_input_tokens");
    if (hasNumber(cacheRead))
        return number(cacheRead);
    const std::optional<object> additional = objectOf(member(metadata, "additional_usage_values"));
    return number(member(additional, "cache_read_input_tokens"));
}

// Whether a tag names the user agent, as QString::startsWith() without case
// decides: Qt folds case one UTF-16 unit at a time, so a tag whose first
// eleven bytes are ASCII is decided by them alone.
bool isUserAgentTag(std::string_view tag)
{
    constexpr std::string_view prefix = "user-agent:";
    if (tag.size() < prefix.size())
        return false;
    const std::string_view head = tag.substr(0, prefix.size());
    if (std::all_of(head.begin(), head.end(), [](char c) { return (c & 0x80) == 0; })) {
        return std::equal(head.begin(), head.end(), prefix.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
        });
    }
    return QString::fromUtf8(tag.data(), qsizetype(tag.size()))
        .startsWith(QLatin1StringView(prefix.data(), qsizetype(prefix.size())), Qt::CaseInsensitive);
}

std::string_view RowReader::userAgent(std::optional<element> tags)
{
    array list;
    if (tags && !tags->get_array().get(list))
        return userAgentIn(list);
    std::string_view text;
    if (!tags || tags->get_string().get(text))
        return {};
    // Current releases send the tags as JSON text, on every row.
    if (m_tagsKnown && text == m_tagsText)
        return m_tagsAgent;
    const std::optional<std::string_view> agent = userAgentOfText(text);
    if (!agent) {
        m_unusual = true;
        return {};
    }
    m_tagsText = text;
    m_tagsAgent = *agent;
    m_tagsKnown = true;
    return m_tagsAgent;
}

// The user agent of tags sent as JSON text, read as the general reader reads
// them: a text that holds a list is that list, any other text no tags. Absent
// when the text holds what that reader might read otherwise (the parser
// refuses it, or it spells what Qt refuses); the page is then handed over.
std::optional<std::string_view> RowReader::userAgentOfText(std::string_view text)
{
    // Its own parser: the page's document must stay whole while rows are read.
    thread_local simdjson::dom::parser parser;
    if (parser.max_depth() != maxDepth && parser.allocate(0, maxDepth))
        return std::nullopt;
    if (text.find("\xEF\xBB\xBF") != std::string_view::npos)
        return std::nullopt;
    element document;
    if (parser.parse(text.data(), text.size(), true).get(document))
        return std::nullopt;
    if (mayHoldUnderflow(text) && hasFractionalZero(document))
        return std::nullopt;
    array tags;
    if (document.get_array().get(tags))
        return std::string_view();
    return userAgentIn(tags);
}

std::string_view RowReader::userAgentIn(array tags)
{
    for (const element tag : tags) {
        std::string_view text;
        if (!tag.get_string().get(text) && isUserAgentTag(text))
            return text;
    }
    return {};
}

const QString &RowReader::shared(std::string_view bytes)
{
    for (const auto &[known, text] : m_texts) {
        if (known == bytes)
            return text;
    }
    m_scratch = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (m_texts.size() >= 64)
        return m_scratch;
    m_texts.emplace_back(std::string(bytes), m_scratch);
    return m_texts.back().second;
}

const QString &RowReader::sourceLabel(std::string_view alias, std::string_view agent)
{
    for (const Label &known : m_labels) {
        if (known.alias == alias && known.agent == agent)
            return known.label;
    }
    m_scratch = Config::sourceLabel(QString::fromUtf8(alias.data(), qsizetype(alias.size())),
                                    QString::fromUtf8(agent.data(), qsizetype(agent.size())));
    if (m_labels.size() >= 64)
        return m_scratch;
    m_labels.push_back({std::string(alias), std::string(agent), m_scratch});
    return m_labels.back().label;
}

std::optional<SpendRow> RowReader::row(object row)
{
    const RowMembers members = rowMembers(row);
    const QString id = text(members.id);
    if (id.isEmpty())
        return std::nullopt;
    const std::optional<Instant> start = date(members.startTime);
    if (!start)
        return std::nullopt;

    Req req;
    req.start = *start;
    req.prompt = std::max(number(members.promptTokens), 0.0);
    req.completion = std::max(number(members.completionTokens), 0.0);
    req.spend = number(members.spend);
    std::string_view status;
    if (members.status && !members.status->get_string().get(status) && status == "failure" &&
        req.prompt == 0 && req.completion == 0 && req.spend == 0) {
        m_uncredited.append({id, *start});
        return std::nullopt;
    }

    const std::optional<Instant> end = date(members.endTime);
    req.end = end && *end > req.start ? *end : req.start + 0.5;
    const std::optional<Instant> genStart = date(members.completionStartTime);
    req.genStart = genStart && *genStart >= req.start && *genStart < req.end ? *genStart : req.start;

    const std::optional<object> metadata = objectOf(members.metadata);
    const std::string_view alias = view(member(metadata, "user_api_key_alias"));
    const std::string_view agent = userAgent(members.requestTags);
    req.source = sourceLabel(alias, agent);

    std::string_view model = view(members.modelGroup);
    if (model.empty())
        model = view(members.model);
    req.model = model.empty() ? QStringLiteral("unknown") : shared(model);

    req.cached = std::max(cachedTokens(metadata), 0.0);
    return SpendRow{id, std::move(req)};
}

// Qt refuses a number too small to be anything but zero; the SIMD parser
// reads it as zero. Only a text with an exponent of three digits below zero
// or a long run of zeros can spell one. Both are looked for without visiting
// every byte: pages run to megabytes.
bool mayHoldUnderflow(std::string_view body)
{
    // Any 200 bytes in a row hold exactly one of these sample positions.
    constexpr size_t run = 200;
    for (size_t i = run - 1; i < body.size(); i += run) {
        if (body[i] != '0')
            continue;
        size_t from = i;
        size_t to = i + 1;
        while (from > 0 && body[from - 1] == '0')
            --from;
        while (to < body.size() && body[to] == '0')
            ++to;
        if (to - from >= run)
            return true;
    }
    // A number's exponent follows a digit and ends where the number does:
    // hex texts such as call ids ("…8e-4123-…") spell no number.
    for (size_t minus = body.find('-'); minus != std::string_view::npos; minus = body.find('-', minus + 1)) {
        if (minus < 2 || (body[minus - 1] != 'e' && body[minus - 1] != 'E') || !isDigit(body[minus - 2]))
            continue;
        size_t end = minus + 1;
        while (end < body.size() && isDigit(body[end]))
            ++end;
        if (end - minus - 1 >= 3 && (end == body.size() || endsNumber(body[end])))
            return true;
    }
    return false;
}

// Whether any number in the document is a zero of the parser's own reading,
// where Qt might have refused the text. Walks the parsed document's tape.
bool hasFractionalZero(element value)
{
    switch (value.type()) {
    case element_type::ARRAY:
        for (const element item : array(value)) {
            if (hasFractionalZero(item))
                return true;
        }
        return false;
    case element_type::OBJECT:
        for (const auto field : object(value)) {
            if (hasFractionalZero(field.value))
                return true;
        }
        return false;
    case element_type::DOUBLE: {
        double number = 0;
        return !value.get_double().get(number) && number == 0;
    }
    default:
        return false;
    }
}

// One parser per worker thread: it keeps buffers sized to the largest page,
// which a parser per page would allocate again every time. A page far larger
// than a current proxy sends gets buffers of its own, given back after it.
struct Parser
{
    // Twice a common page of 1000 rows.
    static constexpr size_t keptCapacity = 4 * 1024 * 1024;

    simdjson::dom::parser parser;
    std::unique_ptr<char[]> padded;
    size_t paddedCapacity = 0;

    simdjson::simdjson_result<element> parse(const QByteArray &body)
    {
        const size_t size = size_t(body.size());
        if (size_t(body.capacity()) >= size + simdjson::SIMDJSON_PADDING)
            return parser.parse(body.constData(), size, false);
        if (paddedCapacity < size + simdjson::SIMDJSON_PADDING) {
            paddedCapacity = size + simdjson::SIMDJSON_PADDING;
            padded = std::make_unique<char[]>(paddedCapacity);
        }
        std::memcpy(padded.get(), body.constData(), size);
        return parser.parse(padded.get(), size, false);
    }

    static bool keeps(const QByteArray &body) { return size_t(body.size()) <= keptCapacity; }
};

// A row of a current proxy holds about a hundred values (members, list
// entries, the metadata's); rows of far more than that make no spend-log
// page. Every value after the first of an object or a list follows a comma,
// and every object and list opens with a bracket: outside texts, their count
// bounds the values from above. Pages of up to twice the size of current
// rows (about 2 KB each) are not counted: that costs as much as reading them,
// and whatever they hold costs little.
bool tooDense(const QByteArray &body, qsizetype maxRows)
{
    constexpr qsizetype uncountedBytesPerRow = 4096;
    constexpr qsizetype valuesPerRow = 2000;
    if (maxRows > body.size() / uncountedBytesPerRow)
        return false;
    const qsizetype allowed = maxRows * valuesPerRow;
    qsizetype values = 0;
    bool inText = false;
    for (const char *c = body.cbegin(), *end = body.cend(); c != end; ++c) {
        if (inText) {
            if (*c == '\\' && c + 1 != end)
                ++c;
            else if (*c == '"')
                inText = false;
        } else if (*c == '"') {
            inText = true;
        } else if ((*c == ',' || *c == '{' || *c == '[') && ++values > allowed) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace FastSpendPage {

std::optional<SpendLogPage> read(const QByteArray &body, qsizetype maxRows, Faulty *faulty)
{
    if (faulty)
        *faulty = {};
    if (faulty && tooDense(body, maxRows)) {
        faulty->tooDense = true;
        return std::nullopt;
    }
    thread_local Parser kept;
    std::optional<Parser> own;
    Parser &parser = Parser::keeps(body) ? kept : own.emplace();
    if (parser.parser.max_depth() != maxDepth && parser.parser.allocate(0, maxDepth))
        return std::nullopt;
    element document;
    if (parser.parse(body).get(document))
        return std::nullopt;
    object top;
    if (document.get_object().get(top))
        return std::nullopt;
    std::optional<element> data;
    std::optional<element> total;
    std::optional<element> totalRows;
    bool totalCapped = false;
    for (const auto field : top) {
        if (field.key == "data")
            data = field.value;
        else if (field.key == "total_pages")
            total = field.value;
        else if (field.key == "total")
            totalRows = field.value;
        else if (field.key == "total_is_capped")
            totalCapped = field.value.is_bool() && bool(field.value.get_bool());
    }
    array rows;
    if (!data || data->get_array().get(rows))
        return std::nullopt;
    if (const qsizetype sent = qsizetype(rows.size()); faulty && sent > maxRows) {
        faulty->rowsSent = sent;
        return std::nullopt;
    }
    const std::string_view text(body.constData(), size_t(body.size()));
    // Qt drops a byte order mark that makes up a whole text.
    if (text.find("\xEF\xBB\xBF") != std::string_view::npos)
        return std::nullopt;
    // The text first: the document's walk costs more, and rarely has to be made.
    if (mayHoldUnderflow(text) && hasFractionalZero(document))
        return std::nullopt;

    SpendLogPage page;
    page.rows.reserve(qsizetype(rows.size()));
    RowReader reader;
    for (const element row : rows) {
        object fields;
        if (row.get_object().get(fields))
            return std::nullopt;
        if (auto read = reader.row(fields))
            page.rows.append(std::move(*read));
        if (reader.unusual())
            return std::nullopt;
    }
    page.uncredited = reader.takeUncredited();

    QJsonValue totalValue;
    if (total) {
        std::string_view view;
        double number = 0;
        if (!total->get_double().get(number))
            totalValue = number;
        else if (!total->get_string().get(view))
            totalValue = QString::fromUtf8(view.data(), qsizetype(view.size()));
    }
    page.totalPages = SpendPage::totalPages(totalValue);
    double rowCount = 0;
    if (totalRows && !totalRows->get_double().get(rowCount))
        page.total = SpendPage::totalRows(rowCount);
    page.totalCapped = totalCapped;
    return page;
}

} // namespace FastSpendPage
