// SPDX-License-Identifier: MIT
// The /metrics text: every family well formed and typed, the figures of the
// statistics document, and label values that survive any name the proxy reports.

#include "dashboard/dashboardmetrics.h"
#include "dashboard/dashboardstats.h"
#include "history/daykey.h"
#include "support/exposition.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Turns one set of MetricsInputs into the metrics text, parses that text back with Exposition and
// looks up samples by name and labels. busyInputs() gives the common starting point, and tests
// that need another state overwrite only the fields they are about. One test builds the JSON
// statistics from the same inputs and compares the two outputs, so a figure cannot change in one
// alone. The parse error is checked before samples are read, and this fixed time keeps ages and
// day keys independent of when the tests run.
constexpr Instant now = 1'800'000'000;

// A busy minute: 30 s window, 900 tokens of which 300 output, $0.06.
MetricsInputs busyInputs()
{
    MetricsInputs in;
    in.live.window.now = now;
    // The window's end and logAge describe the same two seconds, so keep them in step.
    in.live.window.end = now - 2;
    in.live.window.span = 30;
    in.live.window.logAge = 2;
    in.live.window.hasRecentLogs = true;
    // Over the span of 30 s these totals give 30 tokens and 10 output tokens per second, the rates
    // expected below.
    in.live.totals.all.tokens = 900;
    in.live.totals.all.completion = 300;
    in.live.totals.all.spend = 0.06;
    in.live.five.tokens = 3000;
    in.lastSuccess = now - 3;
    in.polls = 42;
    in.pollFailures = 5;
    in.todayTokens = 123456;
    in.todaySpend = 7.25;
    in.todayRequests = 321;
    // The sources add up to the day's figures, 100000 + 23456 = 123456 tokens and 6 + 1.25 = 7.25
    // dollars, and so do the models.
    in.todaySources = {{u"claude-code"_s, 100000, 6}, {u"cursor"_s, 23456, 1.25}};
    in.todayModels = {{u"anthropic/claude-opus-4"_s, 100000, 7}, {u"gpt-4o-mini"_s, 23456, 0.25}};
    in.process.residentMemoryBytes = 41e6;
    in.process.cpuSeconds = 12.5;
    in.process.openFds = 23;
    in.process.startTimeSeconds = now - 3600;
    return in;
}

using Labels = QMap<QByteArray, QString>;

} // namespace

// The alias is needed here: written out, the comma in QMap<QByteArray, QString> would split the
// macro's argument in two.
Q_DECLARE_METATYPE(Labels)

class DashboardMetricsTest : public QObject
{
    Q_OBJECT

private slots:
    void reportsEachFigure_data();
    void reportsEachFigure();
    void proxyStateFollowsTheLastGoodPoll_data();
    void proxyStateFollowsTheLastGoodPoll();
    void agreesWithTheStatisticsDocument();
    void hostileLabelsReadBack_data();
    void hostileLabelsReadBack();
    void aControlCharacterKeepsNamesApart();
    void unreadableProcessFiguresLeaveNoSample();
};

void DashboardMetricsTest::reportsEachFigure_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<Labels>("labels");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<double>("expected");
    const auto row = [](const char *name, const Labels &labels, const char *type, double expected) {
        // The label value becomes part of the row's name, as in "velvora_today_source_tokens
        // cursor", so that a failure tells which series was meant.
        const QByteArray label = labels.isEmpty() ? QByteArray() : QByteArray(" " + labels.first().toUtf8());
        QTest::newRow(QByteArray(QByteArray(name) + label).constData())
            << QByteArray(name) << labels << QByteArray(type) << expected;
    };
    row("velvora_output_tokens_per_second", {}, "gauge", 10);
    row("velvora_tokens_per_second", {}, "gauge", 30);
    // $0.06 in 30 s is $0.002 a second, or $7.20 an hour.
    row("velvora_spend_dollars_per_hour", {}, "gauge", 0.06 / 30 * 3600);
    row("velvora_today_tokens", {}, "gauge", 123456);
    row("velvora_today_spend_dollars", {}, "gauge", 7.25);
    row("velvora_today_requests", {}, "gauge", 321);
    row("velvora_today_source_tokens", {{"source", u"cursor"_s}}, "gauge", 23456);
    row("velvora_today_source_spend_dollars", {{"source", u"claude-code"_s}}, "gauge", 6);
    row("velvora_today_model_tokens", {{"model", u"anthropic/claude-opus-4"_s}}, "gauge", 100000);
    row("velvora_today_model_spend_dollars", {{"model", u"gpt-4o-mini"_s}}, "gauge", 0.25);
    row("velvora_proxy_up", {}, "gauge", 1);
    row("velvora_last_successful_poll_age_seconds", {}, "gauge", 3);
    row("velvora_polls_total", {}, "counter", 42);
    row("velvora_poll_failures_total", {}, "counter", 5);
    row("process_resident_memory_bytes", {}, "gauge", 41e6);
    row("process_cpu_seconds_total", {}, "counter", 12.5);
    row("process_open_fds", {}, "gauge", 23);
    row("process_start_time_seconds", {}, "gauge", now - 3600);
}

