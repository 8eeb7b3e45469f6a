// SPDX-License-Identifier: MIT
// A day's split by model and by source against the day's own figures: the
// daily report's split and the live credits, each counted once, and a note
// of what the split covers where it cannot cover the day.
#include "history/activitymerge.h"
#include "history/activityrules.h"
#include "history/breakdown.h"
#include "history/daykey.h"
#include "history/historycodec.h"
#include "history/rangeviews.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <numeric>

namespace {

// Feeds hand-made days through the breakdown code and checks the resulting split by model and by
// source. The table-driven tests set live and reported splits straight on a DayRec and call
// Breakdown. The later ones follow a split along its path: from JSON pages through ActivityMerge,
// from reports through ActivityRules into a DayMap, from a loaded record through
// DayRec::mergeLoaded, and out through RangeViews. An absent split (nullopt) is kept apart from a
// present one, because absence decides both what a merge may overwrite and whether a day counts as
// covered.
constexpr Instant today = 1'764'979'200; // 2025-12-06 00:00 UTC
// The two keys name the UTC day that starts at the instant above and the day before it. The scope
// tests add hours to that instant and expect the result under these keys, so the three must change
// together.
const QString todayKey = u"2025-12-06"_qs;
const QString yesterdayKey = u"2025-12-05"_qs;

using Models = QList<DayRec::ModelRec>;

// Gives the empty value its full optional type. QTest matches the type of each streamed value
// against its column, so a bare std::nullopt would not fit a column of std::optional<SourceMap>.
std::optional<SourceMap> none()
{
    return std::nullopt;
}

SourceTotals sumOf(const SourceMap &map)
{
    SourceTotals sum;
    for (const SourceTotals &entry : map) {
        sum.t += entry.t;
        sum.s += entry.s;
    }
    return sum;
}

// A daily activity entry as the proxy sends it: figures, and a split by
// model, model group and key where given (name -> {tokens, spend}).
QJsonObject entry(const QString &day, double tokens, double spend, const QJsonObject &breakdown)
{
    // The breakdown member is written even when the object is empty, so yesterday's entry in
    // pagesCarryTheReportsSplit has the member with nothing inside it.
    return QJsonObject{{u"date"_qs, day},
                       {u"metrics"_qs, QJsonObject{{u"total_tokens"_qs, tokens},
                                                   {u"completion_tokens"_qs, tokens / 10},
                                                   {u"spend"_qs, spend},
                                                   {u"api_requests"_qs, 3}}},
                       {u"breakdown"_qs, breakdown}};
}

// Builds one breakdown group. The alias has three states: Undefined writes no metadata at all, as
// for models; null writes metadata with a null alias; a string names the key.
QJsonObject split(const QList<std::tuple<QString, double, double, QJsonValue>> &entries)
{
    QJsonObject object;
    for (const auto &[name, tokens, spend, alias] : entries) {
        QJsonObject member{{u"metrics"_qs, QJsonObject{{u"total_tokens"_qs, tokens}, {u"spend"_qs, spend}}}};
        // A QJsonObject drops a member whose value is Undefined, so without this check a model
        // entry would still get a metadata object, holding only the team.
        if (!alias.isUndefined())
            member.insert(u"metadata"_qs,
                          QJsonObject{{u"key_alias"_qs, alias}, {u"team_id"_qs, QJsonValue()}});
        object.insert(name, member);
    }
    return object;
}

// Goes through JSON text, so the pages tests exercise the real parser and not just the merge.
ActivityPage parsed(const QJsonArray &results)
{
    const auto page = ActivityPage::parse(QJsonDocument(QJsonObject{{u"results"_qs, results}}).toJson());
    // QVERIFY returns without a value and so cannot be used in a function that returns one; qFatal
    // ends the run before the empty optional is dereferenced.
    if (!page)
        qFatal("page not parsed");
    return *page;
}

} // namespace

// The macro has to stand outside any namespace, hence after the unnamed one is closed. It lets
// test columns carry these types.
Q_DECLARE_METATYPE(Models)
Q_DECLARE_METATYPE(std::optional<SourceMap>)

class BreakdownTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest pairs a test with its rows by name: models() runs once for each row of models_data().
    // Renaming one without the other breaks the link.
    void models_data();
    void models();
    void sources_data();
    void sources();
    void covers();
    void scope_data();
    void scope();
    void rangeViewsCoverTheDay();
    void pagesCarryTheReportsSplit();
    void theReportsSplitReachesTheDay();
    void aLoadedFileJoinsTheDayInMemory();
};

