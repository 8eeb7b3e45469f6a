// SPDX-License-Identifier: MIT
// Drills for the history file under a real velvora process: killed in the
// middle of saves, a full disk, a read-only folder, a damaged file at start.
// The file on disk must always be a complete history, old or new, and the
// user must be told when it could not be written.

#include "drillhistory.h"
#include "history/daykey.h"
#include "history/historycodec.h"
#include "requestlog.h"
#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Days before the proxy's report begins, with every kind of content, so a
// save has a few megabytes to write and a lost day would show.
DayMap pastDays(int count)
{
    return busyPastDays(count, 10);
}

QByteArray encoded(const DayMap &days)
{
    return std::get<QByteArray>(HistoryCodec::encode(days));
}

// Every day of `before` is still there, none of its figures smaller.
bool keepsEveryDay(const DayMap &after, const DayMap &before)
{
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto found = after.constFind(it.key());
        if (found == after.cend() || found->tokens < it->tokens || found->spend < it->spend ||
            found->models.size() < qMin<qsizetype>(it->models.size(), 8) ||
            found->bySource.value_or(SourceMap()).size() < it->bySource.value_or(SourceMap()).size())
            return false;
    }
    return true;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process holds a file of the history folder open. Once the
// load is done only a save does (its temporary file, named or not).
bool saving(qint64 pid, const QString &folder)
{
    const QString prefix = QFileInfo(folder).canonicalFilePath() + u'/';
    const QDir descriptors(u"/proc/%1/fd"_s.arg(pid));
    for (const QString &name :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)).startsWith(prefix))
            return true;
    }
    return false;
}

// A mount namespace of velvora's own, in which a drill may mount a small
// disk or make a folder read-only without touching the machine. User
// namespaces let an ordinary user make one, where the system allows it.
bool mountNamespaces()
{
    QProcess probe;
    probe.start(u"unshare"_s, {u"--user"_s, u"--map-root-user"_s, u"--mount"_s, u"true"_s});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

QStringList inMountNamespace(const QString &setUp)
{
    return {u"unshare"_s,
            u"--user"_s,
            u"--map-root-user"_s,
            u"--mount"_s,
            u"sh"_s,
            u"-c"_s,
            u"set -e\n"_s + setUp + u"\nexec \"$0\" \"$@\""_s};
}

} // namespace

class HistoryDrillsTest : public QObject
{
    Q_OBJECT

private slots:
    void killedDuringSaves();
    void fullDisk_data();
    void fullDisk();
    void readOnlyFolder();
    void damagedFileAtStart();
    void quitSignalSavesTheHistory_data();
    void quitSignalSavesTheHistory();
};

