// SPDX-License-Identifier: MIT
#include "app/oncereport.h"
#include "core/format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QRegularExpression>
#include <QTest>

namespace {

// Builds sums over a period, not rates: the report divides them by the period's seconds. Fields
// not passed here, such as rowCount, keep their defaults.
Totals totals(double tokens, double completion, double spend, double fresh = 0)
{
    Totals t;
    t.tokens = tokens;
    t.completion = completion;
    t.spend = spend;
    t.fresh = fresh;
    return t;
}

// The shared input of most tests here. Each call returns a fresh value, so a test can change its
// own copy, but a changed number here also changes the expected texts in several tests.
OnceReportInputs busyMinute()
{
    OnceReportInputs in;
    in.requestsTracked = 42;
    // Over 60 seconds this gives 1200 / 60 = 20.0 tok/s out, 3000 / 60 = 50.0 uncached, 6000 / 60
    // = 100.0 in all and 0.6 / 60 = 0.01 $/s.
    in.minute = totals(6000, 1200, 0.6, 3000);
    // The two sources add up to the minute: 5000 + 1000 tokens, 900 + 300 completion and 0.5 + 0.1
    // spend.
    in.minuteSources = {{QStringLiteral("claude-cli"), totals(5000, 900, 0.5)},
                        {QStringLiteral("cursor"), totals(1000, 300, 0.1)}};
    in.minuteModels = {{QStringLiteral("claude-sonnet-4-5"), totals(6000, 1200, 0.6)}};
    // Divided by 300 seconds: 3000 / 300 = 10.0 tok/s out and 1.5 / 300 = 0.005 $/s.
    in.five = totals(20000, 3000, 1.5);
    in.windowEnd = 1765000000.5;
    in.span = 60;
    // Not a whole number on purpose of the check: the text shows "2s", so the lag is cut down,
    // where rounding would give 3.
    in.logAge = 2.9;
    in.hasRecentLogs = true;
    // A copy, so setting rowCount on it leaves in.minute as it was. With a span of 60 the live
    // output equals the minute's 20.0 tok/s.
    in.windowAll = in.minute;
    in.windowAll.rowCount = 7;
    in.menuTitle = QStringLiteral("⚡︎ 20 tok/s out · $36.00/hr");
    in.historyDays = 12;
    in.historyTokens = 1'234'567;
    in.historySpend = 12.345;
    in.spanName = QStringLiteral("1 Week");
    in.bars = QStringLiteral("▁▂▃▄▅▆█");
    in.caption = QStringLiteral("min 1.0k · avg 2.0k · max 3.0k");
    in.summary = QStringLiteral("Dec 1 → Dec 7");
    in.peak = QStringLiteral("peak Dec 7");
    // The spends cover both money formats: 9 prints as $9.00, while the small 0.004 gets four
    // decimals, $0.0040.
    in.sourceLines = {{QStringLiteral("claude-cli"), 900000, 9}, {QStringLiteral("other"), 1000, 0.004}};
    ReportDay day;
    day.tokens = 1500;
    day.spend = 0.25;
    // Printed as "3 reqs": the fraction is dropped, not rounded.
    day.requests = 3.7;
    // Listed smallest first, while the report prints the larger source first, so the order seen in
    // the output cannot come from the input.
    day.sources = {{QStringLiteral("cursor"), 100, 0.01}, {QStringLiteral("claude-cli"), 1400, 0.24}};
    // "cheap" has more tokens and "dear" more spend. The report puts "dear" first, which shows
    // that the day's models are ranked by spend.
    day.models = {{QStringLiteral("cheap"), 1000, 0.05}, {QStringLiteral("dear"), 500, 0.2}};
    in.today = day;
    return in;
}

} // namespace

// Makes BudgetStatus known to Qt's metatype system, through which the test table stores its
// QList<BudgetStatus> cells. The macro has to stand outside any namespace or class.
Q_DECLARE_METATYPE(BudgetStatus)

class OnceReportTest : public QObject
{
    Q_OBJECT

private slots:
    void busyMinuteReadsInOrder();
    void quietMinuteAndEmptyHistory();
    void listsAreCut();
    void todayAllZeroEndsAfterSources();
    void budgetsLineComesLast_data();
    void budgetsLineComesLast();
    void coverageLineOnlyWithANote_data();
    void coverageLineOnlyWithANote();
    void jsonCarriesTheTextsFigures_data();
    void jsonCarriesTheTextsFigures();
    void jsonOfAQuietMinuteAndEmptyHistory();
    void jsonBudgets();
};

