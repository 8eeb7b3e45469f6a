// SPDX-License-Identifier: MIT
#include "dashboard/dashboardtoken.h"
#include "support/nonregularfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises the dashboard token's life on disk: making, recognising, loading, creating and
// replacing it. The file tests put something at the token's path in a temporary folder, call
// DashboardToken, then look at the outcome through the helpers here, which use file calls of their
// own and not the code under test. The constant is a well-formed token of known value, so
// comparing with it tells a kept token from a newly made one. The _data slots supply the rows that
// Qt Test feeds, one by one, to the slot of the same name.
const QByteArray storedToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct FileState
{
    bool regular = false;
    bool link = false;
    mode_t permissions = 0;
    uid_t owner = 0;
};

// Uses lstat, so a link is reported as a link and not as the file it points to. When the call
// fails, as for a missing path, the defaults come back; check `regular` before relying on `owner`,
// since the default 0 is also root's id.
FileState stateOf(const QString &path)
{
    struct stat status
    {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // The mask drops the file type bits but keeps set-uid, set-gid and sticky beside the nine
    // permission bits, so comparing with 0600 also fails when one of those is set.
    return {S_ISREG(status.st_mode), S_ISLNK(status.st_mode), mode_t(status.st_mode & 07777), status.st_uid};
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // The text in place of an unopenable file keeps that case apart from an empty file, and shows
    // up in the message of a failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Sets the permissions after writing, because the mode a new file starts with depends on the
// umask. The caller chooses them: the "group readable" row passes more than the owner's bits.
bool writePrivate(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.setPermissions(permissions);
}

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// What a folder holds besides the token: a left-over staging file would show here.
QStringList entries(const QString &folder)
{
    // System is what makes QDir list FIFOs, sockets, devices and dangling links, and Hidden adds
    // names that start with a dot; without them such left-overs would go unnoticed. The names come
    // sorted, which the expected lists rely on.
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Each test that touches files makes its own QTemporaryDir, removed when the test returns, so none
// depends on another's files or on the order of the slots.
class DashboardTokenTest : public QObject
{
    Q_OBJECT

private slots:
    void generatesDistinctWellFormedTokens();
    void recognisesTokens_data();
    void recognisesTokens();
    void createdOnceWithMode600_data();
    void createdOnceWithMode600();
    void replacesWhatItCannotTrust_data();
    void replacesWhatItCannotTrust();
    void replaceWritesANewPrivateToken_data();
    void replaceWritesANewPrivateToken();
    void replaceFailsWithADirectoryInTheWay();
    void replacesAFileOfAnotherUser();
    void directoryInTheWayLeavesATokenInMemory();
    void specialFileInTheWayIsLeftAsItIs_data();
    void specialFileInTheWayIsLeftAsItIs();
};

void DashboardTokenTest::generatesDistinctWellFormedTokens()
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 64; ++i) {
        const QByteArray token = DashboardToken::generate();
        QVERIFY2(DashboardToken::isWellFormed(token), token.constData());
        seen.insert(token);
    }
    // A repeated token would leave the set smaller than the 64 rounds of the loop.
    QCOMPARE(seen.size(), 64);
}

void DashboardTokenTest::recognisesTokens_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("64 lower-case hex digits") << storedToken << true;
    QTest::newRow("63 digits") << storedToken.chopped(1) << false;
    QTest::newRow("65 digits") << storedToken + 'a' << false;
    QTest::newRow("upper case") << storedToken.toUpper() << false;
    // Swapping the first digit for "g" keeps the length at 64, so only a check of the characters
    // can turn this row down.
    QTest::newRow("a letter past f") << QByteArray(storedToken).replace(0, 1, "g") << false;
    // The last digit gives way to the line feed, so the length is still 64. The line feed that
    // ends the file is not part of the token.
    QTest::newRow("with a line feed") << storedToken.chopped(1) + '\n' << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void DashboardTokenTest::recognisesTokens()
{
    QFETCH(QByteArray, text);
    QTEST(DashboardToken::isWellFormed(text), "valid");
}

void DashboardTokenTest::createdOnceWithMode600_data()
{
    QTest::addColumn<int>("umask");
    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 000") << 0000;
    QTest::newRow("umask 077") << 0077;
    // Under this mask a file created with mode 0600 would end up as 0600 & ~0377 = 0400, yet the
    // test still expects 0600.
    QTest::newRow("umask 377, which takes the owner's write too") << 0377;
}

void DashboardTokenTest::createdOnceWithMode600()
{
    QFETCH(int, umask);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.path() + u"/config/Velvora"_qs; // made as needed
    const QString path = folder + u"/dashboard-token"_qs;

    // The umask belongs to the whole process, so it is changed for this one call and put back
    // before the first check: a failing QVERIFY returns from the function and would leave the mask
    // in force for later tests. The `::` is needed because the fetched variable hides the
    // function.
    const mode_t previous = ::umask(mode_t(umask));
    const QByteArray token = DashboardToken::loadOrCreate(path);
    ::umask(previous);

    QVERIFY(DashboardToken::isWellFormed(token));
    const FileState state = stateOf(path);
    QVERIFY(state.regular);
    QCOMPARE(state.permissions, mode_t(0600));
    QCOMPARE(state.owner, ::geteuid());
    QCOMPARE(contents(path), token + '\n');
    QCOMPARE(entries(folder), QStringList{u"dashboard-token"_qs});

    // Read back, not made again, by this process and the next.
    QCOMPARE(DashboardToken::loadOrCreate(path), token);
    QCOMPARE(contents(path), token + '\n');
}

void DashboardTokenTest::replacesWhatItCannotTrust_data()
{
    QTest::addColumn<QString>("kind");
    // True where the token in the file must survive; where false, load() must give nothing and
    // loadOrCreate() must put a new token in its place.
    QTest::addColumn<bool>("kept");
    QTest::newRow("a token without a line feed") << u"bare"_qs << true;
    QTest::newRow("text that is no token") << u"malformed"_qs << false;
    QTest::newRow("an empty file") << u"empty"_qs << false;
    QTest::newRow("a token and a second line") << u"two lines"_qs << false;
    QTest::newRow("a token others may read") << u"group readable"_qs << false;
    QTest::newRow("a link to a file of ours holding a token") << u"link"_qs << false;
    QTest::newRow("a link to nowhere") << u"dangling link"_qs << false;
}

void DashboardTokenTest::replacesWhatItCannotTrust()
{
    QFETCH(QString, kind);
    QFETCH(bool, kept);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"dashboard-token"_qs);
    const QString elsewhere = folder.filePath(u"elsewhere"_qs);

    if (kind == u"bare")
        QVERIFY(writePrivate(path, storedToken, ownerOnly));
    else if (kind == u"malformed")
        QVERIFY(writePrivate(path, "not a token\n", ownerOnly));
    else if (kind == u"empty")
        QVERIFY(writePrivate(path, {}, ownerOnly));
    else if (kind == u"two lines")
        QVERIFY(writePrivate(path, storedToken + "\nmore\n", ownerOnly));
    else if (kind == u"group readable")
        QVERIFY(writePrivate(path, storedToken + '\n', ownerOnly | QFile::ReadGroup | QFile::ReadOther));
    else if (kind == u"link") {
        // Whoever can plant a link must not choose the token, nor have us write through it.
        QVERIFY(writePrivate(elsewhere, storedToken + '\n', ownerOnly));
        // The target comes first and the name of the new link second.
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == u"dangling link")
        QVERIFY(QFile::link(elsewhere, path));

    // Only read, the file is taken on the same terms, and left as it is.
    const QStringList before = entries(folder.path());
    // Has to come before loadOrCreate(), which replaces what most rows set up.
    QCOMPARE(DashboardToken::load(path), kept ? std::optional<QByteArray>(storedToken) : std::nullopt);
    QCOMPARE(entries(folder.path()), before);

    const QByteArray token = DashboardToken::loadOrCreate(path);
    QVERIFY(DashboardToken::isWellFormed(token));
    // Checks both directions: a kept token must come back unchanged, and in the other rows the
    // known token must not come back, even where the file or the link's target holds it.
    QCOMPARE(token == storedToken, kept);
    const FileState state = stateOf(path);
    QVERIFY(state.regular);
    QVERIFY(!state.link);
    // The kept file was written without a line feed, so the exact contents are compared only after
    // a replacement.
    if (!kept) {
        QCOMPARE(state.permissions, mode_t(0600));
        QCOMPARE(contents(path), token + '\n');
    }
    if (kind == u"link")
        QCOMPARE(contents(elsewhere), storedToken + '\n');
    if (kind == u"dangling link")
        QVERIFY(!QFile::exists(elsewhere));
    // In the dangling row "elsewhere" was never made, so seeing it here would mean that something
    // was written through the link.
    const QStringList expected = kind == u"link" ? QStringList{u"dashboard-token"_qs, u"elsewhere"_qs}
                                                 : QStringList{u"dashboard-token"_qs};
    QCOMPARE(entries(folder.path()), expected);
    // The replacement is the token from now on.
    QCOMPARE(DashboardToken::loadOrCreate(path), token);
}

