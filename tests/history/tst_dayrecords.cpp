// SPDX-License-Identifier: MIT
#include "history/daykey.h"
#include "history/dayrec.h"

#include <QTest>

// Checks the day arithmetic and the day records of the history: instants turned into day keys and
// watermark texts and back, the cap on sources, the ranking of models, the merge of a day in
// memory with the same day from a file, and the test for an empty day. Qt Test runs each private
// slot by itself; where a slot has a twin ending in _data, the twin runs first and fills a table,
// and the slot then runs once per row. The metatype declaration lets a DayRec travel through such
// a table.
Q_DECLARE_METATYPE(DayRec)

class DayRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void dayKeys_data();
    void dayKeys();
    void keysThatAreNotDates_data();
    void keysThatAreNotDates();
    void watermarks_data();
    void watermarks();
    void cappedKeepsMostTokens();
    void topSpendModelsKeepsListOrderOnTies();
    void mergeLoaded_data();
    void mergeLoaded();
    void emptyDay_data();
    void emptyDay();
};

void DayRecordsTest::dayKeys_data()
{
    QTest::addColumn<double>("instant");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("dayStart");
    QTest::newRow("epoch") << 0.0 << u"1970-01-01"_qs << 0.0;
    // The fraction must not round up: the instant is a millisecond short of 1709942400, so its day
    // began at 1709942400 - 86400 = 1709856000.
    QTest::newRow("a second before midnight") << 1709942399.999 << u"2024-03-08"_qs << 1709856000.0;
    QTest::newRow("midnight") << 1709942400.0 << u"2024-03-09"_qs << 1709942400.0;
    QTest::newRow("leap day") << 1709208000.0 << u"2024-02-29"_qs << 1709164800.0;
    // The day has to be rounded down, not towards zero: -1 / 86400 belongs to day -1, which starts
    // at -86400, while cutting off the fraction would give 1970-01-01.
    QTest::newRow("before 1970") << -1.0 << u"1969-12-31"_qs << -86400.0;
    QTest::newRow("year 2100 is no leap year") << 4107542400.0 << u"2100-03-01"_qs << 4107542400.0;
}

void DayRecordsTest::dayKeys()
{
    QFETCH(double, instant);
    QFETCH(QString, key);
    QFETCH(double, dayStart);
    QCOMPARE(DayKey::dayKey(instant), key);
    // Compared as optionals, the two must match exactly; QCOMPARE on plain doubles, as in the next
    // check, allows a tiny relative difference.
    QCOMPARE(DayKey::dayStart(key), std::optional<double>(dayStart));
    QCOMPARE(DayKey::startOfDay(instant), dayStart);
}

void DayRecordsTest::keysThatAreNotDates_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("word") << u"x"_qs;
    QTest::newRow("no leading zeros") << u"2024-3-9"_qs;
    QTest::newRow("February 30") << u"2024-02-30"_qs;
    QTest::newRow("February 29 of 2023") << u"2023-02-29"_qs;
    QTest::newRow("month 13") << u"2024-13-01"_qs;
    QTest::newRow("trailing text") << u"2024-03-09x"_qs;
    QTest::newRow("slashes") << u"2024/03/09"_qs;
}

void DayRecordsTest::keysThatAreNotDates()
{
    QFETCH(QString, key);
    QCOMPARE(DayKey::dayStart(key), std::nullopt);
}

void DayRecordsTest::watermarks_data()
{
    QTest::addColumn<double>("instant");
    QTest::addColumn<QString>("text");
    QTest::newRow("microseconds") << 1710003845.123456 << u"2024-03-09T17:04:05.123456Z"_qs;
    QTest::newRow("milliseconds") << 1710003845.25 << u"2024-03-09T17:04:05.250000Z"_qs;
    // At six decimals .9999996 becomes 1.000000, so the carry has to pass through seconds, minutes
    // and hours into the date.
    QTest::newRow("rounds up to the next day") << 1710028799.9999996 << u"2024-03-10T00:00:00.000000Z"_qs;
}

void DayRecordsTest::watermarks()
{
    QFETCH(double, instant);
    QFETCH(QString, text);
    QCOMPARE(DayKey::watermarkText(instant), text);
    const auto readBack = DayKey::watermarkInstant(text);
    QVERIFY(readBack);
    // The text holds whole microseconds, so the instant read back can lie slightly beside the
    // first one. The comparison must forgive that much and still see one millisecond as later.
    QVERIFY(DayKey::notLaterThan(instant, *readBack));
    QVERIFY(!DayKey::notLaterThan(instant + 0.001, *readBack));
    QCOMPARE(DayKey::watermarkInstant(text.chopped(1)), std::nullopt);
}

void DayRecordsTest::cappedKeepsMostTokens()
{
    SourceMap map;
    for (int i = 0; i < 70; ++i)
        map.insert(u"s%1"_qs.arg(i, 2, 10, QChar(u'0')), {double(i), 0.01});
    // The default limit is 64: of the token figures 0 to 69 the six smallest, s00 to s05, drop
    // out. A map exactly as long as its limit comes back unchanged.
    const SourceMap capped = SourceTotals::capped(map);
    QCOMPARE(capped.size(), 64);
    for (int i = 0; i < 6; ++i)
        QVERIFY(!capped.contains(u"s%1"_qs.arg(i, 2, 10, QChar(u'0'))));
    QCOMPARE(SourceTotals::capped(map, 70), map);
}