void OnceReportTest::busyMinuteReadsInOrder()
{
    // The whole report, compared line by line, so a line that is added, dropped or moved fails the
    // test. Rates print in full precision and whole ones keep ".0": 5000 / 60 is 83.33333333333333
    // and 6000 / 60 is 100.0.
    const QStringList expected = {
        QStringLiteral("requests tracked: 42  error: none"),
        QStringLiteral("output (last 60s): 20.0 tok/s out  uncached: 50.0  all: 100.0"),
        QStringLiteral("  claude-cli: 15.0 tok/s out (all 83.33333333333333)"),
        QStringLiteral("  cursor: 5.0 tok/s out (all 16.666666666666668)"),
        QStringLiteral("  model claude-sonnet-4-5: 20.0 tok/s out (all 100.0)"),
        QStringLiteral("models (last 60s): 1 distinct · top 20.0 tok/s out"),
        QStringLiteral("5 min: 10.0 tok/s out avg"),
        QStringLiteral("burn headline (uncached in + out): 50.0 tok/s uncached"),
        QStringLiteral("spend (last 60s): 0.01 $/s  5-min: 0.005 $/s"),
        QStringLiteral("log lag: 2s"),
        QStringLiteral("live window: end 1765000000.5 span 60.0s"),
        QStringLiteral("live output: 20.0 tok/s out"),
        QStringLiteral("live rows: 7"),
        QStringLiteral("menu bar: ⚡︎ 20 tok/s out · $36.00/hr"),
        QStringLiteral("history: 12 days tracked · all time 1.2M tok · $12.35"),
        QStringLiteral("  [1 Week] ▁▂▃▄▅▆█"),
        QStringLiteral("  min 1.0k · avg 2.0k · max 3.0k"),
        QStringLiteral("  Dec 1 → Dec 7 | peak Dec 7"),
        QStringLiteral("by source (1 Week):"),
        QStringLiteral("  claude-cli: 900.0k tok · $9.00"),
        QStringLiteral("  other: 1.0k tok · $0.0040"),
        QStringLiteral("day: 1.5k tok · $0.25 · 3 reqs"),
        QStringLiteral("  day source claude-cli: 1.4k tok · $0.24"),
        QStringLiteral("  day source cursor: 100 tok · $0.01"),
        QStringLiteral("  day model dear: 500 tok · $0.20"),
        QStringLiteral("  day model cheap: 1.0k tok · $0.05"),
    };
    QCOMPARE(onceReportLines(busyMinute()), expected);
}

void OnceReportTest::quietMinuteAndEmptyHistory()
{
    // Default inputs hold no logs, no title and no record for today. The log lag, live output,
    // source and day lines then vanish, while the live window and the menu bar keep a line that
    // says so, and the rates print 0.0 instead of failing on empty lists.
    OnceReportInputs in;
    in.lastError = QStringLiteral("No API key");
    const QStringList expected = {
        QStringLiteral("requests tracked: 0  error: No API key"),
        QStringLiteral("output (last 60s): 0.0 tok/s out  uncached: 0.0  all: 0.0"),
        QStringLiteral("models (last 60s): 0 distinct · top 0.0 tok/s out"),
        QStringLiteral("5 min: 0.0 tok/s out avg"),
        QStringLiteral("burn headline (uncached in + out): 0.0 tok/s uncached"),
        QStringLiteral("spend (last 60s): 0.0 $/s  5-min: 0.0 $/s"),
        QStringLiteral("live window: no recent logs"),
        QStringLiteral("menu bar: (unavailable)"),
        QStringLiteral("history: 0 days tracked · all time 0 tok · $0.00"),
    };
    QCOMPARE(onceReportLines(in), expected);
}

