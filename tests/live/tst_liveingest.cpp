// SPDX-License-Identifier: MIT
#include "live/lenient.h"
#include "live/livestore.h"
#include "live/spendrow.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>
#include <optional>

// Checks the path of a spend-log row from JSON text to the in-memory store, in the order the data
// takes it. The first tables cover reading single values: dates, numbers, and JSON nested inside
// text. Next come whole rows turned into a request or refused, and last what the store keeps,
// replaces and credits when rows arrive again, changed, too early or with absurd figures. The
// cases are tables feeding one short test function each, with times written as offsets from one
// fixed instant, so nothing depends on the real clock.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(Req)
Q_DECLARE_METATYPE(std::optional<Req>)
Q_DECLARE_METATYPE(QList<SpendRow>)

namespace {

constexpr double t0 = 1'740'837'909.0; // 2025-03-01 14:05:09 UTC

// Wraps the text in brackets so that a bare value such as `true` or `12` parses as the element of
// an array, whichever kinds of top-level value the parser takes. Malformed text yields an empty
// array, and so an undefined value rather than a crash.
QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Seven doubles in a row are handed on by position, so two swapped arguments still compile. The
// defaults for source and model match the first table row of `rows_data`, and cases without a key
// alias or model must override them.
Req makeReq(double start, double end, double genStart, double prompt, double completion, double cached,
            double spend, const QString &source = QStringLiteral("team-a · claude-cli"),
            const QString &model = QStringLiteral("sonnet"))
{
    return Req{start, end, genStart, prompt, completion, cached, spend, source, model};
}

// Output starts with the request here and nothing is cached, so store cases differ only in id,
// times, tokens and spend.
SpendRow row(const char *id, double start, double end, double prompt, double completion, double spend)
{
    return SpendRow{QString::fromLatin1(id), makeReq(start, end, start, prompt, completion, 0, spend)};
}

// One call of the store's credit callback. The comparison is exact, which is why expected spends
// are written as `0.3 - 0.2`: in doubles that is not quite 0.1.
struct Credit
{
    double tokens;
    double spend;
    // True when the credit belongs to an id the store already held, even if the amount is 0.
    bool resnapshot;
    friend bool operator==(const Credit &, const Credit &) = default;
};

} // namespace

// Has to stand at global scope and after the type is defined, hence outside the unnamed namespace
// above.
Q_DECLARE_METATYPE(QList<Credit>)

class LiveIngestTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the table of a test by its name plus `_data` and runs the test once per table
    // row. Renaming one of a pair without the other leaves the test without its data.
    void dates_data();
    void dates();
    void numbers_data();
    void numbers();
    void nestedText();
    void rows_data();
    void rows();
    void store_data();
    void store();
    void newestCompleted();
    void implausibleFiguresAreSkipped_data();
    void implausibleFiguresAreSkipped();
};

