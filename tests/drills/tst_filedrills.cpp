// SPDX-License-Identifier: MIT
// Drills for what stands in the place of velvora's files: FIFOs where its
// settings, pid file, history and token belong, a device as the export's
// target, a history and a spend-log page far larger than any real one. The
// process must start (or refuse with a clear message), leave those things
// as they were, and end at a stop signal.

#include "drillhistory.h"
#include "history/daykey.h"
#include "history/historycodec.h"
#include "requestlog.h"
#include "support/nonregularfiles.h"
#include "support/simhome.h"
#include "velvoraprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The bound on a stop signal here is generous: what is drilled is that the
// process ends at all, not how fast.
constexpr int endsWithin = 10'000;

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `count` days before today, as a busy install of years holds them.
QByteArray historyOf(int count)
{
    return std::get<QByteArray>(HistoryCodec::encode(busyPastDays(count, 2)));
}

// A shell that runs its setting up in a mount namespace of its own, then
// velvora, then reports what the device node is afterwards.
QStringList deviceLauncher(const QStringList &unshare, const QString &folder, const QString &node)
{
    const QString script = u"mount -t tmpfs velvora-drill '%1' && mknod '%1/full' %2 || exit 99\n"
                           "\"$0\" \"$@\"; status=$?\n"
                           "printf 'after: %s\\n' \"$(stat -c %F '%1/full')\" >&2\n"
                           "exit $status"_s.arg(folder, node);
    return QStringList{u"unshare"_s} + unshare + QStringList{u"sh"_s, u"-c"_s, script};
}

bool launches(const QStringList &launcher)
{
    QProcess probe;
    probe.start(launcher.first(), launcher.mid(1) + QStringList{u"true"_s});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

} // namespace

class FileDrillsTest : public QObject
{
    Q_OBJECT

private slots:
    void exportToACharacterDevice();
    void fifoInPlaceOfAFile_data();
    void fifoInPlaceOfAFile();
    void historyOverTheBound();
    void stopDuringTheLoadOfABigHistory();
    void spendPageOverTheBound();
};

// As root, --export-csv /dev/full used to turn the device into a regular
// file. Here the device is a node on a file system of a private mount
// namespace: the machine's own /dev is never touched.
void FileDrillsTest::exportToACharacterDevice()
{
    TempHome home;
    home.writeFile(u".local/share/Velvora/history.json"_s, historyOf(3));
    const QString folder = home.path() + u"/devices"_s;
    QVERIFY(QDir().mkpath(folder));
    // Root makes the node of /dev/full itself; an ordinary user, in a user
    // namespace, the 0:0 node, which is a character device as well.
    QStringList launcher;
    for (const auto &[unshare, node] :
         {std::pair{QStringList{u"--mount"_s}, u"c 1 7"_s},
          std::pair{QStringList{u"--user"_s, u"--map-root-user"_s, u"--mount"_s}, u"c 0 0"_s}}) {
        if (unshare.size() == 1 && ::geteuid() != 0)
            continue;
        const QStringList candidate = deviceLauncher(unshare, folder, node);
        if (launches(candidate)) {
            launcher = candidate;
            break;
        }
    }
    if (launcher.isEmpty())
        QSKIP("no mount namespace with a device node can be made here");

    const QString device = folder + u"/full"_s;
    VelvoraProcess velvora({u"--export-csv"_s, device}, home.environment(), launcher);
    QCOMPARE(velvora.finish(30000), 1);
    const QString errors = velvora.errors();
    QVERIFY2(errors.contains(u"--export-csv failed: "_s + device +
                             u": not a regular file (a character device); left as it is\n"_s),
             qPrintable(errors));
    QVERIFY2(errors.contains(u"--export-csv: give - as the path to write to standard output\n"_s),
             qPrintable(errors));
    QVERIFY2(errors.contains(u"after: character special file\n"_s), qPrintable(errors));
}

void FileDrillsTest::fifoInPlaceOfAFile_data()
{
    QTest::addColumn<QString>("file");   // below the temporary home
    QTest::addColumn<QString>("notice"); // a line on standard error; "%1" is the file's path
    QTest::newRow("settings") << u".config/Velvora/Velvora.conf"_s
                              << u"velvora: warning: settings file %1 ignored: not a regular file (a FIFO); "
                                 "changes to the settings are not saved"_s;
    QTest::newRow("pid file") << u".local/share/Velvora/velvora.pid"_s
                              << u"velvora: warning: the pid file %1 is not a regular file (a FIFO); left as "
                                 "it is, so nothing keeps a second copy of Velvora from starting"_s;
    QTest::newRow("history")
        << u".local/share/Velvora/history.json"_s
        << u"velvora: history file unreadable: not a regular file (a FIFO); it is left as "
           "it is and this run saves no history"_s;
    QTest::newRow("history state") << u".local/share/Velvora/history-state.json"_s << QString();
    QTest::newRow("dashboard token") << u".config/Velvora/dashboard-token"_s << QString();
}