void DashboardMetricsTest::reportsEachFigure()
{
    QFETCH(QByteArray, name);
    QFETCH(Labels, labels);
    QFETCH(QByteArray, type);
    QFETCH(double, expected);
    const Exposition::Parsed parsed = Exposition::parse(dashboardMetricsText(busyInputs()));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    // An unknown name yields an empty value here, so a family without a type line fails the
    // comparison.
    QCOMPARE(parsed.types.value(name), type);
    QVERIFY(!parsed.helps.value(name).isEmpty());
    const std::optional<double> value = Exposition::value(parsed, name, labels);
    // The lookup gives an optional, which tells a missing sample from one whose value is 0.
    QVERIFY2(value, name.constData());
    QCOMPARE(*value, expected);
}

void DashboardMetricsTest::proxyStateFollowsTheLastGoodPoll_data()
{
    QTest::addColumn<std::optional<double>>("secondsAgo");
    QTest::addColumn<double>("up");
    QTest::newRow("never polled") << std::optional<double>() << 0.0;
    QTest::newRow("just now") << std::optional<double>(0) << 1.0;
    // Ten seconds is still inside the limit; 10.5 s is the first row past it.
    QTest::newRow("10 s ago, still current") << std::optional<double>(10) << 1.0;
    QTest::newRow("10.5 s ago, stale") << std::optional<double>(10.5) << 0.0;
    QTest::newRow("an hour ago") << std::optional<double>(3600) << 0.0;
}

void DashboardMetricsTest::proxyStateFollowsTheLastGoodPoll()
{
    QFETCH(std::optional<double>, secondsAgo);
    MetricsInputs in = busyInputs();
    // The inputs hold a point in time and the table an age, so the age is taken off now; no age
    // means there has been no good poll.
    in.lastSuccess = secondsAgo ? std::optional<Instant>(now - *secondsAgo) : std::nullopt;
    const Exposition::Parsed parsed = Exposition::parse(dashboardMetricsText(in));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    // The -1 stands for a missing sample. It matches neither 0 nor 1, so leaving the sample out
    // cannot pass as "down".
    QTEST(Exposition::value(parsed, "velvora_proxy_up").value_or(-1), "up");
    // Before the first good poll there is no age to tell, not an age of 0.
    QCOMPARE(Exposition::value(parsed, "velvora_last_successful_poll_age_seconds"), secondsAgo);
    // The family keeps its type line even when it has no sample.
    QCOMPARE(parsed.types.value("velvora_last_successful_poll_age_seconds"), QByteArray("gauge"));
}