// Values are JSON source, so texts carry their own inner quotes and escapes. A time without a zone
// is taken as UTC, and offsets are subtracted: 16:05:09 at +02:00 is 14:05:09 UTC, which is `t0`.
void LiveIngestTest::dates_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<std::optional<double>>("expected");
    const std::optional<double> none;
    QTest::newRow("blank separator, no zone") << QByteArray("\"2025-03-01 14:05:09\"") << std::optional(t0);
    QTest::newRow("fraction, no zone")
        << QByteArray("\"2025-03-01T14:05:09.123456\"") << std::optional(t0 + 0.123456);
    QTest::newRow("Z") << QByteArray("\"2025-03-01T14:05:09.250000Z\"") << std::optional(t0 + 0.25);
    QTest::newRow("lower-case z") << QByteArray("\"2025-03-01T14:05:09z\"") << std::optional(t0);
    QTest::newRow("offset with colon")
        << QByteArray("\"2025-03-01T14:05:09.417000+00:00\"") << std::optional(t0 + 0.417);
    QTest::newRow("colon offset, no fraction")
        << QByteArray("\"2025-03-01T16:05:09+02:00\"") << std::optional(t0);
    QTest::newRow("offset without colon") << QByteArray("\"2025-03-01T16:05:09+0200\"") << std::optional(t0);
    // A negative offset is added back: 12:35:09.5 plus 1 h 30 min is 14:05:09.5.
    QTest::newRow("negative offset") << QByteArray("\"2025-03-01T12:35:09.5-0130\"")
                                     << std::optional(t0 + 0.5);
    QTest::newRow("one fraction digit")
        << QByteArray("\"2025-03-01T14:05:09.1Z\"") << std::optional(t0 + 0.1);
    QTest::newRow("surrounding blanks") << QByteArray("\"  2025-03-01T14:05:09Z\\n\"") << std::optional(t0);
    // The JSON parser turns the escapes into a no-break space and an em space, so trimming has to
    // know Unicode blanks and not just ASCII ones.
    QTest::newRow("blanks beyond ASCII")
        << QByteArray("\"\\u00a02025-03-01T14:05:09Z\\u2003\"") << std::optional(t0);
    // U+0396 is the Greek capital zeta, which looks like the zone letter Z but must not pass for
    // it.
    QTest::newRow("a letter beyond ASCII") << QByteArray("\"2025-03-01T14:05:09\\u0396\"") << none;
    // One to six fraction digits are the accepted range: the cases above read one, three and six,
    // while seven, or a dot with none, refuse the whole text.
    QTest::newRow("seven fraction digits") << QByteArray("\"2025-03-01T14:05:09.1234567Z\"") << none;
    QTest::newRow("dot without digits") << QByteArray("\"2025-03-01T14:05:09.Z\"") << none;
    QTest::newRow("no seconds") << QByteArray("\"2025-03-01T14:05Z\"") << none;
    // An impossible day is refused, not rolled over into March.
    QTest::newRow("31 February") << QByteArray("\"2025-02-31T14:05:09Z\"") << none;
    QTest::newRow("trailing text") << QByteArray("\"2025-03-01T14:05:09Z extra\"") << none;
    QTest::newRow("hour offset only") << QByteArray("\"2025-03-01T14:05:09+02\"") << none;
    QTest::newRow("date only") << QByteArray("\"2025-03-01\"") << none;
    QTest::newRow("garbage") << QByteArray("\"yesterday\"") << none;
    QTest::newRow("seconds") << QByteArray("1740837909") << std::optional(t0);
    // The same instant in a thousandfold unit: the size of the number tells milliseconds from
    // seconds.
    QTest::newRow("milliseconds") << QByteArray("1740837909000") << std::optional(t0);
    // Read as milliseconds this is 10000-01-01 00:00:00 UTC, the first instant past the accepted
    // range.
    QTest::newRow("beyond year 9999") << QByteArray("253402300800000") << none;
    QTest::newRow("boolean") << QByteArray("true") << none;
    QTest::newRow("null") << QByteArray("null") << none;
}

void LiveIngestTest::dates()
{
    QFETCH(QByteArray, value);
    QFETCH(std::optional<double>, expected);
    const QJsonValue parsed = json(value.constData());
    const std::optional<Instant> read = Lenient::date(parsed);
    QCOMPARE(read.has_value(), expected.has_value());
    // Doubles near 1.7e9 are about 2.4e-7 apart, so fractions cannot be compared exactly. Presence
    // was compared just before, so `read` holds a value whenever `expected` does.
    if (expected)
        QVERIFY2(qAbs(*read - *expected) < 1e-6, qPrintable(QString::number(*read - *expected)));
    // Texts read straight from a page's bytes read the same.
    if (parsed.isString())
        QCOMPARE(Lenient::dateUtf8(parsed.toString().toStdString()), read);
}