void HistoryDrillsTest::killedDuringSaves()
{
    SimHome home(busyProxy());
    const DayMap original = pastDays(1500);
    const QString file = home.config().historyFilePath();
    home.writeFile(u".local/share/Velvora/history.json"_s, encoded(original));
    QProcessEnvironment environment = home.environment();
    environment.insert(u"VELVORA_TRACE"_s, u"1"_s); // says when the file's days are merged
    const QRegularExpression merged(u"history decode merged \\(\\d+ days\\)"_s);
    QRandomGenerator random(20250309);

    constexpr int kills = 50;
    int replaced = 0;
    int midWrite = 0;
    QByteArray previous = contents(file);
    for (int round = 0; round < kills; ++round) {
        VelvoraProcess velvora({u"--headless"_s}, environment);
        QVERIFY(velvora.started());
        QVERIFY2(velvora.waitForError(merged, 30000), qPrintable(velvora.errors()));
        bool writing = false;
        if (round % 8 == 7) {
            // In the middle of a debounced save, as soon as it opens its file. The
            // first save follows the first credited poll by five seconds; a
            // sanitizer build on a busy machine can take far longer to get there.
            QDeadlineTimer deadline(90000);
            while (!(writing = saving(velvora.pid(), home.dataFolder())) && !deadline.hasExpired())
                QTest::qWait(0);
            QVERIFY2(writing, "no save started");
        } else {
            // In the middle of the save at quit, or just before or after it.
            QTest::qWait(int(random.bounded(600)));
            velvora.terminate();
            QThread::usleep(random.bounded(80'000));
            writing = saving(velvora.pid(), home.dataFolder());
        }
        velvora.kill();
        // Killed, or ended by the terminate signal just before the kill.
        const int status = velvora.finish(10000);
        QVERIFY2(status == -1 || status == 0, qPrintable(u"exit status %1"_s.arg(status)));
        midWrite += writing ? 1 : 0;

        const QByteArray now = contents(file);
        const auto days = HistoryCodec::strictRead(now);
        QVERIFY2(days, qPrintable(u"round %1: the file is not a complete history"_s.arg(round)));
        QVERIFY2(keepsEveryDay(*days, original), qPrintable(u"round %1: a day was lost"_s.arg(round)));
        if (now != previous)
            ++replaced;
        previous = now;
    }
    const QStringList files = QDir(home.dataFolder()).entryList(QDir::Files | QDir::Hidden);
    qInfo("%d kills, %d of them while a save had its file open; the file was replaced %d times; "
          "the folder holds %s",
          kills, midWrite, replaced, qPrintable(files.join(u", "_s)));
    QVERIFY(replaced > 0);
    QVERIFY(midWrite > 0);
}

void HistoryDrillsTest::fullDisk_data()
{
    QTest::addColumn<int>("oldDays");
    QTest::addColumn<int>("room"); // bytes left free on the disk
    // A small file fits a write buffer: its write fails only when the buffer is flushed.
    QTest::newRow("no room, small file") << 1 << 0;
    QTest::newRow("no room, large file") << 12 << 0;
    QTest::newRow("a little room, large file") << 12 << 8192;
}

void HistoryDrillsTest::fullDisk()
{
    QFETCH(int, oldDays);
    QFETCH(int, room);
    SimHome home(busyProxy());
    const DayMap old = pastDays(oldDays);
    const QByteArray oldBytes = encoded(old);
    const QString folder = home.dataFolder();
    QString fileSeen = home.config().historyFilePath();
    QStringList launcher;
    std::function<bool(qint64)> makeRoom;
    if (mountNamespaces()) {
        // A small disk, filled to the last page.
        const QString staged = home.writeFile(u"staged-history.json"_s, oldBytes);
        QDir().mkpath(folder);
        launcher = inMountNamespace(u"mount -t tmpfs -o size=256k velvora-drill '%1'\n"
                                    "cp '%2' '%1/history.json'\n"
                                    "dd if=/dev/zero of='%1/filler' bs=4096 2>/dev/null || true\n"
                                    "truncate -s -%3 '%1/filler'"_s.arg(folder, staged)
                                        .arg(room));
        makeRoom = [folder](qint64 pid) {
            return QFile::remove(u"/proc/%1/root%2/filler"_s.arg(pid).arg(folder));
        };
    } else {
        // No mount namespaces here: a file-size limit just above the old file
        // fails the write the same way (with "File too large"). The signal
        // that limit raises is ignored, as a full disk raises none.
        qInfo("mount namespaces are not available: a file-size limit stands in for the full disk");
        home.writeFile(u".local/share/Velvora/history.json"_s, oldBytes);
        launcher = {u"prlimit"_s, u"--fsize=%1"_s.arg(oldBytes.size() + 16), u"sh"_s, u"-c"_s,
                    u"trap '' XFSZ; exec \"$0\" \"$@\""_s};
        makeRoom = [](qint64 pid) {
            return QProcess::execute(u"prlimit"_s,
                                     {u"--pid"_s, QString::number(pid), u"--fsize=unlimited"_s}) == 0;
        };
    }

    VelvoraProcess velvora({u"--headless"_s}, home.environment(), launcher);
    QVERIFY(velvora.started());
    if (launcher.first() == u"unshare")
        fileSeen = u"/proc/%1/root%2"_s.arg(velvora.pid()).arg(home.config().historyFilePath());
    // The message says what failed, in the system's words.
    const QString reason =
        launcher.first() == u"unshare" ? u"No space left on device"_s : u"File too large"_s;
    const QRegularExpression failed(u"^velvora: history save failed: "_s + reason + u"$"_s,
                                    QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForError(failed, 30000), qPrintable(velvora.errors()));
    // Never replaced by less: a crash now would find the old file, whole.
    QCOMPARE(contents(fileSeen), oldBytes);
    QTest::qWait(6000); // and the next debounced save fails the same way
    QCOMPARE(contents(fileSeen), oldBytes);
    // A failed save leaves nothing half-written behind.
    for (const QString &name : QDir(QFileInfo(fileSeen).absolutePath()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(name == u"history.json" || name == u"filler" || name == u"velvora.pid", qPrintable(name));

    // Room again: the next save writes everything, the old days included.
    QVERIFY(makeRoom(velvora.pid()));
    QTRY_VERIFY_WITH_TIMEOUT(contents(fileSeen) != oldBytes, 30000);
    const auto days = HistoryCodec::strictRead(contents(fileSeen));
    QVERIFY(days);
    QVERIFY(keepsEveryDay(*days, old));
    QVERIFY(creditedTokensByDay(*days).value(DayKey::dayKey(wallClock())) > 0 ||
            creditedTokensByDay(*days).value(DayKey::dayKey(wallClock() - 60)) > 0);
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
}

void HistoryDrillsTest::readOnlyFolder()
{
    SimHome home(busyProxy());
    const QByteArray oldBytes = encoded(pastDays(12));
    const QString file = home.writeFile(u".local/share/Velvora/history.json"_s, oldBytes);
    const QString folder = home.dataFolder();
    QStringList launcher;
    if (mountNamespaces()) {
        launcher = inMountNamespace(u"mount --bind '%1' '%1'\nmount -o remount,bind,ro '%1'"_s.arg(folder));
    } else if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        QSKIP("neither mount namespaces nor an ordinary user: nothing here can make a folder read-only for "
              "root");
    }

    VelvoraProcess velvora({u"--headless"_s}, home.environment(), launcher);
    QVERIFY(velvora.started());
    const QRegularExpression failed(u"^velvora: history save failed: \\S.*$"_s,
                                    QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForError(failed, 30000), qPrintable(velvora.errors()));
    QVERIFY(velvora.running());
    QCOMPARE(contents(file), oldBytes);
    // The save at quit fails the same way and the process still ends cleanly.
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
    QCOMPARE(contents(file), oldBytes);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"history.json"_s});
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void HistoryDrillsTest::damagedFileAtStart()
{
    SimHome home(busyProxy());
    QFile fixture(qEnvironmentVariable("VELVORA_SOURCE_DIR") +
                  u"/tests/fixtures/history/partly-valid.json"_s);
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray damaged = fixture.readAll();
    const DayMap readable = HistoryCodec::salvageRead(damaged);
    QCOMPARE(readable.size(), 2);
    const QString file = home.writeFile(u".local/share/Velvora/history.json"_s, damaged);
    home.simulator().failWith(u"/user/daily/activity"_s, 500);
    home.simulator().failWith(u"/user/daily/activity/aggregated"_s, 500);

    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const QRegularExpression salvaged(
        u"^velvora: history file had unreadable entries; salvage-loaded 2 days; copied to "
        "(history\\.corrupt-\\d{8}-\\d{6}\\.json)$"_s,
        QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForError(salvaged, 30000), qPrintable(velvora.errors()));
    const QString copy = home.dataFolder() + u'/' + salvaged.match(velvora.errors()).captured(1);
    QCOMPARE(contents(copy), damaged);
    QCOMPARE(QFile::permissions(copy) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Requests are credited, saves come due, but the damaged file stays as it
    // was until the proxy's daily report has been read.
    QTRY_VERIFY_WITH_TIMEOUT(home.simulator().hitCount(u"/spend/logs/v2"_s) > 3, 15000);
    QTest::qWait(int(1000 * 8));
    QCOMPARE(contents(file), damaged);

    home.simulator().clearFaults();
    // The daily report is asked for again at the next minute's history tick.
    QTRY_VERIFY_WITH_TIMEOUT(contents(file) != damaged, 90000);
    const auto days = HistoryCodec::strictRead(contents(file));
    QVERIFY2(days, "the file was replaced by a complete history");
    QVERIFY(keepsEveryDay(*days, readable));
    QCOMPARE(contents(copy), damaged);
    velvora.terminate();
    QCOMPARE(velvora.finish(20000), 0);
}

void HistoryDrillsTest::quitSignalSavesTheHistory_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("interrupt") << SIGINT;
    QTest::newRow("terminate") << SIGTERM;
    QTest::newRow("hang up") << SIGHUP; // the terminal it ran in was closed
}

// Each way a user stops the program from outside ends it like Quit: the
// history saved, exit status 0.
void HistoryDrillsTest::quitSignalSavesTheHistory()
{
    QFETCH(int, signalNumber);
    SimHome home(busyProxy());
    QProcessEnvironment environment = home.environment();
    environment.insert(u"VELVORA_TRACE"_s, u"1"_s); // tells of the save at quit
    VelvoraProcess velvora({u"--headless"_s}, environment);
    QVERIFY(velvora.started());
    const QRegularExpression credited(u"first fast poll complete"_s);
    QVERIFY2(velvora.waitForError(credited, 30000), qPrintable(velvora.errors()));
    QVERIFY2(velvora.waitForError(QRegularExpression(u"history decode merged"_s), 30000),
             qPrintable(velvora.errors()));
    QCOMPARE(::kill(pid_t(velvora.pid()), signalNumber), 0);
    QCOMPARE(velvora.finish(20000), 0);
    QVERIFY2(velvora.errors().contains(u"history saved at quit"_s), qPrintable(velvora.errors()));
    const auto days = HistoryCodec::strictRead(contents(home.config().historyFilePath()));
    QVERIFY(days);
    QVERIFY(creditedTokensByDay(*days).value(DayKey::dayKey(wallClock())) > 0 ||
            creditedTokensByDay(*days).value(DayKey::dayKey(wallClock() - 60)) > 0);
}

QTEST_GUILESS_MAIN(HistoryDrillsTest)
#include "tst_historydrills.moc"
