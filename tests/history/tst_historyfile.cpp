// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "history/historycodec.h"
#include "history/historyfile.h"
#include "support/nonregularfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const double copyTime = 1710003845; // 2024-03-09 17:04:05 UTC
// The stamp in the name is copyTime in UTC. The time is passed to decodeFromDisk as an argument,
// so the name of the copy is known beforehand.
const QString copyName = u"history.corrupt-20240309-170405.json"_qs;

// A missing fixture ends the whole program through qFatal, because QVERIFY returns without a value
// and cannot be used in a function that returns one. VELVORA_SOURCE_DIR has to point to the top of
// the source tree.
QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("VELVORA_SOURCE_DIR") + u"/tests/fixtures/history/"_qs + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The marker text keeps a file that cannot be opened apart from an empty one; otherwise a missing
// copy of the zero-byte fixture would pass for a perfect copy.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Tests the two layers of the saved history. HistoryCodec turns days into JSON bytes and back,
// with a strict read that refuses a damaged document and a salvage read that keeps the days it
// still can. HistoryFile puts those bytes on disk and, when loading, reports damage and keeps a
// copy of the damaged file. Tests that touch the disk work in a temporary folder of their own, so
// they can run in any order.
class HistoryFileTest : public QObject
{
    Q_OBJECT

private slots:
    void writesTheDocumentByteForByte();
    void roundTrip();
    void reportSplitAndLiveStartRoundTrip();
    void nonFiniteFigureFailsTheWrite();
    void damagedFiles_data();
    void damagedFiles();
    void strictReadForgivesOddListsAndMaps();
    void absurdFiguresInAFileAreDropped();
    void salvageReadKeepsWhatIsLeft();
    void seventySourcesReadAsSixtyFour();
    void lenientNumbers_data();
    void lenientNumbers();
    void sourceNamesAreCut();
    void noFileIsAnEmptyHistory();
    void writeIsOwnerOnlyAndFailureKeepsTheFile();
    void readsTheDocumentAsQtReadsItWhole_data();
    void readsTheDocumentAsQtReadsItWhole();
    void anOutsizeDayIsDamage();
    void aDocumentOfFarTooManyDays();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void anOutsizeFileIsNotRead();
    void aCancelledLoadGivesNothing();
};

void HistoryFileTest::writesTheDocumentByteForByte()
{
    DayRec day(1234.5, 12, 0.1, 7);
    // The second name holds quotes and a line break, which must be written as JSON escapes.
    day.models = {{u"gpt-4o"_qs, 0.1, 1234.5}, {u"say \"hi\"\n"_qs, 0, 2}};
    day.bySource = SourceMap{{u"cli"_qs, {5, 0.25}}};
    day.creditedWatermark = u"2024-03-09T17:04:05.123456Z"_qs;
    DayMap days{{u"2024-03-09"_qs, day}, {u"2024-03-10"_qs, DayRec(1, 0, 0, 1)}};
    const auto encoded = HistoryCodec::encode(days);
    // encode gives either the bytes or a failure, so the kind is checked before std::get, which
    // would throw on the other one.
    QVERIFY(std::holds_alternative<QByteArray>(encoded));
    // Comparing bytes and not parsed values also pins the order of members, the white space and
    // the form of the numbers.
    QCOMPARE(std::get<QByteArray>(encoded), fixture(u"written.json"_qs));
}

void HistoryFileTest::roundTrip()
{
    // These figures come back equal only if they are written with enough digits: 1.0 / 3 has no
    // short decimal form, and 1e12 + 0.5 would lose its half at twelve digits.
    DayRec day(1e12 + 0.5, 3.25, 1.0 / 3, 2e-7);
    day.grokTokens = 11;
    day.models = {{u"é 模型"_qs, 1e-9, 1}};
    day.bySource = SourceMap{{u"a, b"_qs, {1, 2}}, {u"other"_qs, {0, 0}}};
    // The codec carries watermarks and day keys as plain text: neither "not a time" here nor the
    // key "x" below is a date, and both must survive.
    day.creditedWatermark = u"not a time"_qs;
    DayMap days{{u"2024-03-09"_qs, day}, {u"x"_qs, DayRec()}};
    const auto encoded = HistoryCodec::encode(days);
    QVERIFY(std::holds_alternative<QByteArray>(encoded));
    QCOMPARE(HistoryCodec::strictRead(std::get<QByteArray>(encoded)), std::optional(days));
}