void OnceReportTest::listsAreCut()
{
    OnceReportInputs in = busyMinute();
    in.minuteModels.clear();
    // Model m7 gets 420 completion tokens, so 420 / 60 = 7.0 tok/s out, and 700 / 60 = 11.67 in
    // all. The five largest, m3 to m7, stay and m1 and m2 are cut.
    for (int i = 1; i <= 7; ++i)
        in.minuteModels.insert(QStringLiteral("m%1").arg(i), totals(100 * i, 60 * i, 0));
    // Without this the span's own source lines would be printed and the fallback to the minute's
    // sources would not be reached.
    in.sourceLines.clear();
    // These join the two sources already there, six in all. They have far less completion and
    // spend than those two, so s4, s3 and s2 can lead only if tokens decide the rank.
    for (int i = 1; i <= 4; ++i)
        in.minuteSources.insert(QStringLiteral("s%1").arg(i), totals(10000 * i, 1, 0));
    const QStringList lines = onceReportLines(in);

    // The two leading spaces matter: "  day model" has a single space before "model" and is not
    // counted.
    QCOMPARE(lines.filter(QStringLiteral("  model ")).size(), 5);
    QVERIFY(lines.contains(QStringLiteral("  model m7: 7.0 tok/s out (all 11.666666666666666)")));
    QVERIFY(!lines.contains(QStringLiteral("  model m2: 2.0 tok/s out (all 3.3333333333333335)")));
    // The count and the top rate cover all seven models, not just the five that are listed.
    QVERIFY(lines.contains(QStringLiteral("models (last 60s): 7 distinct · top 7.0 tok/s out")));
    // Without source lines for the span, the minute's three biggest sources stand in.
    const qsizetype header = lines.indexOf(QStringLiteral("by source (last 60s):"));
    // indexOf() gives -1 when the header is missing; the check stops the test before mid() would
    // read from the wrong place.
    QVERIFY(header > 0);
    // The fourth line must already be the day line, which proves that the list ends after three
    // sources.
    QCOMPARE(lines.mid(header + 1, 4), QStringList({QStringLiteral("  s4: 40.0k tok · $0.00"),
                                                    QStringLiteral("  s3: 30.0k tok · $0.00"),
                                                    QStringLiteral("  s2: 20.0k tok · $0.00"),
                                                    QStringLiteral("day: 1.5k tok · $0.25 · 3 reqs")}));
}

void OnceReportTest::todayAllZeroEndsAfterSources()
{
    OnceReportInputs in = busyMinute();
    // A record that is present but all zero, unlike the absent one in
    // quietMinuteAndEmptyHistory(); it too must print no day lines.
    in.today = ReportDay{};
    const QStringList lines = onceReportLines(in);
    QCOMPARE(lines.last(), QStringLiteral("  other: 1.0k tok · $0.0040"));
    // The pattern covers the day's total as well as its source and model lines; the history line,
    // which also contains "days", does not match because of the anchor.
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^(day:|  day )"))).isEmpty());
}

void OnceReportTest::budgetsLineComesLast_data()
{
    QTest::addColumn<QList<BudgetStatus>>("budgets");
    QTest::addColumn<bool>("todayKnown");
    QTest::addColumn<QString>("line"); // empty: no budgets line
    // The values are period, budget, spent, projected and level. In the text, spent gets two
    // decimals and the other two amounts none: 41.2 becomes $41.20 and 58.4 becomes $58. The level
    // does not appear there; jsonBudgets() checks it.
    const BudgetStatus day{BudgetPeriod::day, 60, 41.2, 58.4, BudgetLevel::critical};
    const BudgetStatus month{BudgetPeriod::month, 1000, 310, 905, BudgetLevel::warning};
    QTest::newRow("no budget set") << QList<BudgetStatus>{} << true << QString();
    QTest::newRow("a daily budget") << QList<BudgetStatus>{day} << true
                                    << u"budgets: today $41.20 of $60 · projected $58"_qs;
    QTest::newRow("a monthly budget")
        << QList<BudgetStatus>{month} << true << u"budgets: this month $310.00 of $1000 · projected $905"_qs;
    const QString both =
        u"budgets: today $41.20 of $60 · projected $58 | this month $310.00 of $1000 · projected $905"_qs;
    QTest::newRow("both, the day first") << QList<BudgetStatus>{day, month} << true << both;
    // The expected text is the same as with a record, so the spent amount must come from the
    // budget status and not from in.today.
    QTest::newRow("both, with no record for today") << QList<BudgetStatus>{day, month} << false << both;
}