// Whatever is not a number reads as 0, with no error reported. Text counts only if all of it is a
// number, so a unit or a leading blank makes it 0.
void LiveIngestTest::numbers_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("integer") << QByteArray("1200") << 1200.0;
    QTest::newRow("exponent") << QByteArray("1.684e-05") << 1.684e-05;
    QTest::newRow("text") << QByteArray("\"12.5\"") << 12.5;
    QTest::newRow("text, not a number") << QByteArray("\"12 tokens\"") << 0.0;
    QTest::newRow("text with blanks") << QByteArray("\" 12\"") << 0.0;
    // Too large for a double: the result must be 0, not infinity, which would spread through every
    // sum it enters.
    QTest::newRow("overflowing text") << QByteArray("\"1e400\"") << 0.0;
    QTest::newRow("boolean") << QByteArray("true") << 0.0;
    QTest::newRow("null") << QByteArray("null") << 0.0;
    QTest::newRow("object") << QByteArray("{\"n\": 3}") << 0.0;
}

void LiveIngestTest::numbers()
{
    QFETCH(QByteArray, value);
    QFETCH(double, expected);
    // `QCOMPARE` on doubles allows a relative difference, which against an expected 0 leaves no
    // room at all.
    QCOMPARE(Lenient::number(json(value.constData())), expected);
}

void LiveIngestTest::nestedText()
{
    // The value is a JSON string whose content is itself JSON, so it is parsed a second time.
    QCOMPARE(Lenient::object(json("\"{\\\"a\\\": 1}\"")).value(u"a").toInt(), 1);
    QCOMPARE(Lenient::array(json("\"[\\\"x\\\", 2]\"")).size(), 2);
    // Valid JSON of the wrong kind, an array where an object is wanted, gives an empty object just
    // as unparsable text does.
    QVERIFY(Lenient::object(json(R"("[1]")")).isEmpty());
    QVERIFY(Lenient::object(json(R"("not json")")).isEmpty());
    QVERIFY(Lenient::array(json("{}")).isEmpty());
}

