// SPDX-License-Identifier: MIT
#include "live/fastspendpage.h"

#include "core/config.h"
#include "live/lenient.h"

#include <QJsonValue>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Marks in a text that only the general reader reads as Qt does, found in
// one pass: pages run to megabytes.
struct TextMarks
{
    bool byteOrderMark = false; // Qt drops one that makes up a whole text
    // Qt refuses a number too small to be anything but zero; the SIMD parser
    // reads it as zero. Only an exponent of three digits below zero or a
    // long run of zeros can spell one.
    bool longNegativeExponent = false;
    bool longZeroRun = false;

    bool mayHoldUnderflow() const { return longNegativeExponent || longZeroRun; }
};

TextMarks textMarks(std::string_view text);
bool hasFractionalZero(element value);

// Whether two texts are equal. The texts a page repeats (labels, models,
// tags) are short: compared in place, eight bytes at a time, they cost less
// than a call to memcmp() each.
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    size_t at = 0;
    for (; at + 8 <= a.size(); at += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + at, 8);
        std::memcpy(&y, b.data() + at, 8);
        if (x != y)
            return false;
    }
    for (; at < a.size(); ++at) {
        if (a[at] != b[at])
            return false;
    }
    return true;
}

// Calls `each(key, value)` for every member of an object, in order. The
// iterator's own key() and value() are used: the pair it hands out through
// `*` is built on the stack and read back whole, which stalls the processor
// on every member that is kept.
template <typename Each> void forEachMember(object from, Each each)
{
    for (auto it = from.begin(); it != from.end(); ++it)
        each(it.key(), it.value());
}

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
        forEachMember(from, [&](std::string_view name, element value) {
            if (name == key)
                found = value;
        });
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
        return Lenient::dateUtf8(view);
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

    struct Metadata;
    Metadata metadataOf(std::optional<element> value);
    double cachedTokens(const Metadata &metadata);
    std::string_view userAgent(std::optional<element> tags);
    static std::string_view userAgentIn(array tags);
    std::optional<std::string_view> userAgentOfText(std::string_view text);
    std::optional<object> objectOfText(std::string_view text);
    // Rows of a page mostly repeat their models and sources: one text each.
    const QString &shared(std::string_view bytes);
    const QString &sourceLabel(std::string_view alias, std::string_view agent);

    // A key alias and the labels of the user agents seen with it.
    struct AliasLabels
    {
        std::string alias;
        std::vector<std::pair<std::string, QString>> agents;
    };

    struct TagsText
    {
        std::string text, agent;
    };

    bool m_unusual = false;
    QList<UncreditedRow> m_uncredited;
    // The tags texts read so far and their user agents: every row of a
    // client repeats its text, and rows of a few clients take turns.
    std::vector<TagsText> m_tagsTexts;
    std::vector<std::pair<std::string, QString>> m_texts;
    std::vector<AliasLabels> m_labels;
    size_t m_labelCount = 0;
    QString m_scratch;
};

// The members a row is read from, each the last of its name.
struct RowMembers
{
    std::optional<element> id, startTime, endTime, completionStartTime, promptTokens, completionTokens, spend,
        status, metadata, requestTags, modelGroup, model;

    // Where a member of that name goes, if it is read at all. A row has some
    // thirty members: their names differ in length but for two, so the
    // length picks the one name to compare.
    [[gnu::always_inline]] std::optional<element> *slot(std::string_view key)
    {
        const auto is = [key](std::string_view name, std::optional<element> &into) {
            return key == name ? &into : nullptr;
        };
        switch (key.size()) {
        case 5:
            return key == "spend" ? &spend : is("model", model);
        case 6:
            return is("status", status);
        case 7:
            return is("endTime", endTime);
        case 8:
            return is("metadata", metadata);
        case 9:
            return is("startTime", startTime);
        case 10:
            return is("request_id", id);
        case 11:
            return is("model_group", modelGroup);
        case 12:
            return is("request_tags", requestTags);
        case 13:
            return is("prompt_tokens", promptTokens);
        case 17:
            return is("completion_tokens", completionTokens);
        case 19:
            return is("completionStartTime", completionStartTime);
        default:
            return nullptr;
        }
    }
};