// Opening a FIFO for reading waits for a writer: the start-up hung in the
// settings read and in the pid file's, and with a FIFO history the stop
// signal never ended the process (it waited for the load). No key is set
// up: with its settings unread, velvora must not be sending one anywhere.
void FileDrillsTest::fifoInPlaceOfAFile()
{
    QFETCH(QString, file);
    QFETCH(QString, notice);
    TempHome home;
    const QString path = home.path() + u'/' + file;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(SpecialFiles::make(SpecialFiles::Kind::fifo, path));

    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    QVERIFY(velvora.started());
    QVERIFY2(velvora.dashboardURL(30000), qPrintable(velvora.errors()));
    if (!notice.isEmpty()) {
        const QRegularExpression line(u'^' + QRegularExpression::escape(notice.replace(u"%1"_s, path)) + u'$',
                                      QRegularExpression::MultilineOption);
        QVERIFY2(velvora.waitForError(line, 10000), qPrintable(velvora.errors()));
    }
    velvora.terminate();
    QCOMPARE(velvora.finish(endsWithin), 0);
    QCOMPARE(SpecialFiles::kindAt(path), std::optional(SpecialFiles::Kind::fifo));
}

// A history of 204 MB took 1.77 GB to load and held a stop signal for 11 s.
// Over the bound it is not read: said, left as it is, never written over.
void FileDrillsTest::historyOverTheBound()
{
    TempHome home;
    const QByteArray history = historyOf(8800);
    QVERIFY2(history.size() > 16'000'000, qPrintable(QString::number(history.size())));
    const QString path = home.writeFile(u".local/share/Velvora/history.json"_s, history);
    const QString message = u"history file unreadable: larger than 16 MB; it is left as it is and this run "
                            "saves no history"_s;

    VelvoraProcess velvora({u"--headless"_s}, home.environment());
    const QRegularExpression line(u"^velvora: "_s + QRegularExpression::escape(message) + u'$',
                                  QRegularExpression::MultilineOption);
    QVERIFY2(velvora.waitForError(line, 30000), qPrintable(velvora.errors()));
    velvora.terminate();
    QCOMPARE(velvora.finish(endsWithin), 0);
    QCOMPARE(contents(path), history);

    VelvoraProcess exporter({u"--export-csv"_s, home.path() + u"/out.csv"_s}, home.environment());
    QCOMPARE(exporter.finish(30000), 1);
    QCOMPARE(exporter.errors(), u"--export-csv: "_s + message + u'\n');
    QVERIFY(!QFile::exists(home.path() + u"/out.csv"_s));
    // No copy of it either: a copy is made only of what is read.
    QCOMPARE(QDir(home.dataFolder()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"history.json"_s, u"velvora.pid"_s}));
}

// The largest history read is stopped in the middle of its load: the process
// ends, and the file is as it was (a load cut short is never saved).
void FileDrillsTest::stopDuringTheLoadOfABigHistory()
{
    TempHome home;
    const QByteArray history = historyOf(8100);
    QVERIFY2(history.size() < 16'000'000, qPrintable(QString::number(history.size())));
    const QString path = home.writeFile(u".local/share/Velvora/history.json"_s, history);
    QProcessEnvironment environment = home.environment();
    environment.insert(u"VELVORA_TRACE"_s, u"1"_s);
    VelvoraProcess velvora({u"--headless"_s}, environment);
    // Once the stop signals are taken up; the load runs on meanwhile.
    QVERIFY2(velvora.waitForError(QRegularExpression(u"applicationDidFinishLaunching begin"_s), 30000),
             qPrintable(velvora.errors()));
    velvora.terminate();
    QCOMPARE(velvora.finish(endsWithin), 0);
    QCOMPARE(contents(path), history);
}

// A page of 44 MB took 562 MB to read. Over the bound it is not read, and the
// status says why.
void FileDrillsTest::spendPageOverTheBound()
{
    SimHome home(busyProxy());
    home.simulator().setBodyFault(u"/spend/logs/ui"_s, BodyFault::oversize);
    VelvoraProcess velvora({u"--once"_s}, home.environment());
    QVERIFY(velvora.started());
    velvora.finish(60000);
    const QString output = velvora.output();
    QVERIFY2(output.contains(u"  error: LiteLLM sent a spend-log page of over 16 MB — page ignored\n"_s),
             qPrintable(output + velvora.errors()));
}

QTEST_GUILESS_MAIN(FileDrillsTest)
#include "tst_filedrills.moc"