// Each case pairs a raw row with the request it must become, or with nothing if the row is to be
// skipped. Fields missing from the JSON show the fallbacks: output start becomes the start, and
// key and model become "unknown key" and "unknown".
void LiveIngestTest::rows_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<std::optional<Req>>("expected");
    const std::optional<Req> skipped;
    const QString teamA = QStringLiteral("team-a · claude-cli");

    // A current proxy's row, with the members that do not matter left out.
    QTest::newRow("current release")
        << QByteArray(R"j({"request_id": "chatcmpl-1", "startTime": "2025-03-01T14:05:09.000000+00:00",
            "endTime": "2025-03-01T14:05:19+00:00", "completionStartTime": "2025-03-01T14:05:15+00:00",
            "prompt_tokens": 1000, "completion_tokens": 200, "spend": 1.684e-05, "status": "success",
            "model": "claude-sonnet-4-5-20250929", "model_group": "sonnet",
            "request_tags": ["User-Agent: claude-cli", "User-Agent: claude-cli/2.4.1 (external, cli)"],
            "metadata": {"user_api_key_alias": "team-a",
                         "usage_object": {"prompt_tokens_details": {"cached_tokens": 600}}}})j")
        << std::optional(makeReq(t0, t0 + 10, t0 + 6, 1000, 200, 600, 1.684e-05, teamA));
    // Without a user agent the source is the key part alone, with no separator after it.
    QTest::newRow("numbers as text, mid-2025 stamps")
        << QByteArray(R"j({"request_id": "r", "startTime": "2025-03-01T14:05:09.000000Z",
            "endTime": "2025-03-01T14:05:11.500000Z", "prompt_tokens": "10", "completion_tokens": "5",
            "spend": "0.5", "model_group": "sonnet"})j")
        << std::optional(makeReq(t0, t0 + 2.5, t0, 10, 5, 0, 0.5, QStringLiteral("unknown key")));
    QTest::newRow("no request id") << QByteArray(R"j({"startTime": 1740837909, "prompt_tokens": 5})j")
                                   << skipped;
    QTest::newRow("empty request id")
        << QByteArray(R"j({"request_id": "", "startTime": 1740837909})j") << skipped;
    QTest::newRow("unreadable start")
        << QByteArray(R"j({"request_id": "r", "startTime": "soon"})j") << skipped;
    // Status alone does not decide: a failure is dropped here because its spend is 0, while the
    // next case is kept for its 0.01 although it has no tokens.
    QTest::newRow("failure that cost nothing")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "status": "failure", "spend": 0.0,
            "prompt_tokens": 0, "completion_tokens": 0, "metadata": {"usage_object": null}})j")
        << skipped;
    QTest::newRow("failure that cost money")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837911,
            "status": "failure", "spend": 0.01, "model": "gpt"})j")
        << std::optional(makeReq(t0, t0 + 2, t0, 0, 0, 0, 0.01, QStringLiteral("unknown key"), "gpt"));
    // A request of no length is given half a second, so its duration is never 0.
    QTest::newRow("end equal to start")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837909})j")
        << std::optional(makeReq(t0, t0 + 0.5, t0, 0, 0, 0, 0, QStringLiteral("unknown key"), "unknown"));
    // An output start counts only if it lies after the start and before the end. This one is 9 s
    // too early and the next falls exactly on the end, so both fall back to the start.
    QTest::newRow("output start before start")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837919,
            "completionStartTime": 1740837900})j")
        << std::optional(makeReq(t0, t0 + 10, t0, 0, 0, 0, 0, QStringLiteral("unknown key"), "unknown"));
    QTest::newRow("output start at end")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837919,
            "completionStartTime": 1740837919})j")
        << std::optional(makeReq(t0, t0 + 10, t0, 0, 0, 0, 0, QStringLiteral("unknown key"), "unknown"));
    // Tokens are clamped to 0 while reading, but a negative spend is passed on unchanged; the
    // store is what refuses it. An empty `model_group` counts as missing, so `model` is used.
    QTest::newRow("negative tokens clamp, negative spend passes")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837910,
            "prompt_tokens": -5, "completion_tokens": -1, "spend": -0.25, "model_group": "", "model": "m"})j")
        << std::optional(makeReq(t0, t0 + 1, t0, 0, 0, 0, -0.25, QStringLiteral("unknown key"), "m"));
    // Both members are strings holding JSON. The 7 cached tokens only come out if the nested text
    // is parsed and then followed down to the details.
    QTest::newRow("metadata and tags as JSON text")
        << QByteArray("{\"request_id\": \"r\", \"startTime\": 1740837909, \"endTime\": 1740837910, "
                      "\"model\": \"m\", \"request_tags\": \"[\\\"User-Agent: claude-cli/2.4.1\\\"]\", "
                      "\"metadata\": \"{\\\"user_api_key_alias\\\": \\\"team-a\\\", \\\"usage_object\\\": "
                      "{\\\"prompt_tokens_details\\\": {\\\"cached_tokens\\\": 7}}}\"}")
        << std::optional(makeReq(t0, t0 + 1, t0, 0, 0, 7, 0, teamA, "m"));
    // Cached tokens are looked up in order: the prompt details, then the usage object, then the
    // additional values. The details are null here, so 40 is taken and 99 is ignored; in the next
    // case only the last place is left.
    QTest::newRow("cache reads from the usage object")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837910, "model": "m",
            "prompt_tokens": 100, "metadata": {"usage_object": {"prompt_tokens_details": null,
            "cache_read_input_tokens": 40}, "additional_usage_values": {"cache_read_input_tokens": 99}}})j")
        << std::optional(makeReq(t0, t0 + 1, t0, 100, 0, 40, 0, QStringLiteral("unknown key"), "m"));
    QTest::newRow("cache reads from the additional values")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837910, "model": "m",
            "prompt_tokens": 100, "metadata": {"usage_object": {"prompt_tokens_details": null},
            "additional_usage_values": {"cache_read_input_tokens": "30"}}})j")
        << std::optional(makeReq(t0, t0 + 1, t0, 100, 0, 30, 0, QStringLiteral("unknown key"), "m"));
    // Tags that are not text or not a user agent are passed over, and the version after the slash
    // is cut. The prefix is removed only when a blank follows its colon, so here it stays in the
    // source.
    QTest::newRow("user agent without blank keeps its prefix")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837910, "model": "m",
            "request_tags": ["team:x", 5, "user-agent:curl/8.0"], "metadata": {"user_api_key_alias": null}})j")
        << std::optional(
               makeReq(t0, t0 + 1, t0, 0, 0, 0, 0, QStringLiteral("unknown key · user-agent:curl"), "m"));
    QTest::newRow("metadata of the wrong type")
        << QByteArray(R"j({"request_id": "r", "startTime": 1740837909, "endTime": 1740837910, "model": 5,
            "metadata": [1, 2]})j")
        << std::optional(makeReq(t0, t0 + 1, t0, 0, 0, 0, 0, QStringLiteral("unknown key"), "unknown"));
}