void OnceReportTest::budgetsLineComesLast()
{
    QFETCH(QList<BudgetStatus>, budgets);
    QFETCH(bool, todayKnown);
    QFETCH(QString, line);
    OnceReportInputs in = busyMinute();
    if (!todayKnown)
        in.today.reset();
    // Taken after today is settled but before the budgets are set, so the budgets are the one
    // difference between the two reports.
    const QStringList without = onceReportLines(in);
    in.budgets = budgets;
    const QStringList lines = onceReportLines(in);
    // Every other line keeps its text and its place.
    QCOMPARE(lines.mid(0, without.size()), without);
    if (line.isEmpty()) {
        QCOMPARE(lines, without);
        return;
    }
    // Together with the prefix check above, one extra line at the end means that exactly the
    // budgets line was appended.
    QCOMPARE(lines.size(), without.size() + 1);
    QCOMPARE(lines.last(), line);
}

void OnceReportTest::coverageLineOnlyWithANote_data()
{
    QTest::addColumn<std::optional<QString>>("note");
    QTest::addColumn<bool>("withBudget");
    QTest::addColumn<QStringList>("added"); // the lines after those of the report without either
    const QString note = u"Live figures include the teams this key can read"_qs;
    const QString budget = u"budgets: today $41.20 of $60 · projected $58"_qs;
    QTest::newRow("no note") << std::optional<QString>() << false << QStringList();
    QTest::newRow("no note, a budget") << std::optional<QString>() << true << QStringList{budget};
    QTest::newRow("a note") << std::optional(note) << false << QStringList{u"coverage: "_qs + note};
    // Coverage follows the budgets. The budgets line is the last one in budgetsLineComesLast()
    // because no note is set there.
    QTest::newRow("a note after the budgets")
        << std::optional(note) << true << QStringList{budget, u"coverage: "_qs + note};
}

void OnceReportTest::coverageLineOnlyWithANote()
{
    QFETCH(std::optional<QString>, note);
    QFETCH(bool, withBudget);
    QFETCH(QStringList, added);
    OnceReportInputs in = busyMinute();
    // The baseline has to be built before the budget and the note go in, since the test expects it
    // unchanged with the added lines behind it.
    const QStringList plain = onceReportLines(in);
    if (withBudget)
        in.budgets = {{BudgetPeriod::day, 60, 41.2, 58.4, BudgetLevel::critical}};
    in.coverage = note;
    // Every other line keeps its text and its place.
    QCOMPARE(onceReportLines(in), plain + added);
    const QJsonValue member = QJsonDocument::fromJson(onceReportJson(in)).object()[u"coverage"_qs];
    // Without a note the member must be there as null: isNull() is false for a key that is
    // missing. toString() then gives an empty string, which matches value_or().
    QCOMPARE(member.isNull(), !note);
    QCOMPARE(member.toString(), note.value_or(QString()));
}

// A member of the JSON document by a path such as "today/models/0/spend".
QJsonValue member(const QJsonObject &document, const QString &path)
{
    QJsonValue at = document;
    // A step that parses as a number is used as an array index, any other as an object key, so a
    // key made of digits cannot be reached. For "today/models/0/spend" in busyMinute() the walk
    // ends at 0.2, the spend of "dear". A wrong step gives an undefined value, not a crash, and
    // the later steps keep it undefined.
    for (const QString &step : path.split(u'/')) {
        bool isIndex = false;
        const int index = step.toInt(&isIndex);
        at = isIndex ? at.toArray().at(index) : at.toObject().value(step);
    }
    return at;
}