void BreakdownTest::models_data()
{
    QTest::addColumn<Models>("live");
    QTest::addColumn<std::optional<SourceMap>>("report");
    QTest::addColumn<Models>("expected");

    // ModelRec is (name, spend, tokens); the report's entries (tokens, spend).
    QTest::newRow("report larger") << Models{{u"sonnet"_qs, 1, 10}}
                                   << std::optional(SourceMap{{u"sonnet"_qs, {30, 3}}})
                                   << Models{{u"sonnet"_qs, 3, 30}};
    QTest::newRow("live larger") << Models{{u"sonnet"_qs, 5, 50}}
                                 << std::optional(SourceMap{{u"sonnet"_qs, {30, 3}}})
                                 << Models{{u"sonnet"_qs, 5, 50}};
    // Spend 5 comes from the live row and tokens 30 from the report, so the choice is made per
    // figure and not per record.
    QTest::newRow("each figure the larger")
        << Models{{u"sonnet"_qs, 5, 10}} << std::optional(SourceMap{{u"sonnet"_qs, {30, 3}}})
        << Models{{u"sonnet"_qs, 5, 30}};
    // The live row stays first although its spend is 0. Only the models added from the report are
    // sorted among themselves, spend 3 before spend 1.
    QTest::newRow("model only in the report, after the live ones by spend")
        << Models{{u"local"_qs, 0, 7}}
        << std::optional(SourceMap{{u"haiku"_qs, {20, 1}}, {u"sonnet"_qs, {30, 3}}})
        << Models{{u"local"_qs, 0, 7}, {u"sonnet"_qs, 3, 30}, {u"haiku"_qs, 1, 20}};
    QTest::newRow("model only live") << Models{{u"nano"_qs, 0.5, 40}}
                                     << std::optional(SourceMap{{u"sonnet"_qs, {30, 3}}})
                                     << Models{{u"nano"_qs, 0.5, 40}, {u"sonnet"_qs, 3, 30}};
    QTest::newRow("no breakdown at all")
        << Models{{u"sonnet"_qs, 1, 10}} << none() << Models{{u"sonnet"_qs, 1, 10}};
    QTest::newRow("nothing live, nothing reported") << Models{} << none() << Models{};
}

void BreakdownTest::models()
{
    QFETCH(Models, live);
    QFETCH(std::optional<SourceMap>, report);
    QFETCH(Models, expected);
    // The day's own 100 tokens and spend of 5 stay fixed while the rows vary. Expected splits such
    // as 30 tokens do not add up to them, so models() must not pad its result to the day's totals.
    DayRec day(100, 10, 5, 3);
    day.models = live;
    day.reportModels = report;
    // Compares lists, so the order of the models is tested along with their figures.
    QCOMPARE(Breakdown::models(day), expected);
}