void DashboardMetricsTest::agreesWithTheStatisticsDocument()
{
    const MetricsInputs in = busyInputs();
    const Exposition::Parsed metrics = Exposition::parse(dashboardMetricsText(in));
    QVERIFY2(metrics.error.isEmpty(), qPrintable(metrics.error));
    DayMap days;
    DayRec today;
    today.tokens = in.todayTokens;
    today.spend = in.todaySpend;
    today.requests = in.todayRequests;
    // The day's key comes from the same now that ends the range below, so this record is the one
    // day the range covers.
    days.insert(DayKey::dayKey(now), today);
    // The same source and model lists go into both outputs, so a difference can only come from how
    // each one works its figures out.
    const QJsonObject day = dashboardRangeStats(days, 1, now, in.todaySources, in.todayModels);
    const QJsonObject document =
        QJsonDocument::fromJson(dashboardStatsJSON(in.live, in.lastSuccess, u"ok"_s, {{u"1 Day"_s, day}}))
            .object();
    const QJsonObject live = document[u"live"_s].toObject();
    // An empty optional equals no number, so a missing sample fails too. A key missing from the
    // document reads as 0, which none of the figures compared here is.
    QCOMPARE(Exposition::value(metrics, "velvora_tokens_per_second"), live[u"tokPerSec"_s].toDouble());
    QCOMPARE(Exposition::value(metrics, "velvora_spend_dollars_per_hour"), live[u"perHour"_s].toDouble());
    const QJsonObject range = document[u"ranges"_s][u"1 Day"_s].toObject();
    QCOMPARE(Exposition::value(metrics, "velvora_today_tokens"), range[u"tokens"_s].toDouble());
    QCOMPARE(Exposition::value(metrics, "velvora_today_spend_dollars"), range[u"spend"_s].toDouble());
    QCOMPARE(Exposition::value(metrics, "velvora_today_requests"), range[u"requests"_s].toDouble());
    for (const QJsonValue app : range[u"apps"_s].toArray()) {
        // The name from the document is used as the label, so both outputs must also spell the
        // sources alike.
        const Labels labels{{"source", app[u"name"_s].toString()}};
        QCOMPARE(Exposition::value(metrics, "velvora_today_source_tokens", labels),
                 app[u"tokens"_s].toDouble());
        QCOMPARE(Exposition::value(metrics, "velvora_today_source_spend_dollars", labels),
                 app[u"spend"_s].toDouble());
    }
    for (const QJsonValue model : range[u"models"_s].toArray()) {
        const Labels labels{{"model", model[u"name"_s].toString()}};
        QCOMPARE(Exposition::value(metrics, "velvora_today_model_tokens", labels),
                 model[u"tokens"_s].toDouble());
        QCOMPARE(Exposition::value(metrics, "velvora_today_model_spend_dollars", labels),
                 model[u"spend"_s].toDouble());
    }
}

void DashboardMetricsTest::hostileLabelsReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("readBack"); // the label value a scraper reads
    // For names that need no escaping: what a scraper reads back is the name itself, which also
    // serves as the row's name.
    const auto same = [](const QString &name, const QByteArray &written) {
        QTest::newRow(qPrintable(name)) << name << written << name;
    };
    QTest::newRow("double quote") << u"say \"hi\""_s << QByteArray("say \\\"hi\\\"") << u"say \"hi\""_s;
    // In these rows the C++ escapes come on top of the format's own: the name has single
    // backslashes, and the written text has each of them doubled.
    QTest::newRow("backslash") << u"C:\\models\\x"_s << QByteArray("C:\\\\models\\\\x") << u"C:\\models\\x"_s;
    QTest::newRow("trailing backslash") << u"end\\"_s << QByteArray("end\\\\") << u"end\\"_s;
    QTest::newRow("newline") << u"two\nlines"_s << QByteArray("two\\nlines") << u"two\nlines"_s;
    // The name is a backslash, n, a backslash and a quote, with no line end in it. Each backslash
    // is doubled and the quote gets one of its own, so 4 characters become 7 and read back as the
    // same 4.
    QTest::newRow("escaped-looking text") << u"\\n\\\""_s << QByteArray("\\\\n\\\\\\\"") << u"\\n\\\""_s;
    // Unescaped, the quote and brace would close the label and the line end would start a second
    // sample of the name's own making.
    QTest::newRow("label syntax") << u"a\"} 1\nfake_metric{x=\""_s
                                  << QByteArray("a\\\"} 1\\nfake_metric{x=\\\"")
                                  << u"a\"} 1\nfake_metric{x=\""_s;
    same(u"{a=b,c}"_s, "{a=b,c}");
    same(u"modèle·⚡"_s, u"modèle·⚡"_s.toUtf8());
    // Control characters a terminal would obey: each becomes its visible picture.
    QTest::newRow("ESC, a colour sequence") << u"red\x1b[31mx"_s << u"red␛[31mx"_s.toUtf8() << u"red␛[31mx"_s;
    QTest::newRow("BEL") << u"ding\x07"_s << u"ding␇"_s.toUtf8() << u"ding␇"_s;
    // The _s literal knows its length, so the text goes on past the NUL; a plain C string would
    // end there.
    QTest::newRow("NUL") << QString(u"nul\0x"_s) << u"nul␀x"_s.toUtf8() << u"nul␀x"_s;
    QTest::newRow("CR, overwriting the line")
        << u"fake 1\rreal"_s << u"fake 1␍real"_s.toUtf8() << u"fake 1␍real"_s;
    QTest::newRow("tab and backspace") << u"a\tb\x08"_s << u"a␉b␈"_s.toUtf8() << u"a␉b␈"_s;
    QTest::newRow("DEL") << u"del\x7f"_s << u"del␡"_s.toUtf8() << u"del␡"_s;
    QTest::newRow("C1 control sequence introducer")
        << u"csi\u009b31m"_s << u"csi\uFFFD31m"_s.toUtf8() << u"csi\uFFFD31m"_s;
    QTest::newRow("bidirectional override") << u"a\u202Eb"_s << u"a\uFFFDb"_s.toUtf8() << u"a\uFFFDb"_s;
    QTest::newRow("ESC and a quote together") << u"\x1b\"\\"_s << u"␛\\\"\\\\"_s.toUtf8() << u"␛\"\\"_s;
}