void OnceReportTest::jsonCarriesTheTextsFigures_data()
{
    QTest::addColumn<QString>("linePattern"); // one capture: the figure as the text prints it
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("format"); // how the text prints the JSON value
    // Keeps the order of the cells equal to the order of the columns: pattern, path, format.
    const auto row = [](const char *name, const QString &pattern, const QString &path,
                        const QString &format) { QTest::newRow(name) << pattern << path << format; };
    row("requests tracked", u"^requests tracked: (\\d+)  "_qs, u"requestsTracked"_qs, u"integer"_qs);
    row("minute output", u"^output \\(last 60s\\): (\\S+) tok/s"_qs, u"lastMinute/outputTokPerSec"_qs,
        u"real"_qs);
    row("minute uncached", u"^output .* uncached: (\\S+)  all"_qs, u"lastMinute/uncachedTokPerSec"_qs,
        u"real"_qs);
    row("minute total", u"^output .* all: (\\S+)$"_qs, u"lastMinute/totalTokPerSec"_qs, u"real"_qs);
    // "tok/s" keeps this pattern off the history line of the same source, which has "tok ·" after
    // its figure; the "source line tokens" row relies on the reverse.
    row("first source", u"^  claude-cli: (\\S+) tok/s out"_qs, u"lastMinute/sources/0/outputTokPerSec"_qs,
        u"real"_qs);
    row("first source total", u"^  claude-cli: .* \\(all (\\S+)\\)$"_qs,
        u"lastMinute/sources/0/totalTokPerSec"_qs, u"real"_qs);
    row("second source", u"^  cursor: (\\S+) tok/s out"_qs, u"lastMinute/sources/1/outputTokPerSec"_qs,
        u"real"_qs);
    row("model", u"^  model claude-sonnet-4-5: (\\S+) tok/s"_qs, u"lastMinute/models/0/outputTokPerSec"_qs,
        u"real"_qs);
    row("distinct models", u"^models \\(last 60s\\): (\\d+) distinct"_qs, u"lastMinute/distinctModels"_qs,
        u"integer"_qs);
    row("top model", u"^models .* top (\\S+) tok/s out$"_qs, u"lastMinute/topModelOutputTokPerSec"_qs,
        u"real"_qs);
    row("five-minute output", u"^5 min: (\\S+) tok/s out avg$"_qs, u"fiveMinutes/outputTokPerSec"_qs,
        u"real"_qs);
    row("burn headline", u"^burn headline \\(uncached in \\+ out\\): (\\S+) tok/s uncached$"_qs,
        u"burnHeadlineTokPerSec"_qs, u"real"_qs);
    row("minute spend", u"^spend \\(last 60s\\): (\\S+) \\$/s"_qs, u"lastMinute/spendPerSec"_qs, u"real"_qs);
    row("five-minute spend", u"^spend .* 5-min: (\\S+) \\$/s$"_qs, u"fiveMinutes/spendPerSec"_qs, u"real"_qs);
    row("log lag", u"^log lag: (\\d+)s$"_qs, u"logLagSeconds"_qs, u"integer"_qs);
    row("window end", u"^live window: end (\\S+) span"_qs, u"liveWindow/end"_qs, u"real"_qs);
    row("window span", u"^live window: .* span (\\S+)s$"_qs, u"liveWindow/spanSeconds"_qs, u"real"_qs);
    row("live output", u"^live output: (\\S+) tok/s out$"_qs, u"liveWindow/outputTokPerSec"_qs, u"real"_qs);
    row("live rows", u"^live rows: (\\d+)$"_qs, u"liveWindow/rows"_qs, u"integer"_qs);
    row("menu bar", u"^menu bar: (.+)$"_qs, u"menuBar"_qs, u"text"_qs);
    row("history days", u"^history: (\\d+) days"_qs, u"history/days"_qs, u"integer"_qs);
    row("history tokens", u"^history: .* all time (\\S+) tok"_qs, u"history/tokens"_qs, u"big"_qs);
    // The dollar sign stands outside the capture, so the figure is compared as a bare number with
    // two decimals. The "money" rows capture the sign as well, because money() prints it.
    row("history spend", u"^history: .* tok · \\$(\\S+)$"_qs, u"history/spend"_qs, u"twoDecimals"_qs);
    row("source line tokens", u"^  claude-cli: (\\S+) tok · "_qs, u"history/sources/0/tokens"_qs, u"big"_qs);
    row("source line spend", u"^  other: .* tok · (\\S+)$"_qs, u"history/sources/1/spend"_qs, u"money"_qs);
    row("day tokens", u"^day: (\\S+) tok"_qs, u"today/tokens"_qs, u"big"_qs);
    row("day spend", u"^day: .* tok · \\$(\\S+) · "_qs, u"today/spend"_qs, u"twoDecimals"_qs);
    // The JSON number may keep its fraction: 3.7 is cut to 3 before it is compared with the text.
    row("day requests", u"^day: .* · (\\d+) reqs$"_qs, u"today/requests"_qs, u"truncated"_qs);
    row("day's first source", u"^  day source claude-cli: (\\S+) tok"_qs, u"today/sources/0/tokens"_qs,
        u"big"_qs);
    // Index 0 must be "dear", so the JSON list has to follow the same order by spend as the text.
    row("day's first model by spend", u"^  day model dear: .* tok · (\\S+)$"_qs, u"today/models/0/spend"_qs,
        u"money"_qs);
}

