// SPDX-License-Identifier: MIT
#include "app/instanceguard.h"
#include "support/nonregularfiles.h"
#include "support/temphome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

// Real processes: a running "velvora" is a copy of sleep(1) under that name,
// another program is sleep(1) itself, a dead pid belongs to a process that has ended.
class InstanceGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls the _data slot first and then runs pidFiles() once for each row it added; the
    // two are paired by name, so rename them together.
    void pidFiles_data();
    void pidFiles();
    void missingFolderIsCreated();
    void leavesWhatIsNoRegularFile_data();
    void leavesWhatIsNoRegularFile();

private:
    // Declared before the processes so that it is destroyed after them: the folder with the copied
    // program outlasts the child that runs from it.
    QTemporaryDir m_bin;
    QProcess m_fakeVelvora;
    QProcess m_otherProgram;
    qint64 m_deadPid = 0;
};

void InstanceGuardTest::initTestCase()
{
    // Both children run the same code, so the executable's name or path is what tells them apart
    // in the rows. QFile::copy also copies the permissions, which keeps the copy executable.
    QVERIFY(QFile::copy(u"/bin/sleep"_qs, m_bin.path() + u"/velvora"_qs));
    // The 60 seconds have to outlast the whole test run; a copy that ended early would turn the
    // alreadyRunning rows into dead-process rows.
    m_fakeVelvora.start(m_bin.path() + u"/velvora"_qs, {u"60"_qs});
    m_otherProgram.start(u"/bin/sleep"_qs, {u"60"_qs});
    // processId() is 0 until a process has started, and pidFiles() writes these pids into its
    // files.
    QVERIFY(m_fakeVelvora.waitForStarted() && m_otherProgram.waitForStarted());
    QProcess ended;
    ended.start(u"/bin/true"_qs);
    QVERIFY(ended.waitForFinished());
    m_deadPid = ended.processId();
    // QProcess reports pid 0 when no process is running, and 0 cannot stand for a dead process,
    // hence the fallback number.
    if (m_deadPid == 0)
        m_deadPid = 999'999; // above the usual pid_max: no such process
}

void InstanceGuardTest::cleanupTestCase()
{
    m_fakeVelvora.kill();
    m_otherProgram.kill();
    m_fakeVelvora.waitForFinished();
    m_otherProgram.waitForFinished();
}

void InstanceGuardTest::pidFiles_data()
{
    QTest::addColumn<QString>(
        "contents"); // "%copy", "%other", "%dead", "%self" stand for those pids; "-" = no file
    QTest::addColumn<InstanceGuardResult>("result");
    QTest::newRow("no pid file") << u"-"_qs << InstanceGuardResult::proceed;
    QTest::newRow("another running copy") << u"%copy\n"_qs << InstanceGuardResult::alreadyRunning;
    QTest::newRow("copy, blanks around") << u"  %copy  \n"_qs << InstanceGuardResult::alreadyRunning;
    QTest::newRow("own pid") << u"%self\n"_qs << InstanceGuardResult::proceed;
    QTest::newRow("dead process") << u"%dead\n"_qs << InstanceGuardResult::proceed;
    QTest::newRow("another program") << u"%other\n"_qs << InstanceGuardResult::proceed;
    QTest::newRow("not a number") << u"velvora\n"_qs << InstanceGuardResult::proceed;
    // An empty string still creates a file, one of zero bytes, unlike "-", which creates none.
    QTest::newRow("empty") << QString() << InstanceGuardResult::proceed;
    // This is 2^32 + 1: cut down to 32 bits it would become 1, the pid of a process that does
    // exist.
    QTest::newRow("too large") << u"4294967297\n"_qs << InstanceGuardResult::proceed;
    QTest::newRow("negative") << u"-1\n"_qs << InstanceGuardResult::proceed;
}

void InstanceGuardTest::pidFiles()
{
    QFETCH(QString, contents);
    QFETCH(InstanceGuardResult, result);
    TempHome home;
    const QString path = home.dataFolder() + u"/velvora.pid"_qs;
    const qint64 self = QCoreApplication::applicationPid();
    if (contents != u"-") {
        contents.replace(u"%copy"_qs, QString::number(m_fakeVelvora.processId()));
        contents.replace(u"%other"_qs, QString::number(m_otherProgram.processId()));
        contents.replace(u"%dead"_qs, QString::number(m_deadPid));
        contents.replace(u"%self"_qs, QString::number(self));
        // This has to be the same file as path, or the guard would find no pid and the
        // alreadyRunning rows would fail.
        home.writeFile(u".local/share/Velvora/velvora.pid"_qs, contents.toUtf8());
    }
    // Taken after the file is written and before the guard runs; a missing file gives an empty
    // array.
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const auto outcome =
        runInstanceGuard(path, self, [self](qint64 pid) { return isOtherRunningCopy(pid, self); });
    QCOMPARE(outcome, result);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (result == InstanceGuardResult::alreadyRunning) {
        QCOMPARE(file.readAll(), before); // the running copy's file is left alone
        return;
    }
    // In the proceed rows the guard must have replaced the old contents completely, not appended
    // to them: exactly its own pid and a newline remain.
    QCOMPARE(file.readAll(), QByteArray::number(self) + '\n');
    struct stat attributes
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &attributes), 0);
    // The mask drops the file type bits that st_mode also holds, leaving read and write for the
    // owner alone.
    QCOMPARE(attributes.st_mode & 0777, mode_t(0600));
}

void InstanceGuardTest::missingFolderIsCreated()
{
    TempHome home;
    const QString path = home.path() + u"/a/b/Velvora/velvora.pid"_qs;
    // With no file there is no pid to judge. 4242 need not be a running process: the guard writes
    // the pid it is given.
    QCOMPARE(runInstanceGuard(path, 4242, [](qint64) { return false; }), InstanceGuardResult::proceed);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("4242\n"));
}

void InstanceGuardTest::leavesWhatIsNoRegularFile_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (const auto kind : {SpecialFiles::Kind::fifo, SpecialFiles::Kind::directory,
                            SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

// Reading a FIFO in the pid file's place would wait for a writer for ever;
// removing or replacing something that no copy of Velvora left is not ours to do.
void InstanceGuardTest::leavesWhatIsNoRegularFile()
{
    QFETCH(SpecialFiles::Kind, kind);
    TempHome home;
    const QString path = home.dataFolder() + u"/velvora.pid"_qs;
    QVERIFY(QDir().mkpath(home.dataFolder()));
    // Making a device node usually needs privileges, so a refusal skips the row instead of failing
    // it.
    if (!SpecialFiles::make(kind, path))
        QSKIP("this user cannot make one here");
    QCOMPARE(pidFileProblem(path),
             std::optional(u"the pid file "_qs + path + u" is not a regular file ("_qs +
                           QLatin1StringView(SpecialFiles::name(kind)) +
                           u"); left as it is, so nothing keeps a second copy of Velvora from starting"_qs));
    // The predicate calls every pid a running copy, so proceed shows that its answer does not
    // decide the outcome for such an entry.
    QCOMPARE(runInstanceGuard(path, QCoreApplication::applicationPid(), [](qint64) { return true; }),
             InstanceGuardResult::proceed);
    QCOMPARE(SpecialFiles::kindAt(path), std::optional(kind));
    // QDir::System is needed to list FIFOs, sockets and devices, and Hidden would reveal a
    // leftover dot file; the single name proves that nothing was added beside the entry.
    QCOMPARE(QDir(home.dataFolder())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"velvora.pid"_qs});
}

QTEST_GUILESS_MAIN(InstanceGuardTest)
#include "tst_instanceguard.moc"