RowMembers rowMembers(object row)
{
    RowMembers members;
    forEachMember(row, [&](std::string_view key, element value) {
        if (std::optional<element> *slot = members.slot(key))
            *slot = value;
    });
    return members;
}

// The members of the metadata a row is read from, each the last of its name.
struct RowReader::Metadata
{
    std::optional<element> alias, usage, additionalUsage;
};

RowReader::Metadata RowReader::metadataOf(std::optional<element> value)
{
    Metadata members;
    // One release sent the metadata as JSON text on every row.
    const std::optional<object> metadata =
        value && value->is_string() ? objectOfText(view(value)) : objectOf(value);
    if (!metadata)
        return members;
    forEachMember(*metadata, [&](std::string_view key, element member) {
        if (key == "user_api_key_alias")
            members.alias = member;
        else if (key == "usage_object")
            members.usage = member;
        else if (key == "additional_usage_values")
            members.additionalUsage = member;
    });
    return members;
}

// Cache reads are reported in different places by different providers and
// releases; the first place that holds a figure wins.
double RowReader::cachedTokens(const Metadata &metadata)
{
    const std::optional<object> usage = objectOf(metadata.usage);
    const std::optional<element> details = member(usage, "prompt_tokens_details");
    if (details && details->is_object())
        return number(member(object(*details), "cached_tokens"));
    const std::optional<element> cacheRead = member(usage, "cache_read_input_tokens");
    if (hasNumber(cacheRead))
        return number(cacheRead);
    const std::optional<object> additional = objectOf(metadata.additionalUsage);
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
    for (const TagsText &known : m_tagsTexts) {
        if (sameText(known.text, text))
            return known.agent;
    }
    const std::optional<std::string_view> agent = userAgentOfText(text);
    if (!agent) {
        m_unusual = true;
        return {};
    }
    // Texts beyond a page's usual few are read again each time.
    if (m_tagsTexts.size() >= 64) {
        m_tagsTexts.back() = {std::string(text), std::string(*agent)};
        return m_tagsTexts.back().agent;
    }
    m_tagsTexts.push_back({std::string(text), std::string(*agent)});
    return m_tagsTexts.back().agent;
}

// The object a JSON text holds, read as the general reader reads it: a text
// that holds anything else is no object. What that reader might read
// otherwise (the parser refuses the text, or it spells what Qt refuses) marks
// the row unusual. The object lives until the next text is read.
std::optional<object> RowReader::objectOfText(std::string_view text)
{
    // Its own parser: the page's document and the tags' stay whole while the row is read.
    thread_local simdjson::dom::parser parser;
    element document;
    const TextMarks marks = textMarks(text);
    if ((parser.max_depth() != maxDepth && parser.allocate(0, maxDepth)) || marks.byteOrderMark ||
        parser.parse(text.data(), text.size(), true).get(document) ||
        (marks.mayHoldUnderflow() && hasFractionalZero(document))) {
        m_unusual = true;
        return std::nullopt;
    }
    object result;
    if (document.get_object().get(result))
        return std::nullopt;
    return result;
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
    const TextMarks marks = textMarks(text);
    if (marks.byteOrderMark)
        return std::nullopt;
    element document;
    if (parser.parse(text.data(), text.size(), true).get(document))
        return std::nullopt;
    if (marks.mayHoldUnderflow() && hasFractionalZero(document))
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
        if (sameText(known, bytes))
            return text;
    }
    m_scratch = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (m_texts.size() >= 64)
        return m_scratch;
    m_texts.emplace_back(std::string(bytes), m_scratch);
    return m_texts.back().second;
}