void OnceReportTest::jsonCarriesTheTextsFigures()
{
    QFETCH(QString, linePattern);
    QFETCH(QString, path);
    QFETCH(QString, format);
    // Text and JSON are made from the same inputs. The test formats the JSON number the way the
    // text does and compares the strings, so the JSON may be more precise: 1234567 there agrees
    // with "1.2M" in the text.
    const OnceReportInputs in = busyMinute();
    const QStringList lines = onceReportLines(in);
    const QJsonDocument document = QJsonDocument::fromJson(onceReportJson(in));
    QVERIFY(document.isObject());
    const QStringList matching = lines.filter(QRegularExpression(linePattern));
    // Exactly one line may match. With none, first() below would be called on an empty list; with
    // several, the figure could come from the wrong line.
    QCOMPARE(matching.size(), 1);
    const QString printed = QRegularExpression(linePattern).match(matching.first()).captured(1);
    const QJsonValue value = member(document.object(), path);
    QVERIFY2(format == u"text" ? value.isString() : value.isDouble(), qPrintable(path));
    const double number = value.toDouble();
    QString expected;
    if (format == u"real")
        expected = realText(number);
    else if (format == u"integer" || format == u"truncated")
        expected = QString::number(qint64(number));
    else if (format == u"big")
        expected = bigFmt(number);
    else if (format == u"money")
        expected = money(number);
    else if (format == u"twoDecimals")
        expected = Format::fixed(number, 2);
    else
        expected = value.toString();
    QCOMPARE(printed, expected);
}

void OnceReportTest::jsonOfAQuietMinuteAndEmptyHistory()
{
    OnceReportInputs in;
    in.menuTitle = QStringLiteral("idle");
    const QJsonObject document = QJsonDocument::fromJson(onceReportJson(in)).object();
    // Output that does not parse would give an empty object, so this failure is reported before
    // the single members are looked at.
    QVERIFY(!document.isEmpty());
    // Where the text leaves a line out, the member is null or empty, never missing.
    QVERIFY(document[u"error"_qs].isNull());
    // isNull() holds for a null that is present and not for an absent key, so these checks also
    // prove that the keys exist.
    QVERIFY(document[u"logLagSeconds"_qs].isNull());
    QVERIFY(document[u"liveWindow"_qs].isNull());
    QVERIFY(document[u"today"_qs].isNull());
    QCOMPARE(document[u"budgets"_qs].toArray().size(), 0);
    QVERIFY(document[u"coverage"_qs].isNull());
    QCOMPARE(member(document, u"lastMinute/distinctModels"_qs).toDouble(), 0.0);
    QCOMPARE(member(document, u"lastMinute/sources"_qs).toArray().size(), 0);
    QCOMPARE(member(document, u"history/days"_qs).toDouble(), 0.0);
    // An unavailable title is null in JSON, as the text says "(unavailable)".
    in.menuTitle.reset();
    // The error has to reach the JSON word for word, just as the null in the first half stood for
    // no error.
    in.lastError = QStringLiteral("HTTP 401: auth rejected");
    const QJsonObject failing = QJsonDocument::fromJson(onceReportJson(in)).object();
    QVERIFY(failing[u"menuBar"_qs].isNull());
    QCOMPARE(failing[u"error"_qs].toString(), u"HTTP 401: auth rejected"_qs);
}

void OnceReportTest::jsonBudgets()
{
    OnceReportInputs in = busyMinute();
    // The day stands before the month, and the array must keep that order, since the checks below
    // go by index.
    in.budgets = {{BudgetPeriod::day, 60, 41.2, 58.4, BudgetLevel::critical},
                  {BudgetPeriod::month, 1000, 310, 905, BudgetLevel::warning}};
    const QJsonArray budgets = QJsonDocument::fromJson(onceReportJson(in)).object()[u"budgets"_qs].toArray();
    QCOMPARE(budgets.size(), 2);
    QCOMPARE(budgets[0][u"period"_qs].toString(), u"day"_qs);
    QCOMPARE(budgets[0][u"spent"_qs].toDouble(), 41.2);
    QCOMPARE(budgets[0][u"projected"_qs].toDouble(), 58.4);
    // The level is written as a name, not as the number behind the enum, so readers of the JSON do
    // not depend on the order of its values.
    QCOMPARE(budgets[0][u"level"_qs].toString(), u"critical"_qs);
    QCOMPARE(budgets[1][u"period"_qs].toString(), u"month"_qs);
    QCOMPARE(budgets[1][u"budget"_qs].toDouble(), 1000.0);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(OnceReportTest)
#include "tst_oncereport.moc"