void DashboardTokenTest::replaceWritesANewPrivateToken_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("a token") << u"token"_qs;
    QTest::newRow("nothing, not even the folder") << u"nothing"_qs;
    QTest::newRow("a link to a file of ours") << u"link"_qs;
}

void DashboardTokenTest::replaceWritesANewPrivateToken()
{
    QFETCH(QString, before);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The token lies one folder down so that the "nothing" row can start without that folder.
    // "elsewhere" stays outside it, and the listing of the folder below therefore holds the token
    // file alone.
    const QString path = folder.filePath(u"Velvora/dashboard-token"_qs);
    const QString elsewhere = folder.filePath(u"elsewhere"_qs);
    if (before != u"nothing")
        QVERIFY(QDir().mkdir(folder.filePath(u"Velvora"_qs)));
    if (before == u"token")
        QVERIFY(writePrivate(path, storedToken + '\n', ownerOnly));
    if (before == u"link") {
        QVERIFY(writePrivate(elsewhere, storedToken + '\n', ownerOnly));
        QVERIFY(QFile::link(elsewhere, path));
    }
    QVERIFY(DashboardToken::replace(path));
    // replace() reports only success, so the new token is read back with load(), which also shows
    // that the written file meets the terms for reading.
    const std::optional<QByteArray> first = DashboardToken::load(path);
    QVERIFY(first && *first != storedToken);
    const FileState state = stateOf(path);
    QVERIFY(state.regular && !state.link);
    QCOMPARE(state.permissions, mode_t(0600));
    QCOMPARE(contents(path), *first + '\n');
    QCOMPARE(entries(QFileInfo(path).absolutePath()), QStringList{u"dashboard-token"_qs});
    if (before == u"link")
        QCOMPARE(contents(elsewhere), storedToken + '\n');
    // Each time a new one.
    QVERIFY(DashboardToken::replace(path));
    QVERIFY(DashboardToken::load(path) != first);
}