void LiveIngestTest::rows()
{
    QFETCH(QByteArray, row);
    QFETCH(std::optional<Req>, expected);
    const QJsonDocument document = QJsonDocument::fromJson(row);
    // Catches a typing mistake in the table: broken JSON would become an empty object, and the
    // cases that expect a skipped row would pass for the wrong reason.
    QVERIFY(document.isObject());
    const std::optional<SpendRow> read = readSpendRow(document.object());
    QCOMPARE(read.has_value(), expected.has_value());
    if (!expected)
        return;
    const Req &got = read->req;
    QCOMPARE(got.source, expected->source);
    QCOMPARE(got.model, expected->model);
    // An absolute limit, because the relative one of `QCOMPARE` would let times of this size
    // differ by more than a millisecond.
    QVERIFY(qAbs(got.start - expected->start) < 1e-6);
    QVERIFY(qAbs(got.end - expected->end) < 1e-6);
    QVERIFY(qAbs(got.genStart - expected->genStart) < 1e-6);
    QCOMPARE(got.prompt, expected->prompt);
    QCOMPARE(got.completion, expected->completion);
    QCOMPARE(got.cached, expected->cached);
    QCOMPARE(got.spend, expected->spend);
}

// Each case feeds a list of rows to a fresh store and states the exact sequence of credits. Tokens
// credited are prompt plus completion, and an id is credited only for what exceeds the largest
// figures seen for it so far.
void LiveIngestTest::store_data()
{
    QTest::addColumn<QList<SpendRow>>("rows");
    QTest::addColumn<double>("now");
    QTest::addColumn<QList<Credit>>("credits");
    QTest::addColumn<std::optional<Req>>("stored"); // under id "a"
    QTest::addColumn<std::optional<double>>("newestEnd");

    // Later than every end in the table except those set relative to `now`, so only these test the
    // time limit.
    const double now = t0 + 100;
    QTest::newRow("new request credits in full")
        << QList{row("a", t0, t0 + 10, 100, 50, 0.2)} << now << QList{Credit{150, 0.2, false}}
        << std::optional(row("a", t0, t0 + 10, 100, 50, 0.2).req) << std::optional(t0 + 10);
    QTest::newRow("the same row twice credits once")
        << QList{row("a", t0, t0 + 10, 100, 50, 0.2), row("a", t0, t0 + 10, 100, 50, 0.2)} << now
        << QList{Credit{150, 0.2, false}} << std::optional(row("a", t0, t0 + 10, 100, 50, 0.2).req)
        << std::optional(t0 + 10);
    QTest::newRow("growth at the same end credits the difference")
        << QList{row("a", t0, t0 + 10, 100, 50, 0.2), row("a", t0, t0 + 10, 100, 80, 0.3)} << now
        << QList{Credit{150, 0.2, false}, Credit{30, 0.3 - 0.2, true}}
        << std::optional(row("a", t0, t0 + 10, 100, 80, 0.3).req) << std::optional(t0 + 10);
    // The later end wins although the tokens fall from 150 to 110. The callback still runs, with
    // 0, because the stored request has changed.
    QTest::newRow("later end with fewer tokens replaces, credits nothing")
        << QList{row("a", t0, t0 + 10, 100, 50, 0.2), row("a", t0, t0 + 12, 100, 10, 0.1)} << now
        << QList{Credit{150, 0.2, false}, Credit{0, 0, true}}
        << std::optional(row("a", t0, t0 + 12, 100, 10, 0.1).req) << std::optional(t0 + 12);
    // Neither a later end nor more tokens, so the row is dropped without a callback.
    QTest::newRow("an older, smaller row changes nothing")
        << QList{row("a", t0, t0 + 12, 100, 80, 0.3), row("a", t0, t0 + 10, 100, 50, 0.2)} << now
        << QList{Credit{180, 0.3, false}} << std::optional(row("a", t0, t0 + 12, 100, 80, 0.3).req)
        << std::optional(t0 + 12);
    // The first version returns by having more tokens (150 against 110), the second by its later
    // end. Crediting against the stored row instead of the largest figures would add 40 tokens
    // each time the first one came back.
    QTest::newRow("two versions that keep replacing each other credit once")
        << QList{row("a", t0, t0 + 10, 100, 50, 0.2), row("a", t0, t0 + 12, 100, 10, 0.1),
                 row("a", t0, t0 + 10, 100, 50, 0.2), row("a", t0, t0 + 12, 100, 10, 0.1)}
        << now << QList{Credit{150, 0.2, false}, Credit{0, 0, true}, Credit{0, 0, true}, Credit{0, 0, true}}
        << std::optional(row("a", t0, t0 + 12, 100, 10, 0.1).req) << std::optional(t0 + 12);
    // 180 tokens against the earlier 150 give 30; measured from the shrunken 110 it would be 70,
    // counting 40 twice.
    QTest::newRow("growth after a shrink credits only beyond the largest figures")
        << QList{row("a", t0, t0 + 10, 100, 50, 0.2), row("a", t0, t0 + 12, 100, 10, 0.1),
                 row("a", t0, t0 + 14, 100, 80, 0.3)}
        << now << QList{Credit{150, 0.2, false}, Credit{0, 0, true}, Credit{30, 0.3 - 0.2, true}}
        << std::optional(row("a", t0, t0 + 14, 100, 80, 0.3).req) << std::optional(t0 + 14);
    // Nothing of the row is kept, so a later poll can bring it as a new request and credit it in
    // full.
    QTest::newRow("future end waits for a later poll")
        << QList{row("a", t0, now + 1, 100, 50, 0.2)} << now << QList<Credit>{} << std::optional<Req>()
        << std::optional<double>();
    QTest::newRow("end exactly now is stored")
        << QList{row("a", t0, now, 1, 1, 0)} << now << QList{Credit{2, 0, false}}
        << std::optional(row("a", t0, now, 1, 1, 0).req) << std::optional(now);
    // The row with more tokens moves the end of "a" from 20 s back to 8 s. The newest end has to
    // follow it down, so it cannot be a running maximum; 8 s is still past the 5 s of "b".
    QTest::newRow("newest end falls back when its request ends earlier")
        << QList{row("b", t0, t0 + 5, 1, 1, 0), row("a", t0, t0 + 20, 1, 1, 0), row("a", t0, t0 + 8, 1, 9, 0)}
        << now << QList{Credit{2, 0, false}, Credit{2, 0, false}, Credit{8, 0, true}}
        << std::optional(row("a", t0, t0 + 8, 1, 9, 0).req) << std::optional(t0 + 8);
}