// Live rows are kept as they are, and what a reported key holds beyond its live rows is added
// under its alias. In "key only live", 30 live tokens match no key while the remainders are 100
// and 50; taking 30 of 150 off in proportion leaves 80 and 40, and the total stays 150.
void BreakdownTest::sources_data()
{
    QTest::addColumn<std::optional<SourceMap>>("live");
    QTest::addColumn<std::optional<SourceMap>>("report");
    QTest::addColumn<SourceMap>("expected");

    // A live label starts with the key's alias, followed by a separator and a client name. That
    // leading part is what ties the row to a reported key.
    const QString cli = u"web-app · claude-cli"_qs;
    const QString python = u"web-app · OpenAI"_qs;
    QTest::newRow("report larger: the key's remainder under its alias")
        << std::optional(SourceMap{{cli, {60, 0.6}}}) << std::optional(SourceMap{{u"web-app"_qs, {100, 1}}})
        << SourceMap{{cli, {60, 0.6}}, {u"web-app"_qs, {40, 0.4}}};
    // Both live rows belong to web-app: 100 - 20 - 10 leaves 70, which joins the 10 already under
    // the bare alias to make 80. A second row under the same name is not possible in the map.
    QTest::newRow("report larger: the bare alias row takes the remainder")
        << std::optional(SourceMap{{cli, {20, 0.2}}, {u"web-app"_qs, {10, 0.1}}})
        << std::optional(SourceMap{{u"web-app"_qs, {100, 1}}})
        << SourceMap{{cli, {20, 0.2}}, {u"web-app"_qs, {80, 0.8}}};
    // The live rows hold 70 + 50 = 120 against 100 reported. The remainder stops at zero, so no
    // web-app row appears and the split exceeds the report.
    QTest::newRow("live larger") << std::optional(SourceMap{{cli, {70, 0.7}}, {python, {50, 0.5}}})
                                 << std::optional(SourceMap{{u"web-app"_qs, {100, 1}}})
                                 << SourceMap{{cli, {70, 0.7}}, {python, {50, 0.5}}};
    // 60 reported less 60 live leaves nothing for web-app, and an empty remainder gets no row. The
    // unmatched key passes through whole.
    QTest::newRow("key only in the report")
        << std::optional(SourceMap{{cli, {60, 0.6}}})
        << std::optional(SourceMap{{u"web-app"_qs, {60, 0.6}}, {u"unknown key"_qs, {20, 0.2}}})
        << SourceMap{{cli, {60, 0.6}}, {u"unknown key"_qs, {20, 0.2}}};
    // A row that names no key the report gave is part of some key's
    // remainder: the remainders shrink by it, in proportion.
    QTest::newRow("key only live") << std::optional(SourceMap{{u"ci-runner · curl"_qs, {30, 0.3}}})
                                   << std::optional(
                                          SourceMap{{u"web-app"_qs, {100, 1}}, {u"alice"_qs, {50, 0.5}}})
                                   << SourceMap{{u"ci-runner · curl"_qs, {30, 0.3}},
                                                {u"web-app"_qs, {80, 0.8}},
                                                {u"alice"_qs, {40, 0.4}}};
    // The web-app remainder is 100 - 10 = 90, but the two rows that match no key hold 120. The
    // remainder is used up rather than turned negative, and the live rows are not cut down.
    QTest::newRow("rows that name no key, more than the remainders")
        << std::optional(
               SourceMap{{u"Factory Droid"_qs, {90, 0.9}}, {u"Other"_qs, {30, 0.3}}, {cli, {10, 0.1}}})
        << std::optional(SourceMap{{u"web-app"_qs, {100, 1}}})
        << SourceMap{{u"Factory Droid"_qs, {90, 0.9}}, {u"Other"_qs, {30, 0.3}}, {cli, {10, 0.1}}};
    // The label starts with both aliases. Counting it to the longer one uses up that key's 10,
    // while the shorter key keeps its own 10 as a row.
    QTest::newRow("the longest alias a label starts with")
        << std::optional(SourceMap{{u"web · app · curl"_qs, {10, 0.1}}})
        << std::optional(SourceMap{{u"web"_qs, {10, 0.1}}, {u"web · app"_qs, {10, 0.1}}})
        << SourceMap{{u"web · app · curl"_qs, {10, 0.1}}, {u"web"_qs, {10, 0.1}}};
    QTest::newRow("nothing live") << none() << std::optional(SourceMap{{u"web-app"_qs, {100, 1}}})
                                  << SourceMap{{u"web-app"_qs, {100, 1}}};
    QTest::newRow("no breakdown at all")
        << std::optional(SourceMap{{cli, {60, 0.6}}}) << none() << SourceMap{{cli, {60, 0.6}}};
}

void BreakdownTest::sources()
{
    QFETCH(std::optional<SourceMap>, live);
    QFETCH(std::optional<SourceMap>, report);
    QFETCH(SourceMap, expected);
    DayRec day(1000, 100, 10, 3);
    day.bySource = live;
    day.reportKeys = report;
    const SourceMap merged = Breakdown::sources(day);
    // The keys are compared first because the loop below walks only the expected rows and would
    // not notice an extra one.
    QCOMPARE(merged.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Remainders come from floating-point subtraction, such as 1 - 0.6, so an exact comparison
        // could fail. qFuzzyCompare is no use against zero; rows added to the table need nonzero
        // expected figures.
        QVERIFY2(qFuzzyCompare(merged.value(it.key()).t, it->t) &&
                     qFuzzyCompare(merged.value(it.key()).s, it->s),
                 qPrintable(it.key()));
    }
    // Where the report holds at least what was seen live, the split adds up to it.
    if (report && live && sumOf(*report).t >= sumOf(*live).t)
        QVERIFY(qFuzzyCompare(sumOf(merged).t, sumOf(*report).t));
}

