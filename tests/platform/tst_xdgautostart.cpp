// SPDX-License-Identifier: MIT
#include "platform/linux/xdgautostartitem.h"
#include "support/nonregularfiles.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Runs XdgAutostartItem against real files: writing, removing and judging the autostart entry,
// quoting its Exec value and choosing the program a login starts. Tests that need an item create a
// TempHome and hand over its environment, which decides where the entry lies. They then register
// or plant a file at that path and compare what the item says with what is on disk.
class XdgAutostartTest : public QObject
{
    Q_OBJECT

private slots:
    void registerWritesAnEntryStartingTheProgram();
    void unregisterRemovesIt();
    void hiddenEntryIsNotEnabled_data();
    void hiddenEntryIsNotEnabled();
    void execArgument_data();
    void execArgument();
    void launchPrefersTheInstalledCommand();
    void specialFileInTheEntrysPlace_data();
    void specialFileInTheEntrysPlace();
};

void XdgAutostartTest::registerWritesAnEntryStartingTheProgram()
{
    TempHome home;
    XdgAutostartItem item(home.environment(), QStringLiteral("/usr/local/bin/velvora"));
    QVERIFY(!item.isEnabled());
    // No value means success; a failure comes back as its text, as specialFileInTheEntrysPlace()
    // shows.
    QCOMPARE(item.registerItem(), std::nullopt);
    QVERIFY(item.isEnabled());
    QFile file(home.path() + QStringLiteral("/.config/autostart/velvora.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    // The newline on either side pins the whole line, so a longer path or a key that only ends in
    // Exec would not match.
    QVERIFY(entry.contains("\nExec=/usr/local/bin/velvora\n"));
    QVERIFY(entry.contains("\nType=Application\n"));
}

void XdgAutostartTest::unregisterRemovesIt()
{
    TempHome home;
    XdgAutostartItem item(home.environment(), QStringLiteral("/usr/bin/velvora"));
    QCOMPARE(item.unregisterItem(), std::nullopt); // nothing there: nothing to do
    QCOMPARE(item.registerItem(), std::nullopt);
    QCOMPARE(item.unregisterItem(), std::nullopt);
    // The missing file is checked apart from isEnabled(), because an entry can exist and still
    // count as off, as one with Hidden=true does.
    QVERIFY(!QFile::exists(item.entryPath()));
    QVERIFY(!item.isEnabled());
}

void XdgAutostartTest::hiddenEntryIsNotEnabled_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nExec=velvora\n") << true;
    QTest::newRow("switched off by the desktop")
        << QByteArray("[Desktop Entry]\nType=Application\nHidden=true\nExec=velvora\n") << false;
    // This entry has neither Type nor Exec and still counts as enabled: what is judged here is
    // Hidden alone.
    QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
    // Hidden counts in the [Desktop Entry] group only; the same key under an action must not
    // switch the entry off.
    QTest::newRow("Hidden in another group")
        << QByteArray("[Desktop Entry]\nExec=velvora\n[Desktop Action x]\nHidden=true\n") << true;
}

void XdgAutostartTest::hiddenEntryIsNotEnabled()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, enabled);
    TempHome home;
    // The entry is planted where the item looks for it; at any other path the rows that expect
    // true would fail.
    home.writeFile(QStringLiteral(".config/autostart/velvora.desktop"), entry);
    XdgAutostartItem item(home.environment(), QStringLiteral("/usr/bin/velvora"));
    QCOMPARE(item.isEnabled(), enabled);
    if (!enabled) { // registering again switches it on
        QCOMPARE(item.registerItem(), std::nullopt);
        QVERIFY(item.isEnabled());
    }
}

void XdgAutostartTest::execArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain path") << "/usr/bin/velvora"
                                << "/usr/bin/velvora";
    QTest::newRow("space") << "/opt/my apps/velvora"
                           << "\"/opt/my apps/velvora\"";
    // Escaped twice. Quoting puts a backslash before the dollar and the quote, and the rule for
    // string values in desktop entries then doubles each backslash. Without the C++ escapes, the
    // file holds "/opt/a\\$b\\"c".
    QTest::newRow("dollar and quote") << "/opt/a$b\"c"
                                      << "\"/opt/a\\\\$b\\\\\"c\"";
    // A percent sign starts a field code such as %f in Exec, so a literal one is doubled. It does
    // not call for quotes.
    QTest::newRow("percent") << "/opt/100%/velvora"
                             << "/opt/100%%/velvora";
}