void HistoryFileTest::reportSplitAndLiveStartRoundTrip()
{
    DayRec day(1234.5, 12, 0.1, 7);
    day.models = {{u"gpt-4o"_qs, 0.1, 1234.5}};
    day.bySource = SourceMap{{u"cli"_qs, {5, 0.25}}};
    day.creditedWatermark = u"2024-03-09T17:04:05.123456Z"_qs;
    DayRec withNew = day;
    withNew.creditedSince = u"2024-03-09T14:02:00.000000Z"_qs;
    withNew.reportModels = SourceMap{{u"gpt-4o"_qs, {2000, 0.2}}, {u"é 模型"_qs, {1e12 + 0.5, 1.0 / 3}}};
    withNew.reportKeys = SourceMap{{u"unknown key"_qs, {7, 0.01}}, {u"web-app"_qs, {1993, 0.19}}};
    const DayMap days{{u"2024-03-09"_qs, withNew}, {u"2024-03-10"_qs, day}};
    const auto encoded = HistoryCodec::encode(days);
    QVERIFY(std::holds_alternative<QByteArray>(encoded));
    const QByteArray document = std::get<QByteArray>(encoded);
    QCOMPARE(HistoryCodec::strictRead(document), std::optional(days));
    // On an undamaged document the salvage read has to give the same days as the strict one.
    QCOMPARE(HistoryCodec::salvageRead(document), days);

    // The new members come after the old ones, which keep their bytes and
    // meaning: without the new members the day reads as before.
    QJsonObject object = QJsonDocument::fromJson(document).object();
    QJsonObject first = object.value(u"2024-03-09"_qs).toObject();
    // Eleven is the eight members a day had before plus the three that are taken out next.
    QCOMPARE(first.keys().size(), 11);
    for (const char *member : {"creditedSince", "reportModels", "reportKeys"})
        first.remove(QLatin1StringView(member));
    object.insert(u"2024-03-09"_qs, first);
    const DayMap older{{u"2024-03-09"_qs, day}, {u"2024-03-10"_qs, day}};
    QCOMPARE(HistoryCodec::strictRead(QJsonDocument(object).toJson()), std::optional(older));

    // A damaged split is left out by the salvage; the strict read refuses an absurd one.
    QByteArray damaged = document;
    // The search text depends on the compact form and on "unknown key" sorting before "web-app".
    // Should the encoding change, nothing would be replaced and the strict read below would
    // succeed, failing the test.
    damaged.replace("\"reportKeys\":{\"unknown key\":{\"t\":7",
                    "\"reportKeys\":{\"unknown key\":{\"t\":1e300");
    QCOMPARE(HistoryCodec::strictRead(damaged), std::nullopt);
    // Only the entry with the absurd figure is lost; its neighbour in the same map stays.
    QCOMPARE(HistoryCodec::salvageRead(damaged).value(u"2024-03-09"_qs).reportKeys,
             std::optional(SourceMap{{u"web-app"_qs, {1993, 0.19}}}));
}

void HistoryFileTest::nonFiniteFigureFailsTheWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_qs);
    DayRec day;
    // JSON has no way to write NaN, so one such figure, even deep inside a model entry, has to
    // fail the whole save and leave no file behind.
    day.models = {{u"m"_qs, qQNaN(), 1}};
    const auto error = HistoryFile::writePayload({{u"2024-03-09"_qs, day}}, path);
    QVERIFY(error);
    QVERIFY2(error->startsWith(u"history save failed: "_qs), qPrintable(*error));
    QVERIFY(!QFile::exists(path));
}

void HistoryFileTest::damagedFiles_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("dayCount");
    // This message stands for a file from which no day could be read. When some days are saved,
    // the message gives their number instead, which has to agree with dayCount.
    const QString unreadable = u"history file unreadable; copied to "_qs + copyName;
    QTest::newRow("0 bytes") << u"zero-bytes.json"_qs << unreadable << 0;
    QTest::newRow("not JSON") << u"not-json.json"_qs << unreadable << 0;
    QTest::newRow("top level an array") << u"top-array.json"_qs << unreadable << 0;
    QTest::newRow("a figure written as text")
        << u"tokens-string.json"_qs
        << u"history file had unreadable entries; salvage-loaded 1 days; copied to "_qs + copyName << 1;
    QTest::newRow("partly valid")
        << u"partly-valid.json"_qs
        << u"history file had unreadable entries; salvage-loaded 2 days; copied to "_qs + copyName << 2;
}