void LiveIngestTest::store()
{
    QFETCH(QList<SpendRow>, rows);
    QFETCH(double, now);
    QFETCH(QList<Credit>, credits);
    QFETCH(std::optional<Req>, stored);
    QFETCH(std::optional<double>, newestEnd);

    LiveStore store;
    QList<Credit> seen;
    // Credits are collected in the order of the calls, so a missing, extra or reordered one fails
    // the comparison below.
    store.ingest(rows, now, [&](const Req &, double tokens, double spend, bool resnapshot) {
        seen.append(Credit{tokens, spend, resnapshot});
    });
    QCOMPARE(seen, credits);
    // Presence is checked first, since looking up a missing id would quietly give a default value.
    QCOMPARE(store.reqs().contains(u"a"_qs), stored.has_value());
    if (stored)
        QCOMPARE(store.reqs().value(u"a"_qs).req, *stored);
    QCOMPARE(store.newestEnd(), newestEnd);
}

void LiveIngestTest::newestCompleted()
{
    LiveStore store;
    QCOMPARE(store.newestCompleted(t0), std::nullopt);
    // Ingesting works without a credit callback.
    store.ingest({row("a", t0, t0 + 10, 1, 1, 0), row("b", t0, t0 + 30, 1, 1, 0)}, t0 + 60, {});
    QCOMPARE(store.newestCompleted(t0 + 60), std::optional(t0 + 30));
    // Rows stamped ahead of our clock do not count until their end has passed.
    QCOMPARE(store.newestCompleted(t0 + 20), std::optional(t0 + 10));
    // Both ends are still ahead at 5 s, which gives no value, just as an empty store does.
    QCOMPARE(store.newestCompleted(t0 + 5), std::nullopt);
}

