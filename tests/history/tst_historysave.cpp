// SPDX-License-Identifier: MIT
#include "core/config.h"
#include "history/daykey.h"
#include "history/historycodec.h"
#include "history/historyfile.h"
#include "history/historystore.h"
#include "history/historywriter.h"
#include "support/manualscheduler.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

DayMap readDays(const QString &path)
{
    return HistoryCodec::strictRead(readFile(path)).value_or(DayMap{{u"<unreadable>"_qs, DayRec()}});
}

Req request(Instant start, const QString &source)
{
    Req r;
    r.start = start;
    r.end = start + 2;
    r.genStart = start + 1;
    r.source = source;
    return r;
}

// One store over a temporary home, with manual time.
struct Fixture
{
    explicit Fixture(bool onceMode = false, const QByteArray *fileContents = nullptr)
        : config(home.settingsPath(), home.environment()), scheduler(clock)
    {
        path = home.dataFolder() + u"/history.json"_qs;
        if (fileContents)
            home.writeFile(u".local/share/Velvora/history.json"_qs, *fileContents);
        store = std::make_unique<HistoryStore>(path, config, clock, scheduler, onceMode);
    }
    TempHome home;
    Config config;
    ManualClock clock;
    ManualScheduler scheduler;
    QString path;
    std::unique_ptr<HistoryStore> store;
};

} // namespace

class HistorySaveTest : public QObject
{
    Q_OBJECT

private slots:
    void noFileLoadsEmptyAndSaves();
    void debouncedSaveWritesFiveSecondsAfterTheFirstChange();
    void saveBeforeTheLoadIsRetriedUntilMerged();
    void damagedFileIsNeverOverwritten();
    void pruningAtThirtyNineAndFortyOneDays();
    void twelveModelsAreWrittenAsEight();
    void commandLineModesNeverWrite();
    void failedWriteKeepsTheRevisionDirty();
    void finalSaveIsNeverOvertakenByQueuedSaves();
};

void HistorySaveTest::noFileLoadsEmptyAndSaves()
{
    Fixture f;
    QTRY_VERIFY(f.store->mergeDone());
    QCOMPARE(f.store->lastError(), std::nullopt);
    QCOMPARE(f.store->lastReadError(), std::nullopt);
    f.store->save(false);
    QTRY_COMPARE(f.store->lastSavedRevision(), f.store->daysRevision());
    QCOMPARE(readFile(f.path), QByteArray("{}"));
    QCOMPARE(QFile::permissions(f.path) & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QDir(f.home.dataFolder()).entryList(QDir::Files), QStringList{u"history.json"_qs});
}

void HistorySaveTest::debouncedSaveWritesFiveSecondsAfterTheFirstChange()
{
    Fixture f;
    QTRY_VERIFY(f.store->mergeDone());
    const Instant start = f.clock.now() - 100;
    f.store->credit(request(start, u"cli"_qs), 10, 0.5, false);
    f.scheduler.advance(3);
    f.store->credit(request(start + 1, u"web"_qs), 20, 0.25, false);
    QCOMPARE(f.scheduler.pendingDelays(), std::vector<double>{2});
    f.scheduler.advance(1.9);
    QVERIFY(!QFile::exists(f.path));
    f.scheduler.advance(0.1);
    QTRY_COMPARE(f.store->lastSavedRevision(), f.store->daysRevision());
    const DayRec day = readDays(f.path).value(DayKey::dayKey(start));
    QCOMPARE(day.bySource, std::optional(SourceMap{{u"cli"_qs, {10, 0.5}}, {u"web"_qs, {20, 0.25}}}));
    QCOMPARE(f.scheduler.pendingCount(), 0);
}

void HistorySaveTest::saveBeforeTheLoadIsRetriedUntilMerged()
{
    const Instant start = ManualClock().now() - 100;
    const QString key = DayKey::dayKey(start);
    const QByteArray file = R"({")" + key.toLatin1() + R"(":{"tokens":50,"bySource":{"cli":{"t":1,"s":1}}}})";
    Fixture f(false, &file);
    // No event loop has run, so the file's days cannot have been merged yet.
    f.store->credit(request(start, u"cli"_qs), 10, 0.5, false);
    f.store->save(false);
    QCOMPARE(f.scheduler.pendingDelays(), std::vector<double>{5});
    f.scheduler.advance(5);
    QVERIFY(!f.store->mergeDone());
    QCOMPARE(f.scheduler.pendingDelays(), std::vector<double>{5});
    QTRY_VERIFY(f.store->mergeDone());
    f.scheduler.advance(5);
    QTRY_COMPARE(f.store->lastSavedRevision(), f.store->daysRevision());
    const DayRec day = readDays(f.path).value(key);
    QCOMPARE(day.tokens, 50.0);
    QCOMPARE(day.bySource, std::optional(SourceMap{{u"cli"_qs, {11, 1.5}}}));
}