void HistoryFileTest::damagedFiles()
{
    QFETCH(QString, fixture);
    QFETCH(QString, message);
    QFETCH(int, dayCount);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_qs);
    // The leading colons are needed: QFETCH has declared a local variable of the same name that
    // hides the function.
    const QByteArray contents = ::fixture(fixture);
    {
        // The inner block closes the file, and so flushes it, before the load opens the same path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    const HistoryFile::Decoded decoded = HistoryFile::decodeFromDisk(path, copyTime);
    QCOMPARE(decoded.error, std::optional(message));
    // The flag is set for salvaged files as well, so a caller can meet readFailed together with
    // usable days.
    QVERIFY(decoded.readFailed);
    QCOMPARE(decoded.days.size(), dayCount);
    // The damaged file is copied, not moved: the original keeps its place and its bytes.
    QCOMPARE(readFile(path), contents);
    QCOMPARE(readFile(dir.filePath(copyName)), contents);
    // Qt keeps permissions as one hex digit each for owner, user, group and others, so the mask
    // 0x7777 covers all four. The owner may read and write, the current user is the owner here,
    // and group and others get nothing.
    QCOMPARE(QFile::permissions(dir.filePath(copyName)) & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser);

    QVERIFY(!decoded.uncopied);

    // A second failure in the same second, with the next names taken (one by
    // a link planted to another file), still keeps a copy under a name of its own.
    const QString planted = dir.filePath(u"someone-elses-file"_qs);
    // The link points to a file that does not exist, and for such a link QFile::exists answers
    // false. A search for a free name that relied on it would take "-2" and write through the
    // link, creating the planted file. The plain name is held by the first copy and "-2" by the
    // link, so "-3" is next.
    QVERIFY(QFile::link(planted, dir.filePath(u"history.corrupt-20240309-170405-2.json"_qs)));
    const HistoryFile::Decoded again = HistoryFile::decodeFromDisk(path, copyTime);
    const QString thirdName = u"history.corrupt-20240309-170405-3.json"_qs;
    QVERIFY2(again.error->endsWith(thirdName), qPrintable(*again.error));
    QVERIFY(!again.uncopied);
    QCOMPARE(readFile(dir.filePath(thirdName)), contents);
    // Proves that nothing was written through the link.
    QVERIFY(!QFile::exists(planted));
}

// Days written from a proxy's absurd report by an earlier version: they are
// damage, left out (the file is copied aside), so no total becomes infinite.
void HistoryFileTest::absurdFiguresInAFileAreDropped()
{
    // One kind of damage a day: figures so large that two of them add up to infinity, a negative
    // figure, and an absurd figure inside a model entry. The last day is sound.
    const QByteArray file = R"({"2025-12-01":{"tokens":1e308,"spend":1e308},)"
                            R"("2025-12-02":{"tokens":-5,"spend":1},)"
                            R"("2025-12-03":{"tokens":10,"models":[["m",1e300,1]]},)"
                            R"("2025-12-04":{"tokens":7000,"spend":2.5,"requests":3}})";
    // A single figure out of range, wherever it stands, makes the strict read refuse the whole
    // document.
    QCOMPARE(HistoryCodec::strictRead(file), std::nullopt);
    // The salvage keeps a day whose figures it can hold, without its absurd shares.
    const DayMap salvaged = HistoryCodec::salvageRead(file);
    // A bad figure of the day itself costs the day, while a bad one in its model list costs only
    // that entry, so the third day stays with its 10 tokens and an empty list.
    QCOMPARE(salvaged.keys(), (QStringList{u"2025-12-03"_qs, u"2025-12-04"_qs}));
    QCOMPARE(salvaged.value(u"2025-12-03"_qs).tokens, 10.0);
    QVERIFY(salvaged.value(u"2025-12-03"_qs).models.isEmpty());
    QCOMPARE(salvaged.value(u"2025-12-04"_qs).tokens, 7000.0);
}