// Found by alias, then by agent: a page has a few of each and most pairs of
// them, so each step compares a few texts.
const QString &RowReader::sourceLabel(std::string_view alias, std::string_view agent)
{
    auto byAlias = std::find_if(m_labels.begin(), m_labels.end(),
                                [alias](const AliasLabels &known) { return sameText(known.alias, alias); });
    if (byAlias != m_labels.end()) {
        for (const auto &[knownAgent, label] : byAlias->agents) {
            if (sameText(knownAgent, agent))
                return label;
        }
    }
    m_scratch = Config::sourceLabel(QString::fromUtf8(alias.data(), qsizetype(alias.size())),
                                    QString::fromUtf8(agent.data(), qsizetype(agent.size())));
    if (m_labelCount >= 64)
        return m_scratch;
    if (byAlias == m_labels.end())
        byAlias = m_labels.insert(m_labels.end(), {std::string(alias), {}});
    byAlias->agents.emplace_back(std::string(agent), m_scratch);
    ++m_labelCount;
    return byAlias->agents.back().second;
}

std::optional<SpendRow> RowReader::row(object row)
{
    const RowMembers members = rowMembers(row);
    QString id = text(members.id);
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

    const Metadata metadata = metadataOf(members.metadata);
    const std::string_view alias = view(metadata.alias);
    const std::string_view agent = userAgent(members.requestTags);
    req.source = sourceLabel(alias, agent);

    std::string_view model = view(members.modelGroup);
    if (model.empty())
        model = view(members.model);
    req.model = model.empty() ? QStringLiteral("unknown") : shared(model);

    req.cached = std::max(cachedTokens(metadata), 0.0);
    return SpendRow{std::move(id), std::move(req)};
}

void markAt(std::string_view text, size_t at, TextMarks &marks)
{
    const auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(at) == 0xEF) {
        if (at + 2 < text.size() && byte(at + 1) == 0xBB && byte(at + 2) == 0xBF)
            marks.byteOrderMark = true;
        return;
    }
    // A number's exponent follows a digit and ends where the number does:
    // hex texts such as call ids ("…8e-4123-…") spell no number.
    if (byte(at) != '-' || at < 2 || (byte(at - 1) | 0x20) != 'e' || !isDigit(text[at - 2]))
        return;
    size_t end = at + 1;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    if (end - at - 1 >= 3 && (end == text.size() || endsNumber(text[end])))
        marks.longNegativeExponent = true;
}

// A run of zeros as long as this can spell a number Qt refuses.
constexpr size_t longZeros = 200;

void markZeroRun(std::string_view text, size_t at, TextMarks &marks)
{
    size_t from = at;
    size_t to = at;
    while (from > 0 && text[from - 1] == '0')
        --from;
    while (to < text.size() && text[to] == '0')
        ++to;
    if (to - from >= longZeros)
        marks.longZeroRun = true;
}

// What a comparison of thirty-two bytes found: the bytes that may start a
// mark (one bit each), and whether the first sixteen are all zeros.
struct Block
{
    std::uint32_t picked = 0;
    bool zeros = false;
};

// Compares the block at `at` (not the first byte of the text).
Block readBlock(std::string_view text, size_t at)
{
    Block block;
#if defined(__SSE2__)
    const auto half = [&](size_t from, bool checkZeros) {
        const char *bytes = text.data() + from;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes - 1));
        if (checkZeros)
            block.zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(here, _mm_set1_epi8('0'))) == 0xFFFF;
        const __m128i exponentMinus =
            _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('-')),
                          _mm_cmpeq_epi8(_mm_or_si128(before, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')));
        const __m128i bomStart = _mm_cmpeq_epi8(here, _mm_set1_epi8(char(0xEF)));
        return std::uint32_t(_mm_movemask_epi8(_mm_or_si128(bomStart, exponentMinus)));
    };
    block.picked = half(at, true) | half(at + 16, false) << 16;
#else
    block.zeros = true;
    for (size_t i = 0; i < 32; ++i) {
        const unsigned char here = static_cast<unsigned char>(text[at + i]);
        const unsigned char before = static_cast<unsigned char>(text[at + i - 1]);
        if (i < 16 && here != '0')
            block.zeros = false;
        if (here == 0xEF || (here == '-' && (before | 0x20) == 'e'))
            block.picked |= std::uint32_t(1) << i;
    }
#endif
    return block;
}

