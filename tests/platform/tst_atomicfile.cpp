// SPDX-License-Identifier: MIT
#include "platform/atomicfile.h"
#include "support/filesizelimit.h"
#include "support/nonregularfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// A file that won't open yields a marker text, so a comparison with it fails visibly instead of
// passing for an empty file. A link is followed to its target.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {};
    // lstat looks at a link itself, not its target. The mask keeps the permission, set-id and
    // sticky bits and drops the file type. A missing path gives 0, which matches no mode expected
    // below.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// Each test works in a temporary directory of its own, so a listing of it shows whatever a write
// left behind. AtomicFile::write answers std::nullopt for success and a text for failure, which is
// why success is checked by comparison.
class AtomicFileTest : public QObject
{
    Q_OBJECT

private slots:
    void replacesWholeWithTheGivenMode();
    void failedWriteKeepsTheOldFile_data();
    void failedWriteKeepsTheOldFile();
    void replacesALinkInsteadOfWritingThroughIt();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void exclusiveCreateNeverTakesAnExistingName();
};

void AtomicFileTest::replacesWholeWithTheGivenMode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_s);
    QCOMPARE(AtomicFile::write(path, "first"), std::nullopt);
    QCOMPARE(contents(path), QByteArray("first"));
    QCOMPARE(modeOf(path), mode_t(0600));
    // The old file now has 0604, neither the default 0600 nor the 0644 asked for next, so the mode
    // found afterwards can only come from the argument.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QCOMPARE(AtomicFile::write(path, "second, longer", 0644), std::nullopt);
    QCOMPARE(contents(path), QByteArray("second, longer"));
    QCOMPARE(modeOf(path), mode_t(0644));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also fail
    // this.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"history.json"_s});
}

void AtomicFileTest::failedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<rlim_t>("room");
    QTest::addColumn<int>("size");
    // Small enough for any write buffer, and larger than one.
    QTest::newRow("no room, small file") << rlim_t(0) << 100;
    // With 40 of 100 bytes allowed the data fits in part: a write can begin and still not
    // complete.
    QTest::newRow("a little room, small file") << rlim_t(40) << 100;
    QTest::newRow("a little room, large file") << rlim_t(4096) << (1 << 20);
}

void AtomicFileTest::failedWriteKeepsTheOldFile()
{
    QFETCH(rlim_t, room);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_s);
    QCOMPARE(AtomicFile::write(path, "the old history"), std::nullopt);
    std::optional<QString> error;
    {
        // The limit lives only in this block, so the checks and their output run after it is gone;
        // the error is declared outside to outlive it.
        FileSizeLimit limit(room);
        error = AtomicFile::write(path, QByteArray(size, 'x'));
    }
    QVERIFY(error);
    // Comparing the text, not just the presence of an error, shows that the write failed on the
    // size limit and not for some unrelated reason.
    QCOMPARE(*error, QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(contents(path), QByteArray("the old history"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"history.json"_s});
}

void AtomicFileTest::replacesALinkInsteadOfWritingThroughIt()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"someone-elses-file"_s);
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    // The target gets 0644, unlike the 0600 that write gives by default, so a mode change made
    // through the link would show as well as changed contents.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    const QString path = dir.filePath(u"history.json"_s);
    QVERIFY(QFile::link(target, path));
    QCOMPARE(AtomicFile::write(path, "history"), std::nullopt);
    QCOMPARE(contents(target), QByteArray("precious"));
    QCOMPARE(modeOf(target), mode_t(0644));
    // Reading the path would follow a link, so the right contents alone would not prove that the
    // link was replaced.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(contents(path), QByteArray("history"));
}

void AtomicFileTest::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (const auto kind : {SpecialFiles::Kind::fifo, SpecialFiles::Kind::directory,
                            SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

// A rename puts the new file in the place of anything (as root even of a
// device in /dev): only a regular file, a link or nothing is replaced.
void AtomicFileTest::refusesWhatIsNoRegularFile()
{
    QFETCH(SpecialFiles::Kind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"export.csv"_s);
    // Skipping ends this row only. Making a device node usually takes root, so that row depends on
    // who runs the test.
    if (!SpecialFiles::make(kind, path))
        QSKIP("this user cannot make one here");
    const std::optional<QString> error = AtomicFile::write(path, "date,tokens\r\n");
    QCOMPARE(error, std::optional(u"not a regular file ("_s + QLatin1StringView(SpecialFiles::name(kind)) +
                                  u"); left as it is"_s));
    QCOMPARE(SpecialFiles::kindAt(path), std::optional(kind));
    // QDir lists fifos, sockets and devices only with the System filter; without it the special
    // file itself would be missing from the list.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{u"export.csv"_s});
    // A directory could keep its kind and still have gained a file inside, which the listing of
    // its parent would not show.
    if (kind == SpecialFiles::Kind::directory)
        QVERIFY(QDir(path).isEmpty());
}

void AtomicFileTest::exclusiveCreateNeverTakesAnExistingName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"copy.json"_s);
    QVERIFY(AtomicFile::createExclusive(path, "copy"));
    QCOMPARE(modeOf(path), mode_t(0600));
    QVERIFY(!AtomicFile::createExclusive(path, "other"));
    // errno is checked before contents() opens a file, as later calls may overwrite it.
    QCOMPARE(errno, EEXIST);
    QCOMPARE(contents(path), QByteArray("copy"));
    // Not even a dangling link: it would be followed to wherever it points.
    const QString link = dir.filePath(u"link.json"_s);
    QVERIFY(QFile::link(dir.filePath(u"elsewhere"_s), link));
    QVERIFY(!AtomicFile::createExclusive(link, "other"));
    QVERIFY(!QFile::exists(dir.filePath(u"elsewhere"_s)));
}

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "tst_atomicfile.moc"