void BreakdownTest::covers()
{
    // A day with no figures and no splits counts as covered, since there is nothing to divide.
    DayRec quiet;
    QVERIFY(Breakdown::covers(quiet, Breakdown::Kind::models));
    // Today before the report counted anything: what was seen live is all there is.
    DayRec early;
    early.bySource = SourceMap{{u"s"_qs, {10, 0.1}}};
    early.models = {{u"m"_qs, 0.1, 10}};
    QVERIFY(!Breakdown::covers(early, Breakdown::Kind::models));
    QVERIFY(!Breakdown::covers(early, Breakdown::Kind::sources));
    DayRec busy(100, 10, 1, 3);
    // The live rows match the day's totals exactly, 100 tokens and spend 1, which shows that
    // coverage is not decided by comparing sums.
    busy.models = {{u"m"_qs, 1, 100}};
    busy.bySource = SourceMap{{u"s"_qs, {100, 1}}};
    // Live figures alone never say they hold the whole day.
    QVERIFY(!Breakdown::covers(busy, Breakdown::Kind::models));
    QVERIFY(!Breakdown::covers(busy, Breakdown::Kind::sources));
    // The two reported splits are set one at a time to show that each kind depends on its own:
    // reported models say nothing about sources.
    busy.reportModels = SourceMap{{u"m"_qs, {100, 1}}};
    QVERIFY(Breakdown::covers(busy, Breakdown::Kind::models));
    QVERIFY(!Breakdown::covers(busy, Breakdown::Kind::sources));
    busy.reportKeys = SourceMap{{u"k"_qs, {100, 1}}};
    QVERIFY(Breakdown::covers(busy, Breakdown::Kind::sources));
}

void BreakdownTest::scope_data()
{
    QTest::addColumn<DayMap>("days");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("expected");

    DayRec liveToday(100, 10, 1, 3);
    liveToday.bySource = SourceMap{{u"s"_qs, {10, 0.1}}};
    liveToday.models = {{u"m"_qs, 0.1, 10}};
    // The extra 30 seconds check that the text is cut to the minute: 14:02:30 must read 14:02.
    liveToday.creditedSince = DayKey::watermarkText(today + 14 * 3600 + 2 * 60 + 30);
    // A copy, so that the two live days differ only in when their crediting began.
    DayRec liveYesterday = liveToday;
    liveYesterday.creditedSince = DayKey::watermarkText(today - 86400 + 9 * 3600 + 5 * 60);
    DayRec reported(100, 10, 1, 3);
    reported.reportModels = SourceMap{{u"m"_qs, {100, 1}}};
    reported.reportKeys = SourceMap{{u"k"_qs, {100, 1}}};
    // Has traffic but neither a reported split nor a start time, which leads to the wording
    // without a clock time.
    DayRec withoutTime(100, 10, 1, 3);

    QTest::newRow("covered") << DayMap{{todayKey, reported}} << todayKey << QString();
    QTest::newRow("no traffic") << DayMap{{todayKey, DayRec()}} << todayKey << QString();
    // A start on the current day is given as a time alone; the next row shows that an earlier day
    // adds its date.
    QTest::newRow("today seen live") << DayMap{{todayKey, liveToday}} << todayKey
                                     << u"since 14:02, seen live"_qs;
    QTest::newRow("from an earlier day") << DayMap{{yesterdayKey, liveYesterday}, {todayKey, liveToday}}
                                         << yesterdayKey << u"since Dec 5 09:05, seen live"_qs;
    QTest::newRow("an earlier day outside the range")
        << DayMap{{yesterdayKey, liveYesterday}, {todayKey, liveToday}} << todayKey
        << u"since 14:02, seen live"_qs;
    // Yesterday has its reported split, so it does not move the start back; the note begins at the
    // first day that is not covered.
    QTest::newRow("an earlier covered day") << DayMap{{yesterdayKey, reported}, {todayKey, liveToday}}
                                            << yesterdayKey << u"since 14:02, seen live"_qs;
    QTest::newRow("no live time known")
        << DayMap{{todayKey, withoutTime}} << todayKey << u"seen live only"_qs;
}

void BreakdownTest::scope()
{
    QFETCH(DayMap, days);
    QFETCH(QString, first);
    QFETCH(QString, expected);
    const Instant now = today + 15 * 3600;
    // Both kinds are checked against one expected text, so each day in the table must have both
    // reported splits or neither.
    QCOMPARE(Breakdown::scope(days, first, todayKey, Breakdown::Kind::models, now), expected);
    QCOMPARE(Breakdown::scope(days, first, todayKey, Breakdown::Kind::sources, now), expected);
}