void DashboardMetricsTest::hostileLabelsReadBack()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, written);
    QFETCH(QString, readBack);
    // The escaping is checked by itself first, then through the whole text and the parser, which
    // has to undo it.
    QCOMPARE(escapedLabelValue(name), written);
    MetricsInputs in = busyInputs();
    in.todaySources = {{name, 11, 0.5}, {u"plain"_s, 1, 0}};
    in.todayModels = {{name, 12, 0.75}};
    // The raw text is kept because the checks below look at its bytes, which parsing would hide.
    const QByteArray text = dashboardMetricsText(in);
    const Exposition::Parsed parsed = Exposition::parse(text);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(Exposition::value(parsed, "velvora_today_source_tokens", {{"source", readBack}}), 11.0);
    QCOMPARE(Exposition::value(parsed, "velvora_today_model_spend_dollars", {{"model", readBack}}), 0.75);
    // Nothing the name holds may make a sample of its own.
    QVERIFY(!text.contains("\nfake_metric"));
    // Nor reach a terminal raw: no control character but the line ends, none of C1 either.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes of UTF-8 letters are negative and would wrongly fail the
        // test for 0x20 and above.
        const auto byte = static_cast<unsigned char>(text.at(i));
        QVERIFY2((byte >= 0x20 && byte != 0x7f) || byte == '\n',
                 qPrintable(u"byte %1 at %2"_s.arg(byte).arg(i)));
        // UTF-8 writes U+0080 to U+009F as C2 followed by 80 to 9F. Only that pair is refused: "·"
        // is C2 B7 and passes, and the picture for ESC, E2 90 9B, may end in 9B because no C2
        // comes before it.
        if (byte == 0xc2 && i + 1 < text.size())
            QVERIFY2(static_cast<unsigned char>(text.at(i + 1)) > 0x9f, "a C1 control");
    }
}

void DashboardMetricsTest::aControlCharacterKeepsNamesApart()
{
    // Dropped, "model\x1b" would become "model" and make the same series twice.
    MetricsInputs in = busyInputs();
    // The two names differ only in the ESC, and their counts differ so that the lookups below can
    // tell which series they found.
    in.todayModels = {{u"model"_s, 1, 0.5}, {u"model\x1b"_s, 2, 0.25}};
    const Exposition::Parsed parsed = Exposition::parse(dashboardMetricsText(in));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QCOMPARE(Exposition::value(parsed, "velvora_today_model_tokens", {{"model", u"model"_s}}), 1.0);
    QCOMPARE(Exposition::value(parsed, "velvora_today_model_tokens", {{"model", u"model␛"_s}}), 2.0);
}

void DashboardMetricsTest::unreadableProcessFiguresLeaveNoSample()
{
    MetricsInputs in = busyInputs();
    // Resets the process figures to their defaults, the state in which none of them has been read.
    in.process = {};
    const Exposition::Parsed parsed = Exposition::parse(dashboardMetricsText(in));
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    for (const char *name : {"process_resident_memory_bytes", "process_cpu_seconds_total", "process_open_fds",
                             "process_start_time_seconds"}) {
        // No sample may appear at all: a 0 would claim a measured value. The type line stays, so
        // the family is still announced.
        QVERIFY2(!Exposition::value(parsed, name), name);
        QVERIFY(parsed.types.contains(name));
    }
}

QTEST_GUILESS_MAIN(DashboardMetricsTest)
#include "tst_dashboardmetrics.moc"