void DayRecordsTest::topSpendModelsKeepsListOrderOnTies()
{
    // "a" and "c" tie at 1 for the last of three places; "a" gets it because it stands earlier in
    // the list, so the ranking must be stable.
    const QList<DayRec::ModelRec> models{{u"a"_qs, 1, 0}, {u"b"_qs, 3, 0}, {u"c"_qs, 1, 0}, {u"d"_qs, 2, 0}};
    const auto top = DayRec::topSpendModels(models, 3);
    QCOMPARE(top.size(), 3);
    QCOMPARE(top[0].name, u"b"_qs);
    QCOMPARE(top[1].name, u"d"_qs);
    QCOMPARE(top[2].name, u"a"_qs);
}

void DayRecordsTest::mergeLoaded_data()
{
    QTest::addColumn<DayRec>("memory");
    QTest::addColumn<DayRec>("loaded");
    QTest::addColumn<DayRec>("merged");

    // The constructor takes tokens, completion, spend and requests. Each figure of the merged day
    // is the larger of the two, here 100, 30, 3 and 5, and not their sum.
    DayRec memory(100, 10, 2, 5);
    memory.models = {{u"m"_qs, 0.5, 40}};
    memory.bySource = SourceMap{{u"cli"_qs, {10, 0.1}}};
    memory.creditedWatermark = u"2024-03-09T10:00:00.000000Z"_qs;
    DayRec loaded(80, 30, 3, 4);
    loaded.grokTokens = 9;
    loaded.models = {{u"f"_qs, 1, 1}};
    loaded.bySource = SourceMap{{u"cli"_qs, {5, 0.2}}, {u"web"_qs, {1, 0}}};
    loaded.creditedWatermark = u"2024-03-09T09:00:00.000000Z"_qs;
    DayRec both(100, 30, 3, 5);
    both.grokTokens = 9;
    both.models = memory.models;
    // Sources, unlike the day's figures, are added up: 10 + 5 tokens, and 0.1 + 0.2, which in
    // doubles is 0.30000000000000004. "web" is known to the file alone and is taken over.
    both.bySource = SourceMap{{u"cli"_qs, {15, 0.30000000000000004}}, {u"web"_qs, {1, 0}}};
    both.creditedWatermark = memory.creditedWatermark;
    QTest::newRow("larger figures, memory's models and watermark, sources added") << memory << loaded << both;

    DayRec bare(1, 1, 1, 1);
    DayRec fromFile = loaded;
    fromFile.tokens = 0;
    // With no models, sources or watermark in memory, the file's are kept; only the tokens differ
    // from the file's record, as 1 is larger than 0.
    DayRec expected = loaded;
    expected.tokens = 1;
    expected.completion = 30;
    expected.spend = 3;
    expected.requests = 4;
    QTest::newRow("empty memory keeps the file's lists") << bare << fromFile << expected;

    DayRec none(1, 2, 3, 4);
    QTest::newRow("no sources anywhere stay absent") << DayRec() << none << none;
}

void DayRecordsTest::mergeLoaded()
{
    QFETCH(DayRec, memory);
    QFETCH(DayRec, loaded);
    QFETCH(DayRec, merged);
    QCOMPARE(DayRec::mergeLoaded(memory, loaded), merged);
}

void DayRecordsTest::emptyDay_data()
{
    QTest::addColumn<DayRec>("day");
    QTest::addColumn<bool>("empty");
    QTest::newRow("zero record") << DayRec() << true;
    // Completion tokens, a watermark or a source map without entries do not make a day count as
    // used.
    QTest::newRow("completion only") << DayRec(0, 5, 0, 0) << true;
    DayRec watermarked;
    watermarked.creditedWatermark = u"2024-03-09T10:00:00.000000Z"_qs;
    QTest::newRow("watermark only") << watermarked << true;
    DayRec emptySources;
    emptySources.bySource = SourceMap();
    QTest::newRow("empty source map") << emptySources << true;
    DayRec grok;
    grok.grokTokens = 1;
    QTest::newRow("grok tokens") << grok << false;
    QTest::newRow("requests") << DayRec(0, 0, 0, 1) << false;
    // A model or source entry counts by being there, even with all its figures zero.
    DayRec withModel;
    withModel.models = {{u"m"_qs, 0, 0}};
    QTest::newRow("a model") << withModel << false;
    DayRec withSource;
    withSource.bySource = SourceMap{{u"cli"_qs, {0, 0}}};
    QTest::newRow("a source entry") << withSource << false;
}

void DayRecordsTest::emptyDay()
{
    QFETCH(DayRec, day);
    QFETCH(bool, empty);
    QCOMPARE(day.isEmpty(), empty);
}

QTEST_GUILESS_MAIN(DayRecordsTest)
#include "tst_dayrecords.moc"