void HistoryFileTest::strictReadForgivesOddListsAndMaps()
{
    // Unlike a bad figure of the day itself, odd content in the lists and maps does not fail the
    // strict read.
    const auto days = HistoryCodec::strictRead(fixture(u"models-odd-entry.json"_qs));
    QVERIFY(days);
    const DayRec first = days->value(u"2024-03-09"_qs);
    QCOMPARE(first.tokens, 5.0);
    QVERIFY(first.models.isEmpty());
    QCOMPARE(first.bySource, std::optional(SourceMap{{u"cli"_qs, {5, 0}}}));
    QCOMPARE(first.creditedWatermark, std::nullopt);
    const DayRec second = days->value(u"2024-03-10"_qs);
    QCOMPARE(second.tokens, 0.0);
    // The entry named "unknown" with zero figures keeps its place in front of "b", so the order of
    // the list is unchanged.
    const QList<DayRec::ModelRec> models{{u"unknown"_qs, 0, 0}, {u"b"_qs, 2, 3}};
    QCOMPARE(second.models, models);
    QCOMPARE(second.bySource, std::nullopt);
}

void HistoryFileTest::salvageReadKeepsWhatIsLeft()
{
    // The same fixture is the "partly valid" row of damagedFiles, whose message counts these two
    // days.
    const DayMap days = HistoryCodec::salvageRead(fixture(u"partly-valid.json"_qs));
    QCOMPARE(days.keys(), QStringList({u"2024-03-08"_qs, u"2024-03-09"_qs}));
    DayRec good(100, 40, 1.25, 3);
    good.grokTokens = 7;
    good.models = {{u"gpt-4o"_qs, 1.0, 90}};
    good.bySource = SourceMap{{u"cli"_qs, {60, 0.75}}};
    good.creditedWatermark = u"2024-03-08T17:04:05.123456Z"_qs;
    QCOMPARE(days.value(u"2024-03-08"_qs), good);
    DayRec lenient(1, 0, 2.5, 0);
    // The source map is expected to be present but empty here, which is not the same as absent.
    lenient.bySource = SourceMap();
    QCOMPARE(days.value(u"2024-03-09"_qs), lenient);
}

void HistoryFileTest::seventySourcesReadAsSixtyFour()
{
    QJsonObject sources;
    for (int i = 1; i <= 70; ++i)
        sources.insert(u"source %1"_qs.arg(i), QJsonObject{{u"t"_qs, i * 10}, {u"s"_qs, 0.5}});
    const QJsonObject document{{u"2024-03-09"_qs, QJsonObject{{u"tokens"_qs, 1}, {u"bySource"_qs, sources}}}};
    const auto days = HistoryCodec::strictRead(QJsonDocument(document).toJson());
    QVERIFY(days);
    const SourceMap read = *days->value(u"2024-03-09"_qs).bySource;
    QCOMPARE(read.size(), 64);
    for (int i = 1; i <= 6; ++i)
        QVERIFY(!read.contains(u"source %1"_qs.arg(i)));
    QVERIFY(read.contains(u"source 7"_qs));
}

void HistoryFileTest::lenientNumbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<double>("number");
    QTest::newRow("integer") << QJsonValue(12) << 12.0;
    QTest::newRow("decimal") << QJsonValue(0.25) << 0.25;
    QTest::newRow("true") << QJsonValue(true) << 1.0;
    QTest::newRow("false") << QJsonValue(false) << 0.0;
    QTest::newRow("text of a number") << QJsonValue(u"12"_qs) << 12.0;
    QTest::newRow("text with exponent") << QJsonValue(u"1.5e3"_qs) << 1500.0;
    // Text counts only if all of it is a finite number; a leading blank or "inf" gives 0, not 12
    // or infinity.
    QTest::newRow("text with a blank") << QJsonValue(u" 12"_qs) << 0.0;
    QTest::newRow("text of infinity") << QJsonValue(u"inf"_qs) << 0.0;
    QTest::newRow("word") << QJsonValue(u"many"_qs) << 0.0;
    // A default QJsonValue is null, which Qt keeps apart from the undefined value of a missing
    // member; both read as 0.
    QTest::newRow("null") << QJsonValue() << 0.0;
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0.0;
    QTest::newRow("array") << QJsonValue(QJsonArray{1}) << 0.0;
}

void HistoryFileTest::lenientNumbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(double, number);
    QCOMPARE(HistoryCodec::num(value), number);
}

void HistoryFileTest::sourceNamesAreCut()
{
    const QString longName = QString(100, u'a');
    // Of 100 and 65 characters, both names shrink to the same 64 and must end up as one entry. The
    // entry without any figures is left out, which makes the size 1.
    const QString sameStart = QString(64, u'a') + u"b"_qs;
    const SourceMap sources = HistoryCodec::parseBySource(QJsonObject{{longName, QJsonObject{{u"t"_qs, 1}}},
                                                                      {sameStart, QJsonObject{{u"t"_qs, 2}}},
                                                                      {u"zero"_qs, QJsonObject{}}});
    QCOMPARE(sources.size(), 1);
    QCOMPARE(sources.firstKey(), QString(64, u'a'));
}