void XdgAutostartTest::execArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, written);
    QCOMPARE(XdgAutostartItem::execArgument(argument), written);
    // Independent of the row. A newline would end the Exec line in the middle of the path, so such
    // a path has no written form and gives no value.
    QCOMPARE(XdgAutostartItem::execArgument(QStringLiteral("/a\nb")), std::nullopt);
}

// A login must start a program that is still there next time: the AppImage
// rather than its passing mount, the installed command rather than a build
// folder's file. The menu says which one it is.
void XdgAutostartTest::launchPrefersTheInstalledCommand()
{
    QTemporaryDir dir;
    // Creates an empty file marked executable, along with its parent folders, and returns its full
    // path. No step runs these files, so they need no content.
    const auto executable = [&dir](const QString &relative) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QString build = executable(u"src/build/velvora"_qs);
    const QString installed = executable(u"usr/bin/velvora"_qs);
    const QString appImage = executable(u"Velvora.AppImage"_qs);
    const QString elsewhere = dir.filePath(u"empty"_qs);
    QDir().mkpath(elsewhere);

    TempHome home;
    QProcessEnvironment environment = home.environment();
    // The empty folder comes first, so the search must go on past a PATH entry that lacks the
    // program.
    environment.insert(u"PATH"_qs, elsewhere + u':' + QFileInfo(installed).absolutePath());
    // An APPIMAGE in the environment would decide the choice, as the last step of this test shows,
    // so it must be gone for the two steps before.
    environment.remove(u"APPIMAGE"_qs);
    auto launch = XdgAutostartItem::launchCommand(environment, build);
    QCOMPARE(launch.program, installed);
    QVERIFY(launch.installed);
    XdgAutostartItem item(environment, launch);
    QCOMPARE(item.description(), u"Starts %1 when you log in."_qs.arg(installed));
    QCOMPARE(item.registerItem(), std::nullopt);
    QFile entry(item.entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The bare path is expected, which holds as long as the temporary folder's name has no
    // character that execArgument() would quote or double.
    QVERIFY(entry.readAll().contains(QByteArray("\nExec=" + QFile::encodeName(installed) + "\n")));

    // With the installed program off PATH, the running build is what is left to start, and the
    // description has to admit it.
    environment.insert(u"PATH"_qs, elsewhere);
    launch = XdgAutostartItem::launchCommand(environment, build);
    QCOMPARE(launch.program, build);
    QVERIFY(!launch.installed);
    QVERIFY(XdgAutostartItem(environment, launch).description().contains(u"not installed"_qs));

    environment.insert(u"APPIMAGE"_qs, appImage);
    // PATH still holds just the empty folder, so this step shows the AppImage winning over the
    // running program's path, not over an installed command.
    launch = XdgAutostartItem::launchCommand(environment, u"/tmp/.mount_VelvoraX/usr/bin/velvora"_qs);
    QCOMPARE(launch.program, appImage);
    QVERIFY(launch.installed);
}

void XdgAutostartTest::specialFileInTheEntrysPlace_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (const auto kind :
         {SpecialFiles::Kind::fifo, SpecialFiles::Kind::socket, SpecialFiles::Kind::characterDevice})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

// Asked whenever the menu opens: a FIFO must not hold it. Switching the
// entry on must not put a file in the place of what is there.
void XdgAutostartTest::specialFileInTheEntrysPlace()
{
    QFETCH(SpecialFiles::Kind, kind);
    TempHome home;
    XdgAutostartItem item(home.environment(), QStringLiteral("/usr/bin/velvora"));
    // Nothing has been registered yet, so the autostart folder has to be made before a special
    // file can take the entry's path.
    QVERIFY(QDir().mkpath(QFileInfo(item.entryPath()).absolutePath()));
    // Making a character device normally takes root, so a row whose file cannot be made is skipped
    // instead of failed.
    if (!SpecialFiles::make(kind, item.entryPath()))
        QSKIP("this user cannot make one here");
    QVERIFY(!item.isEnabled());
    QCOMPARE(item.registerItem(),
             std::optional(QStringLiteral("not a regular file (") +
                           QLatin1StringView(SpecialFiles::name(kind)) + QStringLiteral("); left as it is")));
    // Checks that the message is true: writing a new file and renaming it over the path would have
    // replaced the FIFO without any error.
    QCOMPARE(SpecialFiles::kindAt(item.entryPath()), std::optional(kind));
}

QTEST_GUILESS_MAIN(XdgAutostartTest)
#include "tst_xdgautostart.moc"
