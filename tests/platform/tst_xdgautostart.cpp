#include "platform/linux/xdgautostartitem.h"
#include "support/temphome.h"

#include <QFile>
#include <QTest>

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
};

void XdgAutostartTest::registerWritesAnEntryStartingTheProgram()
{
    TempHome home;
    XdgAutostartItem item(home.environment(), QStringLiteral("/usr/local/bin/velvora"));
    QVERIFY(!item.isEnabled());
    QCOMPARE(item.registerItem(), std::nullopt);
    QVERIFY(item.isEnabled());
    QFile file(home.path() + QStringLiteral("/.config/autostart/velvora.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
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
    QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
    QTest::newRow("Hidden in another group")
        << QByteArray("[Desktop Entry]\nExec=velvora\n[Desktop Action x]\nHidden=true\n") << true;
}

void XdgAutostartTest::hiddenEntryIsNotEnabled()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, enabled);
    TempHome home;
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
    QTest::newRow("dollar and quote") << "/opt/a$b\"c"
                                      << "\"/opt/a\\\\$b\\\\\"c\"";
    QTest::newRow("percent") << "/opt/100%/velvora"
                             << "/opt/100%%/velvora";
}

void XdgAutostartTest::execArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, written);
    QCOMPARE(XdgAutostartItem::execArgument(argument), written);
    QCOMPARE(XdgAutostartItem::execArgument(QStringLiteral("/a\nb")), std::nullopt);
}

QTEST_GUILESS_MAIN(XdgAutostartTest)
#include "tst_xdgautostart.moc"