void BreakdownTest::rangeViewsCoverTheDay()
{
    // What the menu, the dashboard and the once report list: the day's spend, split.
    DayRec day(5000, 500, 10, 40);
    // The live 0.5 is already part of the reported 7 for sonnet. Counting it twice would bring the
    // models to 10.5 instead of the day's 10.
    day.models = {{u"sonnet"_qs, 0.5, 200}};
    day.bySource = SourceMap{{u"web-app · claude-cli"_qs, {200, 0.5}}};
    day.reportModels = SourceMap{{u"sonnet"_qs, {3000, 7}}, {u"haiku"_qs, {2000, 3}}};
    day.reportKeys = SourceMap{{u"web-app"_qs, {4000, 8}}, {u"unknown key"_qs, {1000, 2}}};
    const DayMap days{{todayKey, day}};
    const QList<ModelTotal> models = RangeViews::topModels(days, Span::day, today, today);
    QCOMPARE(std::accumulate(models.cbegin(), models.cend(), 0.0,
                             [](double sum, const ModelTotal &model) { return sum + model.spend; }),
             10.0);
    // By source the same 10 is made up of 0.5 live, 7.5 left of web-app's 8, and 2 for the unknown
    // key.
    const QList<SourceLine> sources = RangeViews::sourceLines(days, Span::day, today, today);
    QCOMPARE(std::accumulate(sources.cbegin(), sources.cend(), 0.0,
                             [](double sum, const SourceLine &line) { return sum + line.spend; }),
             10.0);
    // Nothing left for "other": every dollar has its source.
    QVERIFY(std::none_of(sources.cbegin(), sources.cend(),
                         [](const SourceLine &line) { return line.name == u"other"; }));
    QCOMPARE(RangeViews::breakdownScope(days, Span::day, today, today, Breakdown::Kind::models, today + 3600),
             QString());
}

void BreakdownTest::pagesCarryTheReportsSplit()
{
    // The groups name models as the live figures do; keys go by their alias.
    const QJsonObject first = QJsonObject{
        {u"models"_qs, split({{u"anthropic/claude-sonnet-4-5-20250929"_qs, 100, 1, QJsonValue::Undefined}})},
        {u"model_groups"_qs, split({{u"claude-sonnet-4-5"_qs, 100, 1, QJsonValue::Undefined}})},
        {u"api_keys"_qs, split({{u"8f3a"_qs, 60, 0.6, u"web-app"_qs}, {u"77bc"_qs, 40, 0.4, QJsonValue()}})}};
    // An older release: models without groups, and a key entry of nothing.
    const QJsonObject second = QJsonObject{
        {u"models"_qs, split({{u"claude-sonnet-4-5"_qs, 50, 0.5, QJsonValue::Undefined},
                              {u"gpt-4.1-mini"_qs, 20, 0.1, QJsonValue::Undefined}})},
        {u"model_groups"_qs, QJsonObject()},
        {u"api_keys"_qs, split({{u"9d01"_qs, 70, 0.6, u"web-app"_qs}, {u"0000"_qs, 0, 0, u"idle"_qs}})}};
    // Both pages hold an entry for today, so its splits have to be added up across pages and not
    // replaced by the later one.
    ActivityMerge merge;
    merge.addPage(parsed(QJsonArray{entry(todayKey, 100, 1, first)}));
    merge.addPage(
        parsed(QJsonArray{entry(todayKey, 70, 0.6, second), entry(yesterdayKey, 5, 0.1, QJsonObject())}));
    // Today is expected at index 0 and yesterday at index 1; the checks below rely on that order.
    const DatedFigures days = merge.days(true);
    QCOMPARE(days.size(), 2);
    const DayFigures &day = days.at(0).second;
    // Sonnet is 100 from the first page's group plus 50 from the second page's models. The dated
    // name is missing because a filled group list is used instead of the models list; the second
    // page's empty one falls back to models.
    QCOMPARE(day.models, std::optional(SourceMap{{u"claude-sonnet-4-5"_qs, {150, 1.5}},
                                                 {u"gpt-4.1-mini"_qs, {20, 0.1}}}));
    // Two different keys share the alias web-app and become one row, 60 + 70 = 130. The null alias
    // becomes "unknown key", and the idle key with zero figures is left out.
    QCOMPARE(day.keys, std::optional(SourceMap{{u"web-app"_qs, {130, 1.2}}, {u"unknown key"_qs, {40, 0.4}}}));
    // A proxy that gives no split: none, not an empty one.
    QCOMPARE(days.at(1).second.models, std::nullopt);
    QCOMPARE(days.at(1).second.keys, std::nullopt);
}