void LiveIngestTest::implausibleFiguresAreSkipped_data()
{
    QTest::addColumn<Req>("req");
    QTest::addColumn<bool>("kept");
    // Comparisons with NaN are false, so a check that only looks for figures outside a range would
    // let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("plain") << makeReq(t0 - 10, t0 - 1, t0 - 5, 1000, 200, 100, 0.02) << true;
    // A billion tokens in total and a spend of 5000 must still be kept: the limits are there for
    // absurd figures, not for big requests.
    QTest::newRow("a large request") << makeReq(t0 - 10, t0 - 1, t0 - 5, 9e8, 1e8, 0, 5000) << true;
    QTest::newRow("1e308 prompt tokens") << makeReq(t0 - 10, t0 - 1, t0 - 5, 1e308, 200, 0, 0.02) << false;
    QTest::newRow("1e308 dollars") << makeReq(t0 - 10, t0 - 1, t0 - 5, 1000, 200, 0, 1e308) << false;
    QTest::newRow("negative tokens") << makeReq(t0 - 10, t0 - 1, t0 - 5, 1000, -5, 0, 0.02) << false;
    // The reader lets a negative spend pass, so this check is what keeps it out of the totals.
    QTest::newRow("negative spend") << makeReq(t0 - 10, t0 - 1, t0 - 5, 1000, 200, 0, -0.01) << false;
    QTest::newRow("two billion cached") << makeReq(t0 - 10, t0 - 1, t0 - 5, 1000, 200, 2e9, 0.02) << false;
    QTest::newRow("not a number") << makeReq(t0 - 10, t0 - 1, t0 - 5, nan, 200, 0, 0.02) << false;
    QTest::newRow("no start") << makeReq(nan, t0 - 1, t0 - 5, 1000, 200, 0, 0.02) << false;
}

// Figures no request can have are a fault of the proxy: neither stored nor
// credited, so no rate, total or history sum can become infinite.
void LiveIngestTest::implausibleFiguresAreSkipped()
{
    QFETCH(Req, req);
    QFETCH(bool, kept);
    LiveStore store;
    QList<Credit> credits;
    const auto onCredit = [&](const Req &, double tokens, double spend, bool resnapshot) {
        credits.append({tokens, spend, resnapshot});
    };
    // The ordinary row comes after the odd one in the same call, which shows that a refused row is
    // skipped alone and does not end the batch. All ends lie before `t0`, so none is left out for
    // being in the future.
    store.ingest({SpendRow{u"odd"_qs, req}, row("good", t0 - 20, t0 - 2, 10, 5, 0.001)}, t0, onCredit);
    QCOMPARE(store.reqs().contains(u"odd"_qs), kept);
    QCOMPARE(store.reqs().contains(u"good"_qs), true);
    QCOMPARE(credits.size(), kept ? 2 : 1);
    // The index by end time must agree with the requests by id: a refused row may not linger in
    // either.
    QCOMPARE(store.byEnd().size(), kept ? 2 : 1);
}

QTEST_GUILESS_MAIN(LiveIngestTest)
#include "tst_liveingest.moc"