void HistorySaveTest::damagedFileIsNeverOverwritten()
{
    const QByteArray damaged;
    Fixture f(false, &damaged);
    QTRY_VERIFY(f.store->mergeDone());
    QVERIFY(f.store->lastReadError());
    QVERIFY(f.store->lastReadError()->startsWith(u"history file unreadable; copied to history.corrupt-"_qs));
    QCOMPARE(f.store->lastError(), f.store->lastReadError());
    f.store->credit(request(f.clock.now() - 100, u"cli"_qs), 10, 0.5, false);
    f.scheduler.advance(5);
    f.store->save(true);
    QCOMPARE(QFileInfo(f.path).size(), 0);
    QCOMPARE(QDir(f.home.dataFolder()).entryList(QDir::Files).size(), 2);
}

void HistorySaveTest::pruningAtThirtyNineAndFortyOneDays()
{
    const Instant now = ManualClock().now();
    const QString day41 = DayKey::dayKey(now - 41 * 86400.0);
    const QString day39 = DayKey::dayKey(now - 39 * 86400.0);
    const QString old = DayKey::dayKey(now - 200 * 86400.0);
    const QString file =
        u"{\"%1\":{\"completion\":5},\"%2\":{},\"%3\":{\"requests\":1},\"x\":{},\"y\":{\"spend\":1}}"_qs.arg(
            day41, day39, old);
    const QByteArray contents = file.toUtf8();
    Fixture f(false, &contents);
    QTRY_VERIFY(f.store->mergeDone());
    f.store->save(true);
    QCOMPARE(readDays(f.path).keys(), (QStringList{old, day39, u"y"_qs}));
}

void HistorySaveTest::twelveModelsAreWrittenAsEight()
{
    QByteArray file = R"({"2024-03-09":{"tokens":1,"models":[)";
    for (int i = 1; i <= 12; ++i)
        file += (i > 1 ? "," : "") + QByteArray(R"(["m)") + QByteArray::number(i) + R"(",)" +
                QByteArray::number(i % 5) + ",1]";
    file += "]}}";
    Fixture f(false, &file);
    QTRY_VERIFY(f.store->mergeDone());
    f.store->save(true);
    const QList<DayRec::ModelRec> written = readDays(f.path).value(u"2024-03-09"_qs).models;
    QStringList names;
    for (const auto &model : written)
        names << model.name;
    QCOMPARE(names,
             (QStringList{u"m4"_qs, u"m9"_qs, u"m3"_qs, u"m8"_qs, u"m2"_qs, u"m7"_qs, u"m12"_qs, u"m1"_qs}));
    QCOMPARE(f.store->days().value(u"2024-03-09"_qs).models.size(), 12);
}

void HistorySaveTest::commandLineModesNeverWrite()
{
    const QByteArray file = R"({"2024-03-09":{"tokens":1}})";
    Fixture f(true, &file);
    QVERIFY(f.store->mergeDone());
    QCOMPARE(f.store->days().size(), 1);
    f.store->credit(request(f.clock.now() - 100, u"cli"_qs), 10, 0.5, false);
    f.store->save(false);
    f.store->save(true);
    QCOMPARE(f.scheduler.pendingCount(), 0);
    QCOMPARE(readFile(f.path), file);
}

void HistorySaveTest::failedWriteKeepsTheRevisionDirty()
{
    Fixture f;
    QTRY_VERIFY(f.store->mergeDone());
    QVERIFY(QDir().mkpath(f.path)); // a folder where the file belongs
    QSignalSpy told(f.store.get(), &HistoryStore::lastErrorChanged);
    f.store->save(true);
    QVERIFY(f.store->lastError());
    QVERIFY(f.store->lastError()->startsWith(u"history save failed: "_qs));
    QCOMPARE(f.store->lastSavedRevision(), -1);
    // The user is told once, not at every retry that fails the same way.
    f.store->save(true);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first().value<std::optional<QString>>(), f.store->lastError());
    QVERIFY(QDir().rmdir(f.path));
    f.store->save(false);
    QTRY_COMPARE(f.store->lastSavedRevision(), f.store->daysRevision());
}

void HistorySaveTest::finalSaveIsNeverOvertakenByQueuedSaves()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_qs);
    const DayMap older{{u"2024-03-09"_qs, DayRec(1, 0, 0, 0)}};
    const DayMap newest{{u"2024-03-09"_qs, DayRec(2, 0, 0, 0)}};
    {
        // The queued write of the older snapshot is slow, so without ordering it would land last.
        HistoryWriter writer([](const DayMap &days, const QString &file) {
            if (days.first().tokens == 1)
                QThread::msleep(300);
            return HistoryFile::writePayload(days, file);
        });
        writer.submit(1, older, path);
        QCOMPARE(writer.writeNow(newest, path), std::nullopt);
    }
    QCOMPARE(readDays(path), newest);
}

QTEST_GUILESS_MAIN(HistorySaveTest)
#include "tst_historysave.moc"