void BreakdownTest::theReportsSplitReachesTheDay()
{
    DayMap days;
    DayRec stored(100, 10, 1, 3);
    stored.models = {{u"m"_qs, 0.2, 20}};
    stored.reportModels = SourceMap{{u"m"_qs, {100, 1}}};
    days.insert(yesterdayKey, stored);
    days.insert(todayKey, stored);

    // A range read: a past day's split only grows, today's is as reported.
    DayFigures lower{100, 10, 1, 3, SourceMap{{u"m"_qs, {60, 0.6}}, {u"n"_qs, {40, 0.4}}}, std::nullopt};
    // The same lower report goes to both days. Yesterday keeps its 100 for m against the reported
    // 60 and gains n, while today takes the report's split as it is.
    ActivityRules::applyResults(days, {{yesterdayKey, lower}, {todayKey, lower}}, todayKey);
    QCOMPARE(days[yesterdayKey].reportModels,
             std::optional(SourceMap{{u"m"_qs, {100, 1}}, {u"n"_qs, {40, 0.4}}}));
    QCOMPARE(days[todayKey].reportModels, lower.models);
    // A report without a split leaves the one a newer proxy gave; the live models stay.
    ActivityRules::applyResults(days, {{todayKey, DayFigures{120, 12, 1.2, 4}}}, todayKey);
    QCOMPARE(days[todayKey].reportModels, lower.models);
    QCOMPARE(days[todayKey].models, stored.models);

    // A verification read of the same figures brings the split a day read before lacked.
    DayRec old(100, 10, 1, 3);
    days.insert(u"2025-12-01"_qs, old);
    // Shared by both calls below, as applyDayReport takes it alongside the days.
    QHash<QString, DayFigures> lowerReports;
    const DayFigures same{100, 10, 1, 3, std::nullopt, SourceMap{{u"web-app"_qs, {100, 1}}}};
    // The totals equal the stored ones, yet the result is 1 because the key split is new. The
    // repeated call further down returns 0, as it adds nothing.
    QCOMPARE(ActivityRules::applyDayReport(days, lowerReports, u"2025-12-01"_qs, same, true, todayKey), 1);
    QCOMPARE(days[u"2025-12-01"_qs].reportKeys, same.keys);
    QCOMPARE(ActivityRules::applyDayReport(days, lowerReports, u"2025-12-01"_qs, same, true, todayKey), 0);
}

void BreakdownTest::aLoadedFileJoinsTheDayInMemory()
{
    // Read before the file was loaded, the report in memory is the newer;
    // the live figures go back to the earlier of the two starts.
    DayRec memory(100, 10, 1, 3);
    memory.creditedSince = DayKey::watermarkText(today + 14 * 3600);
    memory.reportModels = SourceMap{{u"m"_qs, {100, 1}}};
    DayRec loaded(80, 8, 0.8, 2);
    loaded.creditedSince = DayKey::watermarkText(today + 9 * 3600);
    loaded.reportModels = SourceMap{{u"m"_qs, {80, 0.8}}};
    loaded.reportKeys = SourceMap{{u"k"_qs, {80, 0.8}}};
    const DayRec merged = DayRec::mergeLoaded(memory, loaded);
    // Each reported split is chosen separately: the models come from memory, and the keys from the
    // file because memory has none.
    QCOMPARE(merged.reportModels, memory.reportModels);
    QCOMPARE(merged.reportKeys, loaded.reportKeys);
    QCOMPARE(merged.creditedSince, loaded.creditedSince);
    // A start that does not read back gives way to one that does, whichever side holds it.
    memory.creditedSince = u"not a time"_qs;
    // Run with the arguments both ways round, since the two sides are not treated alike for the
    // reported splits.
    QCOMPARE(DayRec::mergeLoaded(memory, loaded).creditedSince, loaded.creditedSince);
    QCOMPARE(DayRec::mergeLoaded(loaded, memory).creditedSince, loaded.creditedSince);
    QCOMPARE(DayRec::mergeLoaded(DayRec(), DayRec()).creditedSince, std::nullopt);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included after
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(BreakdownTest)
#include "tst_breakdown.moc"