void DashboardTokenTest::replaceFailsWithADirectoryInTheWay()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"dashboard-token"_qs);
    QVERIFY(QDir().mkdir(path));
    // A directory that holds something cannot be removed by a plain rmdir, and the file lets the
    // check below tell whether the contents survived.
    QVERIFY(QFile(path + u"/keep"_qs).open(QIODevice::WriteOnly));
    QVERIFY(!DashboardToken::replace(path));
    QVERIFY(QFileInfo(path + u"/keep"_qs).exists());
    QCOMPARE(entries(folder.path()), QStringList{u"dashboard-token"_qs});
}

void DashboardTokenTest::replacesAFileOfAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user takes root");
    // Null when the system has no such user. The record sits in storage owned by the C library, so
    // use it before another lookup.
    const struct passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"dashboard-token"_qs);
    QVERIFY(writePrivate(path, storedToken + '\n', ownerOnly));
    // Content and mode are those of an acceptable token file, which leaves the owner as the only
    // reason to replace it.
    QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    const QByteArray token = DashboardToken::loadOrCreate(path);
    QVERIFY(DashboardToken::isWellFormed(token));
    QVERIFY(token != storedToken);
    QCOMPARE(stateOf(path).owner, ::geteuid());
    QCOMPARE(contents(path), token + '\n');
}

void DashboardTokenTest::directoryInTheWayLeavesATokenInMemory()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"dashboard-token"_qs);
    QVERIFY(QDir().mkdir(path));
    QVERIFY(QFile(path + u"/keep"_qs).open(QIODevice::WriteOnly));

    // Unlike replace(), which fails with a directory in the way, this call must still hand out a
    // usable token.
    const QByteArray first = DashboardToken::loadOrCreate(path);
    QVERIFY(DashboardToken::isWellFormed(first));
    QVERIFY(QFileInfo(path + u"/keep"_qs).exists());
    QCOMPARE(entries(folder.path()), QStringList{u"dashboard-token"_qs});
    // Nothing was stored: the next process gets a token of its own.
    const QByteArray second = DashboardToken::loadOrCreate(path);
    QVERIFY(DashboardToken::isWellFormed(second));
    QVERIFY(second != first);
}

void DashboardTokenTest::specialFileInTheWayIsLeftAsItIs_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (const auto kind :
         {SpecialFiles::Kind::fifo, SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

// Not waited on (a FIFO would hold the start-up), and not replaced: only a
// regular file or a link is ours to put a token in the place of.
void DashboardTokenTest::specialFileInTheWayIsLeftAsItIs()
{
    QFETCH(SpecialFiles::Kind, kind);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"dashboard-token"_qs);
    if (!SpecialFiles::make(kind, path))
        QSKIP("this user cannot make one here");
    const QByteArray first = DashboardToken::loadOrCreate(path);
    QVERIFY(DashboardToken::isWellFormed(first));
    // A token file put in the place of the special file would change the kind found here.
    QCOMPARE(SpecialFiles::kindAt(path), std::optional(kind));
    QCOMPARE(entries(folder.path()), QStringList{u"dashboard-token"_qs});
    // With nothing stored, a second call has no token to read back and must make another.
    QVERIFY(DashboardToken::loadOrCreate(path) != first);
}

// Runs the tests without an application object, so a test that needs an event loop would need a
// different main macro.
QTEST_APPLESS_MAIN(DashboardTokenTest)
#include "tst_dashboardtoken.moc"
