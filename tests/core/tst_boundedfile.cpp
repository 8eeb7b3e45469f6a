// SPDX-License-Identifier: MIT
#include "core/boundedfile.h"
#include "support/nonregularfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using SpecialFiles::Kind;

namespace {

// A kilobyte of 1000 bytes, which is why the refusal of a larger file reads "larger than 1 KB".
constexpr qint64 bound = 1000;

// True only if the file opened and took every byte. It is closed, and so flushed, when the
// function returns, before a test reads it.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// Reading without waiting on anything that is not a regular file, and never
// holding more than the bound. A test that blocks here is the fault itself.
class BoundedFileTest : public QObject
{
    Q_OBJECT

private slots:
    void regularFiles_data();
    void regularFiles();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void cancelledBeforeTheFirstRead();
    void replaceRefusal_data();
    void replaceRefusal();
    void sizeText_data();
    void sizeText();
};

void BoundedFileTest::regularFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("read");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("small") << QByteArray("LITELLM_API_KEY=sk-1\n") << true;
    // The bound is inclusive: 1000 bytes are read, 1001 are refused.
    QTest::newRow("exactly the bound") << QByteArray(bound, 'x') << true;
    QTest::newRow("a byte over") << QByteArray(bound + 1, 'x') << false;
    QTest::newRow("far over") << QByteArray(50 * bound, 'x') << false;
}

void BoundedFileTest::regularFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"file"_s);
    QVERIFY(writeFile(path, contents));
    const BoundedFile::Result result = BoundedFile::read(path, bound);
    if (read) {
        // The result holds either the contents or a Refusal, and std::get throws when it holds the
        // other one, which fails the test. An empty file gives empty contents, not a refusal.
        QCOMPARE(std::get<QByteArray>(result), contents);
        return;
    }
    const auto &refusal = std::get<BoundedFile::Refusal>(result);
    QCOMPARE(refusal.problem, BoundedFile::Problem::tooLarge);
    QCOMPARE(refusal.reason, u"larger than 1 KB"_s);
    // Through a link the same.
    QVERIFY(QFile::link(path, dir.filePath(u"link"_s)));
    QCOMPARE(std::get<BoundedFile::Refusal>(BoundedFile::read(dir.filePath(u"link"_s), bound)).problem,
             BoundedFile::Problem::tooLarge);
}

void BoundedFileTest::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << Kind::fifo << u"not a regular file (a FIFO)"_s;
    QTest::newRow("directory") << Kind::directory << u"not a regular file (a directory)"_s;
    QTest::newRow("socket") << Kind::socket << u"not a regular file (a socket)"_s;
    QTest::newRow("character device")
        << Kind::characterDevice << u"not a regular file (a character device)"_s;
}

void BoundedFileTest::refusesWhatIsNoRegularFile()
{
    QFETCH(Kind, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"file"_s);
    // Some kinds take rights that an ordinary user lacks, a device node for one; the row is then
    // skipped, not failed.
    if (!SpecialFiles::make(kind, path))
        QSKIP("this user cannot make one here");
    // First the file itself, then a link to it, made in the second pass. The read follows the link
    // and names the kind of its target.
    for (const QString &name : {path, dir.filePath(u"link"_s)}) {
        if (name != path)
            QVERIFY(QFile::link(path, name));
        const BoundedFile::Result result = BoundedFile::read(name, bound);
        const auto *refusal = std::get_if<BoundedFile::Refusal>(&result);
        // Comes before the lines that use the pointer, as get_if gives null when the read returned
        // contents.
        QVERIFY(refusal);
        QCOMPARE(refusal->problem, BoundedFile::Problem::notRegular);
        QCOMPARE(refusal->reason, reason);
        // The refused read must leave the file in place and of the same kind.
        QCOMPARE(SpecialFiles::kindAt(path), std::optional(kind));
    }
    // This form drops the reason: a refusal becomes nullopt.
    QCOMPARE(BoundedFile::contents(path, bound), std::nullopt);
}

void BoundedFileTest::cancelledBeforeTheFirstRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"file"_s);
    QVERIFY(writeFile(path, "contents"));
    // The flag is set before the call, so the read is refused although the file is there and small
    // enough. The same call succeeds once the flag is cleared, so the flag alone made the
    // difference.
    std::atomic<bool> cancel = true;
    QCOMPARE(std::get<BoundedFile::Refusal>(BoundedFile::read(path, bound, &cancel)).problem,
             BoundedFile::Problem::cancelled);
    cancel = false;
    QCOMPARE(std::get<QByteArray>(BoundedFile::read(path, bound, &cancel)), QByteArray("contents"));
    QCOMPARE(std::get<BoundedFile::Refusal>(BoundedFile::read(dir.filePath(u"none"_s), bound)).problem,
             BoundedFile::Problem::missing);
}

// An empty refusal means that the path may be replaced. The path itself counts here, not what it
// points to: a link to a FIFO passes, while read refuses one.
void BoundedFileTest::replaceRefusal_data()
{
    QTest::addColumn<QString>("what"); // "none", "file", "link", "dangling link" or a special kind
    QTest::addColumn<QString>("refusal");
    QTest::newRow("nothing") << u"none"_s << QString();
    QTest::newRow("a regular file") << u"file"_s << QString();
    QTest::newRow("a link to a FIFO") << u"link"_s << QString();
    QTest::newRow("a dangling link") << u"dangling link"_s << QString();
    QTest::newRow("a FIFO") << u"fifo"_s << u"not a regular file (a FIFO); left as it is"_s;
    QTest::newRow("a directory") << u"directory"_s << u"not a regular file (a directory); left as it is"_s;
    QTest::newRow("a socket") << u"socket"_s << u"not a regular file (a socket); left as it is"_s;
}

void BoundedFileTest::replaceRefusal()
{
    QFETCH(QString, what);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"file"_s);
    const QString elsewhere = dir.filePath(u"elsewhere"_s);
    // "none" matches no branch, so nothing is created. A misspelt word in a row would do the same
    // without failing here.
    if (what == u"file")
        QVERIFY(writeFile(path, "x"));
    else if (what == u"link")
        QVERIFY(SpecialFiles::make(Kind::fifo, elsewhere) && QFile::link(elsewhere, path));
    else if (what == u"dangling link")
        QVERIFY(QFile::link(elsewhere, path));
    else if (what == u"fifo")
        QVERIFY(SpecialFiles::make(Kind::fifo, path));
    else if (what == u"directory")
        QVERIFY(SpecialFiles::make(Kind::directory, path));
    else if (what == u"socket")
        QVERIFY(SpecialFiles::make(Kind::socket, path));
    // No refusal becomes an empty string, so one column can hold both outcomes.
    QCOMPARE(BoundedFile::replaceRefusal(path).value_or(QString()), refusal);
}

void BoundedFileTest::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("megabytes") << qint64(16'000'000) << u"16 MB"_s;
    QTest::newRow("kilobytes") << qint64(4000) << u"4 KB"_s;
    // Units are decimal and used for whole multiples: 4000 is 4 KB, but 1500 is given in bytes
    // rather than rounded.
    QTest::newRow("neither") << qint64(1500) << u"1500 bytes"_s;
}

void BoundedFileTest::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(BoundedFile::sizeText(bytes), text);
}

// The tests open no window, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(BoundedFileTest)
#include "tst_boundedfile.moc"