void HistoryFileTest::noFileIsAnEmptyHistory()
{
    QTemporaryDir dir;
    const HistoryFile::Decoded decoded =
        HistoryFile::decodeFromDisk(dir.filePath(u"history.json"_qs), copyTime);
    // A missing file is the normal start of a history: no error, no readFailed and, as the last
    // check shows, no file made by the load.
    QVERIFY(decoded.days.isEmpty());
    QCOMPARE(decoded.error, std::nullopt);
    QVERIFY(!decoded.readFailed);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void HistoryFileTest::writeIsOwnerOnlyAndFailureKeepsTheFile()
{
    QTemporaryDir dir;
    // The folder "Velvora" does not exist yet, so the save has to create it too.
    const QString path = dir.filePath(u"Velvora/history.json"_qs);
    const DayMap days{{u"2024-03-09"_qs, DayRec(1, 2, 3, 4)}};
    QCOMPARE(HistoryFile::writePayload(days, path), std::nullopt);
    QCOMPARE(QFile::permissions(path) & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QByteArray before = readFile(path);
    QCOMPARE(HistoryCodec::strictRead(before), std::optional(days));

    // A folder standing where the file belongs fails for every user, root included.
    const QString blocked = dir.filePath(u"blocked/history.json"_qs);
    // mkpath makes a folder that is itself called history.json, which no file can replace.
    QVERIFY(QDir().mkpath(blocked));
    const auto blockedError = HistoryFile::writePayload(days, blocked);
    QVERIFY(blockedError && blockedError->startsWith(u"history save failed: "_qs));
    QVERIFY(QFileInfo(blocked).isDir());

    // Permission bits do not hold root back, so the save below would succeed. The skip ends the
    // test here, after the checks that hold for every user.
    if (geteuid() == 0)
        QSKIP("root may write into a read-only folder");
    // Without write permission on the folder, no new file can be made in it or renamed over the
    // old one.
    QFile::setPermissions(dir.filePath(u"Velvora"_qs), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto error = HistoryFile::writePayload({}, path);
    // The permissions are restored before any check, because a failing check returns at once and
    // QTemporaryDir could then not empty the folder.
    QFile::setPermissions(dir.filePath(u"Velvora"_qs),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(error);
    QVERIFY2(error->startsWith(u"history save failed: "_qs), qPrintable(*error));
    // The refused save held no days at all, so any part of it reaching the disk would show as a
    // difference from the earlier bytes.
    QCOMPARE(readFile(path), before);
}

void HistoryFileTest::readsTheDocumentAsQtReadsItWhole_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty object") << QByteArray("{}");
    // The table does not say which documents are valid; Qt's own parser decides that for each row
    // when the test runs.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"2024-03-09\":{\"tokens\":1}}");
    QTest::newRow("white space everywhere")
        << QByteArray(" \t\r\n{ \"2024-03-09\" :\n{ \"tokens\" : 1 } ,\r\n\"2024-03-10\":{} }\n ");
    // The earlier, sound day of that name must not survive, since the later value 5 replaces it.
    // The next row is the reverse: the earlier 5 must not count as damage.
    QTest::newRow("the last of a name wins, and is no day")
        << QByteArray(R"({"2024-03-09":{"tokens":1},"2024-03-10":{"tokens":2},"2024-03-09":5})");
    QTest::newRow("the last of a name wins, and is a day")
        << QByteArray(R"({"2024-03-09":5,"2024-03-10":{"tokens":2},"2024-03-09":{"tokens":1}})");
    // The escapes spell "09", so the key is 2024-03-09. The second key ends in an escaped
    // backslash, after which the quote does close the text.
    QTest::newRow("escapes in a key") << QByteArray(R"({"2024-03-\u0030\u0039":{"tokens":1},"a\\":{}})");
    // Brackets and escaped quotes inside texts must not be counted when looking for the end of a
    // day.
    QTest::newRow("brackets and quotes in texts")
        << QByteArray(R"({"a{\"}[":{"models":[["m}]{\"",1,2]],"bySource":{"x{":{"t":1}}}})");
    QTest::newRow("a day that is no object") << QByteArray(R"({"a":1,"b":{"tokens":2},"c":[],"d":null})");
    QTest::newRow("a figure as text") << QByteArray(R"({"a":{"tokens":"12"},"b":{"tokens":2}})");
    QTest::newRow("numbers of every form")
        << QByteArray(R"({"a":{"tokens":1e3,"spend":-0.0,"requests":2E+1}})");
    QTest::newRow("text after the object") << QByteArray(R"({"a":{}} x)");
    QTest::newRow("a second object") << QByteArray(R"({"a":{}}{"b":{}})");
    // The length is given because QByteArray would otherwise stop at the NUL: eight characters of
    // JSON and the NUL make 9.
    QTest::newRow("a NUL after the object") << QByteArray("{\"a\":{}}\0", 9);
    QTest::newRow("a comma before the end") << QByteArray(R"({"a":{},})");
    QTest::newRow("no comma") << QByteArray(R"({"a":{} "b":{}})");
    QTest::newRow("no colon") << QByteArray(R"({"a" {}})");
    QTest::newRow("cut short") << QByteArray(R"({"a":{"tokens":1})");
    QTest::newRow("cut in a text") << QByteArray(R"({"a":{"mod)");
    QTest::newRow("brackets that do not pair") << QByteArray(R"({"a":{"models":[}}})");
    // By the time the damage shows, the first day has been passed already; it must still not be
    // returned, as the document as a whole is not valid JSON.
    QTest::newRow("a damaged later day") << QByteArray(R"({"a":{"tokens":1},"b":{"tokens":tru}})");
    QTest::newRow("a key that is no text") << QByteArray(R"({a:{}})");
    QTest::newRow("a raw line break in a key") << QByteArray("{\"a\nb\":{}}");
    QTest::newRow("top level an array") << QByteArray(R"([{"tokens":1}])");
    QTest::newRow("top level a number") << QByteArray("5");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("white space only") << QByteArray(" \n");
    // 0xC3 opens a two-byte character, but 0x28 cannot continue one.
    QTest::newRow("invalid UTF-8 in a key") << QByteArray("{\"\xc3\x28\":{\"tokens\":1}}");
}

// The document is read a day at a time; what comes of it is what Qt makes
// of the whole document, which the reference here reads in one piece and
// writes out again plainly.
void HistoryFileTest::readsTheDocumentAsQtReadsItWhole()
{
    QFETCH(QByteArray, document);
    QJsonParseError error{};
    const QJsonDocument whole = QJsonDocument::fromJson(document, &error);
    const bool valid = error.error == QJsonParseError::NoError && whole.isObject();
    // Writing the parsed document out again removes repeated names, escapes and white space, so
    // the reference poses none of the difficulties of the original. "[]" stands for invalid input,
    // because a top-level array is refused as well.
    const QByteArray plain = valid ? whole.toJson(QJsonDocument::Compact) : QByteArray("[]");
    QCOMPARE(HistoryCodec::strictRead(document), HistoryCodec::strictRead(plain));
    QCOMPARE(HistoryCodec::salvageRead(document), HistoryCodec::salvageRead(plain));
    // Equal answers to both texts would not prove a refusal, so for invalid input the empty
    // results are checked directly.
    if (!valid) {
        QCOMPARE(HistoryCodec::strictRead(document), std::nullopt);
        QVERIFY(HistoryCodec::salvageRead(document).isEmpty());
    }
}

// A day's text is a few kilobytes; a megabyte of it is damage that would
// cost many times its size as a tree.
void HistoryFileTest::anOutsizeDayIsDamage()
{
    QByteArray models;
    // The loop runs until the text is long enough, not for a fixed number of entries. Each entry
    // is valid on its own, so only the size of the day can be the reason to refuse it.
    for (int i = 0; models.size() < 1'100'000; ++i)
        models += (i ? "," : "") + QByteArray(R"(["m)") + QByteArray::number(i) + R"(",0.001,1])";
    const QByteArray document =
        R"({"2024-03-08":{"tokens":5},"2024-03-09":{"tokens":1,"models":[)" + models + "]}}";
    QCOMPARE(HistoryCodec::strictRead(document), std::nullopt);
    const DayMap salvaged = HistoryCodec::salvageRead(document);
    // The small day beside it is kept: the limit applies to each day's text, not to the document.
    QCOMPARE(salvaged.keys(), QStringList{u"2024-03-08"_qs});
    QCOMPARE(salvaged.first().tokens, 5.0);
}

// Days of a century are 36,525; a document of far more members (each a day
// record many times the size of its text) is no history.
void HistoryFileTest::aDocumentOfFarTooManyDays()
{
    QByteArray document = "{";
    // Counting from 0 to 100,000 inclusive gives 100,001 members, one too many. Empty days count
    // like any others.
    for (int i = 0; i <= 100'000; ++i)
        document += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":{}";
    document += '}';
    QCOMPARE(HistoryCodec::strictRead(document), std::nullopt);
    QVERIFY(HistoryCodec::salvageRead(document).isEmpty());
    // Cuts off the last member together with the closing brace, which is then put back. That
    // leaves exactly 100,000 days, the largest number still read.
    document.chop(QByteArrayLiteral(",\"100000\":{}}").size());
    document += '}';
    QCOMPARE(HistoryCodec::strictRead(document)->size(), 100'000);
}

void HistoryFileTest::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (const auto kind : {SpecialFiles::Kind::fifo, SpecialFiles::Kind::directory,
                            SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

// A FIFO would hold the load (and with it the quit) for ever; no copy can be
// made of such a thing, so nothing may ever be written in its place.
void HistoryFileTest::refusesWhatIsNoRegularFile()
{
    QFETCH(SpecialFiles::Kind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_qs);
    // Making one can fail, as device files commonly need special rights; only that row is skipped
    // then.
    if (!SpecialFiles::make(kind, path))
        QSKIP("this user cannot make one here");
    const HistoryFile::Decoded decoded = HistoryFile::decodeFromDisk(path, copyTime);
    QCOMPARE(decoded.error, std::optional(u"history file unreadable: not a regular file ("_qs +
                                          QLatin1StringView(SpecialFiles::name(kind)) +
                                          u"); it is left as it is and this run saves no history"_qs));
    QVERIFY(decoded.readFailed);
    // uncopied tells the caller that no copy exists, so saving over this path would lose what is
    // there; damagedFiles shows it false once a copy was kept.
    QVERIFY(decoded.uncopied);
    QVERIFY(decoded.days.isEmpty());
    // Asked directly, the copying step refuses as well and gives no name.
    QCOMPARE(HistoryFile::quarantineUnreadable(path, copyTime), std::nullopt);
    QCOMPARE(SpecialFiles::kindAt(path), std::optional(kind));
    // QDir::System is needed to list FIFOs, sockets and devices, and QDir::Hidden would reveal a
    // leftover with a leading dot.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{u"history.json"_qs});
}

void HistoryFileTest::anOutsizeFileIsNotRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_qs);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sets the length without writing any contents, one byte past the largest size still
        // accepted.
        QVERIFY(file.resize(Config::maxHistoryFileBytes + 1));
    }
    const HistoryFile::Decoded decoded = HistoryFile::decodeFromDisk(path, copyTime);
    QCOMPARE(decoded.error,
             std::optional(u"history file unreadable: larger than 16 MB; it is left as it is and "
                           "this run saves no history"_qs));
    QVERIFY(decoded.readFailed);
    QVERIFY(decoded.uncopied);
    // No copy is made of an outsize file either, which is why uncopied is set.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"history.json"_qs});
}

void HistoryFileTest::aCancelledLoadGivesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_qs);
    QCOMPARE(HistoryFile::writePayload({{u"2024-03-09"_qs, DayRec(1, 2, 3, 4)}}, path), std::nullopt);
    // The flag is raised before the load starts, so the outcome does not depend on timing.
    std::atomic<bool> cancel = true;
    const HistoryFile::Decoded decoded = HistoryFile::decodeFromDisk(path, copyTime, &cancel);
    QVERIFY(decoded.days.isEmpty());
    QCOMPARE(decoded.error, std::nullopt);
    // With no days and no error, only readFailed tells a cancelled load from a missing file, where
    // it is false.
    QVERIFY(decoded.readFailed);
    // Here an empty optional means cancelled, not damaged. The load must not mistake one for the
    // other, and the last check shows that it set no copy aside.
    QCOMPARE(HistoryCodec::strictRead(readFile(path), &cancel), std::nullopt);
    QVERIFY(HistoryCodec::salvageRead(readFile(path), &cancel).isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"history.json"_qs});
}

QTEST_GUILESS_MAIN(HistoryFileTest)
#include "tst_historyfile.moc"
