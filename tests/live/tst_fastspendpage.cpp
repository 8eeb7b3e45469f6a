// SPDX-License-Identifier: MIT
#include "live/fastspendpage.h"
#include "live/spendlogpage.h"
#include "sim/spendlogrow.h"

#include <QJsonDocument>

#include <QTest>

#include <algorithm>
#include <cmath>

// Holds the fast page reader to the general one: both read the same body, and where the fast one
// answers, its rows and counts must equal the general reader's. It may also decline by returning
// no value, so the tables state in `fast` which of the two is due. Bodies come from row() and
// page() with odd members spliced in, or from the simulated proxy's own row writer. The last test
// shifts a spelling through the page byte by byte. The release enum is declared a metatype because
// a QTest table column needs its type to be one.
Q_DECLARE_METATYPE(SimOptions::Release)

namespace {

// A row as a current proxy writes it, with `extra` members spliced in.
QByteArray row(const QByteArray &id, const QByteArray &extra = {})
{
    // `extra` has to begin with a comma. It comes after the standard members, so a member named
    // there again is the second of its name in the row. The J delimiter is needed because the user
    // agent ends in `)"`, which would close a plain raw string.
    return R"({"request_id":")" + id + R"J(","call_type":"acompletion","spend":0.0021,
        "prompt_tokens":1200,"completion_tokens":300,"total_tokens":1500,
        "startTime":"2025-03-01T14:05:09.417000+00:00","endTime":"2025-03-01T14:05:13.9+00:00",
        "completionStartTime":"2025-03-01T14:05:10.250000+00:00","model":"claude-sonnet-4-5",
        "model_group":"sonnet","status":"success",
        "metadata":{"user_api_key_alias":"team-a","usage_object":{"prompt_tokens_details":{"cached_tokens":800}}},
        "request_tags":["team","User-Agent: claude-cli/2.4.1 (external, cli)"])J" +
           extra + "}";
}

// `tail` follows the closing bracket of the list, so it too starts with a comma, or is empty for a
// page that has nothing but `data`.
QByteArray page(const QList<QByteArray> &rows, const QByteArray &tail = R"(,"total_pages":3)")
{
    QByteArray body = R"({"data":[)";
    // The comma goes before each row but the first, so no rows at all give `"data":[]`.
    for (qsizetype i = 0; i < rows.size(); ++i)
        body += (i ? "," : "") + rows[i];
    return body + "]" + tail + "}";
}

} // namespace

// QTest runs the private slots as tests; a slot whose name ends in _data fills the table for the
// test it is named after.
class FastSpendPageTest : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheGeneralReader_data();
    void sameAsTheGeneralReader();
    void readsPagesOfEveryRelease_data();
    void readsPagesOfEveryRelease();
    void rareSpellingsAnywhereInThePage_data();
    void rareSpellingsAnywhereInThePage();
};