// What one block adds to the marks, and whether the marks are complete.
[[gnu::always_inline]] inline bool markBlock(std::string_view text, size_t at, const Block &block,
                                             TextMarks &marks)
{
    for (std::uint32_t picked = block.picked; picked != 0; picked &= picked - 1)
        markAt(text, at + size_t(__builtin_ctz(picked)), marks);
    if (marks.byteOrderMark)
        return true;
    // A run of zeros long enough covers the first half of some block.
    if (block.zeros && !marks.longZeroRun)
        markZeroRun(text, at, marks);
    return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The blocks from `at` that end by `to`, each read in one comparison of
// thirty-two bytes, where the processor has it: the pass then costs about
// half as much. Returns where the first block left out starts.
[[gnu::target("avx2")]] size_t markBlocksAvx2(std::string_view text, size_t at, size_t to, TextMarks &marks)
{
    for (; at + 32 <= to; at += 32) {
        const char *bytes = text.data() + at;
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes - 1));
        const auto zeros =
            std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, _mm256_set1_epi8('0'))));
        const __m256i exponentMinus = _mm256_and_si256(
            _mm256_cmpeq_epi8(here, _mm256_set1_epi8('-')),
            _mm256_cmpeq_epi8(_mm256_or_si256(before, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e')));
        const __m256i bomStart = _mm256_cmpeq_epi8(here, _mm256_set1_epi8(char(0xEF)));
        const Block block{std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(bomStart, exponentMinus))),
                          (zeros & 0xFFFF) == 0xFFFF};
        if (markBlock(text, at, block, marks))
            return to;
    }
    return at;
}
#endif

// The marks are rare: most blocks pass whole, and only the few bytes picked
// out are looked at closely.
size_t markBlocks(std::string_view text, size_t at, size_t to, TextMarks &marks)
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return markBlocksAvx2(text, at, to, marks);
#endif
    for (; at + 32 <= to; at += 32) {
        if (markBlock(text, at, readBlock(text, at), marks))
            return to;
    }
    return at;
}

// The marks of a text, read once.
TextMarks textMarks(std::string_view text)
{
    TextMarks marks;
    size_t at = 0;
    if (!text.empty())
        markAt(text, at++, marks);
    at = markBlocks(text, at, text.size(), marks);
    if (marks.byteOrderMark)
        return marks;
    for (; at < text.size(); ++at)
        markAt(text, at, marks);
    return marks;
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

    // The text to parse: the body itself when it has the room after it that
    // the parser reads into (bodies read from the network mostly have), else
    // a copy.
    std::string_view prepare(const QByteArray &body)
    {
        const std::string_view text(body.constData(), size_t(body.size()));
        const size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        if (size_t(body.capacity()) >= needed)
            return text;
        if (paddedCapacity < needed) {
            paddedCapacity = needed;
            padded = std::make_unique<char[]>(paddedCapacity);
        }
        std::memcpy(padded.get(), text.data(), text.size());
        return {padded.get(), text.size()};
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
    const std::string_view text = parser.prepare(body);
    element document;
    if (parser.parser.parse(text.data(), text.size(), false).get(document))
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
    // After the parse, which fetched the text into the cache, not before.
    const TextMarks marks = textMarks(text);
    // Qt drops a byte order mark that makes up a whole text.
    if (marks.byteOrderMark)
        return std::nullopt;
    // The text first: the document's walk costs more, and rarely has to be made.
    if (marks.mayHoldUnderflow() && hasFractionalZero(document))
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