void FastSpendPageTest::sameAsTheGeneralReader_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fast"); // whether the fast reader answers at all

    QTest::newRow("current proxy") << page({row("a"), row("b"), row("c")}) << true;
    // The row already has a spend of 0.0021, a model group and metadata, so each of these is a
    // repeat. The alias is doubled inside the new metadata as well, and the page count ends up as
    // the text "7".
    QTest::newRow("the last of duplicate members wins")
        << page({row("a", R"(,"spend":0.5,"model_group":"opus","metadata":{"user_api_key_alias":"x",
                 "user_api_key_alias":"y"})")},
                R"(,"total_pages":3,"total_pages":"7")")
        << true;
    // 1740837909 is the 14:05:09 of the usual text, in seconds since 1970; the end has three
    // digits more, the size of a millisecond count, and would be 3.5 s later. The completion start
    // is no date in any form.
    QTest::newRow("numbers as texts, dates as numbers")
        << page({row("a", R"(,"prompt_tokens":"12","spend":"1e-3","startTime":1740837909,
                 "endTime":1740837912500,"completionStartTime":"x")")})
        << true;
    // Negative zeros compare equal to positive ones, so these rows depend on the sign check at the
    // end of the test.
    QTest::newRow("zeros of every spelling")
        << page({row("a", R"(,"spend":-0.0,"prompt_tokens":-0,"completion_tokens":0E+4)"),
                 row("b", R"(,"spend":"-0","status":"failure","prompt_tokens":0.0,"completion_tokens":0)")})
        << true;
    // An empty id, a start that is no date, and an id replaced by a number. The page is still
    // answered, and both readers must sort such rows alike.
    QTest::newRow("rows that stand for no request")
        << page({row("", ""), row("a", R"(,"startTime":"yesterday")"), row("b", R"(,"request_id":7)")})
        << true;
    // Each new metadata object replaces the usual one, so its 800 cached tokens are gone and the
    // older places have to be looked at. Row c offers a null, a boolean and a 5, which tests the
    // order of the places and what counts as a number.
    QTest::newRow("cache reads in older places")
        << page({row("a", R"(,"metadata":{"usage_object":{"cache_read_input_tokens":"90"}})"),
                 row("b", R"(,"metadata":{"additional_usage_values":{"cache_read_input_tokens":70}})"),
                 row("c", R"(,"metadata":{"usage_object":{"prompt_tokens_details":null,
                     "cache_read_input_tokens":true},"additional_usage_values":{"cache_read_input_tokens":5}})")})
        << true;
    // The ſ in row b folds to s under Unicode case rules but not under ASCII ones, so a bytewise
    // comparison of the tag's name would miss it. Row c has a tag without a colon and metadata
    // that is a list.
    QTest::newRow("user agents")
        << page(
               {row("a", R"(,"request_tags":[1,"USER-AGENT: factory-cli/1"])"),
                row("b",
                    R"(,"request_tags":["uſer-agent: openai/1"],"metadata":{"user_api_key_alias":"corvane-1"})"),
                row("c", R"(,"request_tags":["user-agent"],"metadata":[])"),
                row("d", R"(,"request_tags":{})")})
        << true;
    // An empty or null group next to a model that is there or empty. Row c mixes a raw UTF-8
    // letter with escapes, which the raw string passes on for the JSON reader to decode.
    QTest::newRow("models") << page({row("a", R"(,"model_group":"")"),
                                     row("b", R"(,"model_group":null,"model":"")"),
                                     row("c", R"(,"model_group":"naïve \u00e9\n")")})
                            << true;
    QTest::newRow("page counts") << page({row("a")}, R"(,"total_pages":-4)") << true;
    QTest::newRow("row counts") << page({row("a")},
                                        R"(,"total":2500,"total_pages":3,"total_is_capped":false)")
                                << true;
    // The second total, -7, is the one that stands, so neither the fraction nor the sign may be
    // read differently by the two.
    QTest::newRow("odd row counts") << page({row("a")}, R"(,"total":2.5,"total":-7,"total_is_capped":true)")
                                    << true;
    QTest::newRow("no page count") << page({}, "") << true;

    // One release sent the metadata so on every row: read here too.
    QTest::newRow("metadata as JSON text")
        << page({row("a", R"(,"metadata":"{\"user_api_key_alias\":\"b\",\"usage_object\":)"
                          R"({\"prompt_tokens_details\":{\"cached_tokens\":7}}}")"),
                 row("b", R"(,"metadata":"[1]")"), row("c", R"(,"metadata":"null")")})
        << true;
    QTest::newRow("metadata as text that is not JSON")
        << page({row("a", R"(,"metadata":"user_api_key_alias")")}) << false;
    // 1e-400 is below the smallest double, about 4.9e-324. It sits in JSON held inside a text, so
    // the inner text needs the same care as the page itself.
    QTest::newRow("metadata as JSON text with a number Qt refuses")
        << page({row("a", R"(,"metadata":"{\"user_api_key_alias\":\"b\",\"x\":1e-400}")")}) << false;
    // Current releases send the tags so on every row: read here, not handed over.
    QTest::newRow("tags as JSON text")
        << page(
               {row("a", R"(,"request_tags":"[\"user-agent: x\"]")"),
                row("b", R"(,"request_tags":"[\"user-agent: x\"]")"),
                row("c", R"(,"request_tags":"[\"team\", \"User-Agent: claude-cli/2.4.1 (external, cli)\"]")"),
                row("d", R"(,"request_tags":" [ ] ")"),
                row("e", R"(,"request_tags":"[\"User-Agent: caf\\u00e9/1\",7]")"),
                row("f", R"(,"request_tags":"[1,null,{\"x\":\"User-Agent: no\"},\"USER-AGENT: y\"]")")})
        << true;
    // Valid JSON, but an object, a text and a null: the fast reader still answers, unlike for the
    // text below that is no JSON.
    QTest::newRow("tags as JSON text that holds no list")
        << page({row("a", R"(,"request_tags":"{\"0\":\"User-Agent: x\"}")"),
                 row("b", R"(,"request_tags":"\"User-Agent: x\"")"), row("c", R"(,"request_tags":"null")")})
        << true;
    QTest::newRow("tags as text that is not JSON")
        << page({row("a", R"(,"request_tags":"User-Agent: x")")}) << false;
    QTest::newRow("tags as empty text") << page({row("a", R"(,"request_tags":"")")}) << false;
    QTest::newRow("tags as JSON text with a number Qt refuses")
        << page({row("a", R"(,"request_tags":"[2e-324,\"User-Agent: x\"]")")}) << false;
    QTest::newRow("tags as JSON text with a byte order mark")
        << page({row("a", R"(,"request_tags":"[\"\ufeff\",\"User-Agent: x\"]")")}) << false;
    // Row a's tags are fine and row b's are an unfinished list: one bad text makes the reader
    // decline the whole page, rows already read included.
    QTest::newRow("tags as JSON text after other tags")
        << page({row("a", R"(,"request_tags":"[\"user-agent: x\"]")"), row("b", R"(,"request_tags":"[")")})
        << false;
    // 2e-324 is less than half the smallest double and rounds to zero. The member is an extra one
    // called `other`, yet its number still decides whether the page is answered.
    QTest::newRow("a number Qt refuses") << page({row("a", R"(,"other":2e-324)")}) << false;
    QTest::newRow("a number Qt refuses, in a list") << page({row("a", R"(,"other":[1e-3240 ,2])")}) << false;
    // Inside quotes, `4e-567` is text and no number, so a search for tiny exponents must not turn
    // the page away for it.
    QTest::newRow("hex texts that look like small numbers")
        << page({row("a", R"(,"litellm_call_id":"5be-1234-4e-567","other":"0e-400x","spend":0.0)")}) << true;
    // 400 zeros after the point and then a 1 make 1e-401, too small for a double although no
    // exponent is written.
    QTest::newRow("a long zero Qt refuses")
        << page({row("a", ",\"other\":0." + QByteArray(400, '0') + "1")}) << false;
    // The value is exactly zero, but the spelling alone is enough for the reader to decline.
    QTest::newRow("a zero with a long exponent") << page({row("a", R"(,"spend":0e-400)")}) << false;
    // An ordinary literal, since a raw one would keep the \x escapes as they stand instead of
    // making the three UTF-8 bytes of the mark.
    QTest::newRow("a byte order mark as a whole text")
        << page({row("a", ",\"other\":\"\xEF\xBB\xBF\"")}) << false;
    // JSON wants control characters escaped, so a real tab byte inside a text is an error.
    QTest::newRow("a raw tab in a text") << page({row("a", ",\"other\":\"\t\"")}) << false;
    QTest::newRow("a lone surrogate") << page({row("a", R"(,"other":"\ud800")")}) << false;
    QTest::newRow("deep nesting") << page({row("a",
                                               ",\"other\":" + QByteArray(300, '[') + QByteArray(300, ']'))})
                                  << false;
    QTest::newRow("not JSON") << QByteArray("<html>") << false;
    QTest::newRow("a row that is no object") << page({row("a"), "[]"}) << false;
    QTest::newRow("data that is no list") << QByteArray(R"({"data":{}})") << false;
    QTest::newRow("a list at the top") << QByteArray(R"([{"data":[]}])") << false;
}

// Whatever the fast reader answers, the general reader answers the same.
void FastSpendPageTest::sameAsTheGeneralReader()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, fast);

    const std::optional<SpendLogPage> read = FastSpendPage::read(body);
    // Checked before anything else: a reader that declines a page it should answer fails here
    // instead of skipping the comparison below.
    QCOMPARE(read.has_value(), fast);
    if (!read)
        return;
    const PageResult general = SpendPage::parsePage(body);
    const auto *expected = std::get_if<SpendLogPage>(&general);
    // Null if the general reader reported an error, so a page that the fast reader accepts and the
    // general one refuses fails here.
    QVERIFY(expected);
    QCOMPARE(read->totalPages, expected->totalPages);
    QCOMPARE(read->total, expected->total);
    QCOMPARE(read->totalCapped, expected->totalCapped);
    QCOMPARE(read->uncredited, expected->uncredited);
    QCOMPARE(read->rows, expected->rows);
    // The rows were found equal above, so the index is good for both lists. Their signs are
    // compared apart because -0.0 == 0.0.
    for (qsizetype i = 0; i < read->rows.size(); ++i) {
        const Req &a = read->rows[i].req;
        const Req &b = expected->rows[i].req;
        for (const auto &[x, y] : {std::pair{a.spend, b.spend},
                                   {a.prompt, b.prompt},
                                   {a.completion, b.completion},
                                   {a.cached, b.cached}})
            QCOMPARE(std::signbit(x), std::signbit(y));
    }
}

void FastSpendPageTest::readsPagesOfEveryRelease_data()
{
    QTest::addColumn<SimOptions::Release>("release");
    QTest::addColumn<bool>("metadataAsText");
    QTest::addColumn<bool>("fast");
    QTest::newRow("current: tags as text") << SimOptions::Release::current << false << true;
    QTest::newRow("mid-2025: tags as a list") << SimOptions::Release::mid2025 << false << true;
    QTest::newRow("metadata as text") << SimOptions::Release::current << true << true;
}

// Pages as the simulated proxy writes them, with every kind of row it makes.
void FastSpendPageTest::readsPagesOfEveryRelease()
{
    QFETCH(SimOptions::Release, release);
    QFETCH(bool, metadataAsText);
    QFETCH(bool, fast);
    const QStringList agents{u"claude-cli/2.4.1 (external, cli)"_qs, u"curl"_qs, QString(),
                             u"OpenAI/Python 1.109.1"_qs};
    const CachedIn places[] = {CachedIn::promptDetails, CachedIn::usageObject, CachedIn::additionalUsage};
    QList<QByteArray> rows;
    // The fields vary with different divisors (3, 4, 5, 6, 7, 11), so their odd values meet in
    // many combinations: row 0 has no alias and no model group, and is failed and in a session,
    // while row 11 is failed but has all the rest.
    for (int i = 0; i < 60; ++i) {
        SimRequest request;
        request.requestId = u"chatcmpl-"_qs + QString::number(i);
        request.start = 1'765'000'000.0 + i * 0.137;
        request.end = request.start + 2 + i % 5;
        request.completionStart = i % 2 ? request.start + 0.6 : request.end;
        // Counts that grow with i differ from row to row, so rows swapped or mixed up would show.
        request.prompt = 1000 + i;
        request.completion = 200 + i;
        request.cached = i % 4 * 100;
        request.spend = 0.0042 + i * 1e-6;
        request.model = i % 3 ? u"claude-sonnet-4-5"_qs : u"gpt-5"_qs;
        request.modelGroup = i % 7 ? request.model : QString();
        request.keyAlias = i % 5 ? u"team-"_qs + QString::number(i % 3) : QString();
        request.userAgent = agents.at(i % agents.size());
        request.failed = i % 11 == 0;
        request.cachedIn = places[i % 3];
        request.sessionId = i % 6 ? QString() : u"session-1"_qs;
        // Passed on just for rows with a session id, every sixth one; the others get a null
        // pointer.
        SessionTotals session{3, 0.01, 3000, 600};
        rows.append(QJsonDocument(spendLogRow(request, RowStyle{release, 0, metadataAsText},
                                              request.sessionId.isEmpty() ? nullptr : &session))
                        .toJson(QJsonDocument::Compact));
    }
    const QByteArray body = page(rows, R"(,"total":60,"page":1,"page_size":100,"total_pages":1)");
    const std::optional<SpendLogPage> read = FastSpendPage::read(body);
    QCOMPARE(read.has_value(), fast);
    if (!read)
        return;
    const PageResult general = SpendPage::parsePage(body);
    const auto *expected = std::get_if<SpendLogPage>(&general);
    QVERIFY(expected);
    QCOMPARE(read->rows, expected->rows);
    QCOMPARE(read->uncredited, expected->uncredited);
    // Each of the 60 rows must end up in one list or the other; none may be dropped unnoticed.
    QCOMPARE(read->rows.size() + read->uncredited.size(), qsizetype(60));
    // The agents' tags were read: rows of an agent are labelled with it.
    const auto labelled = std::count_if(read->rows.begin(), read->rows.end(),
                                        [](const SpendRow &row) { return row.req.source.contains(u" · "); });
    // Equality alone would also hold if both readers overlooked the tags.
    QVERIFY(labelled > 0);
}

// Each spelling is a complete JSON value, quotes included where it is a text, as it is put
// straight after `"other":`.
void FastSpendPageTest::rareSpellingsAnywhereInThePage_data()
{
    QTest::addColumn<QByteArray>("spelling");
    QTest::addColumn<bool>("fast");
    QTest::newRow("a number Qt refuses") << QByteArray("1e-400") << false;
    QTest::newRow("the same, upper case") << QByteArray("7E-0400") << false;
    QTest::newRow("a byte order mark as a whole text") << QByteArray("\"\xEF\xBB\xBF\"") << false;
    // 330 zeros make 1e-331, below the smallest double; the 250 zeros further down make 1e-251,
    // which a double holds.
    QTest::newRow("a long zero Qt refuses") << "0." + QByteArray(330, '0') + '1' << false;
    QTest::newRow("a small number Qt reads") << QByteArray("1e-40") << true;
    QTest::newRow("a long zero Qt reads") << "0." + QByteArray(250, '0') + '1' << true;
    QTest::newRow("a hex text") << QByteArray(R"("8e-400a")") << true;
}

// The page's text is searched for them in blocks: wherever they fall, in a
// row or in the last bytes, the fast reader notices them, whether it reads
// the body in place or copies it first (a body without room after it).
void FastSpendPageTest::rareSpellingsAnywhereInThePage()
{
    QFETCH(QByteArray, spelling);
    QFETCH(bool, fast);
    // Each step moves the spelling on by one byte, so 70 steps bring it to every position within a
    // block of up to 70 bytes.
    for (int pad = 0; pad < 70; ++pad) {
        const QByteArray filler(pad, 'x');
        for (const QByteArray &text :
             {page({row("a", ",\"pad\":\"" + filler + "\",\"other\":" + spelling), row("b")}),
              page({row("a")}, ",\"total_pages\":3,\"pad\":\"" + filler + "\",\"other\":" + spelling)}) {
            // Squeezed, the buffer has no spare capacity; the other copy keeps at least 100 bytes
            // free. Copying them into the loop's list shares the buffers, so the difference
            // survives.
            QByteArray exact = text;
            exact.squeeze();
            QByteArray roomy = text;
            roomy.reserve(text.size() + 100);
            for (const QByteArray &body : {exact, roomy}) {
                const std::optional<SpendLogPage> read = FastSpendPage::read(body);
                QVERIFY2(read.has_value() == fast, body.right(120).constData());
                if (read)
                    QCOMPARE(read->rows, std::get<SpendLogPage>(SpendPage::parsePage(body)).rows);
            }
        }
    }
}

QTEST_GUILESS_MAIN(FastSpendPageTest)
#include "tst_fastspendpage.moc"
