// SPDX-License-Identifier: MIT
// The real program on a StatusNotifierItem tray (KDE Plasma, GNOME with
// AppIndicator, XFCE, waybar): the test plays the desktop's watcher and
// notification server on a private bus, and reads the item and its menu
// over D-Bus as a tray host does, before anything is clicked.
#include "support/notificationserver.h"
#include "support/privatebus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// The desktop's StatusNotifierWatcher, with a host registered.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }

    QStringList items; // "service" or "service/path"

public slots:
    void RegisterStatusNotifierItem(const QString &serviceOrPath, const QDBusMessage &message)
    {
        items << (serviceOrPath.startsWith(u'/') ? message.service() + serviceOrPath : serviceOrPath);
        emit StatusNotifierItemRegistered(items.constLast());
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();
};

// One entry of an exported menu, as com.canonical.dbusmenu lays it out.
struct MenuEntry
{
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;
};

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        MenuEntry childEntry;
        qvariant_cast<QDBusArgument>(child.variant()) >> childEntry;
        entry.children << childEntry;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

struct MenuRow
{
    QString label;
    bool separator = false;
    bool visible = true;
};

} // namespace

class StatusNotifierItemTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hostDrawnMenuHasEveryRowBeforeAnyClick();
    void aLateWatcherGetsTheItem();
    void aWaylandSessionGetsTheItem();

private:
    // velvora --demo on the private bus and the X display the tests run in
    // (or the session that adjust makes of it).
    void startVelvora(const std::function<void(QProcessEnvironment &)> &adjust = {});
    void registerWatcher();
    QString itemService() const;
    QVariantMap itemProperties();
    QList<MenuRow> menuRows(const QString &menuPath);
    // The registered item exports a menu with its commands in it.
    void verifyMenuExported();

    std::unique_ptr<PrivateBus> m_bus;
    QDBusConnection m_desktop{QString()};
    Watcher m_watcher;
    NotificationServer m_notifications;
    QTemporaryDir m_home;
    QProcess m_velvora;
};

void StatusNotifierItemTest::init()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (the test suite runs under xvfb-run)");
    m_bus = std::make_unique<PrivateBus>();
    const QString error = m_bus->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_desktop = QDBusConnection::connectToBus(m_bus->address(), u"desktop"_qs);
    QVERIFY(m_desktop.isConnected());
    m_watcher.items.clear();
    m_notifications.shown.clear();
    QVERIFY(m_desktop.registerObject(u"/org/freedesktop/Notifications"_qs, &m_notifications,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(m_desktop.registerService(u"org.freedesktop.Notifications"_qs));
}

void StatusNotifierItemTest::cleanup()
{
    if (m_velvora.state() != QProcess::NotRunning) {
        m_velvora.terminate();
        if (!m_velvora.waitForFinished(15000))
            m_velvora.kill();
        m_velvora.waitForFinished();
    }
    m_desktop.unregisterObject(u"/StatusNotifierWatcher"_qs);
    m_desktop.unregisterObject(u"/org/freedesktop/Notifications"_qs);
    QDBusConnection::disconnectFromBus(u"desktop"_qs);
    m_bus.reset();
}

void StatusNotifierItemTest::registerWatcher()
{
    QVERIFY(m_desktop.registerObject(u"/StatusNotifierWatcher"_qs, &m_watcher,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                         QDBusConnection::ExportAllProperties));
    QVERIFY(m_desktop.registerService(u"org.kde.StatusNotifierWatcher"_qs));
}

void StatusNotifierItemTest::startVelvora(const std::function<void(QProcessEnvironment &)> &adjust)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, m_bus->address());
    environment.insert(u"HOME"_qs, m_home.path());
    environment.insert(u"XDG_CONFIG_HOME"_qs, m_home.filePath(u"config"_qs));
    environment.insert(u"VELVORA_TRACE"_qs, u"1"_qs);
    environment.remove(u"QT_QPA_PLATFORM"_qs); // the test's own offscreen platform is not velvora's
    environment.remove(u"WAYLAND_DISPLAY"_qs);
    // libxkbcommon-x11 hands strndup() an X reply's atom name that is not
    // NUL-terminated; AddressSanitizer's strict string checks read past its
    // length and flag the system library, not us.
    environment.insert(u"ASAN_OPTIONS"_qs,
                       environment.value(u"ASAN_OPTIONS"_qs)
                           .replace(u"strict_string_checks=1"_qs, u"strict_string_checks=0"_qs));
    if (adjust)
        adjust(environment);
    m_velvora.setProcessEnvironment(environment);
    m_velvora.start(QStringLiteral(VELVORA_BINARY), {u"--demo"_qs});
    QVERIFY(m_velvora.waitForStarted());
}

QString StatusNotifierItemTest::itemService() const
{
    return m_watcher.items.value(0).section(u'/', 0, 0);
}

QVariantMap StatusNotifierItemTest::itemProperties()
{
    QDBusMessage getAll = QDBusMessage::createMethodCall(itemService(), u"/StatusNotifierItem"_qs,
                                                         u"org.freedesktop.DBus.Properties"_qs, u"GetAll"_qs);
    getAll << u"org.kde.StatusNotifierItem"_qs;
    const QDBusMessage reply = m_desktop.call(getAll);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    QVariantMap properties;
    qvariant_cast<QDBusArgument>(reply.arguments().constFirst()) >> properties;
    return properties;
}

QList<MenuRow> StatusNotifierItemTest::menuRows(const QString &menuPath)
{
    QDBusMessage getLayout = QDBusMessage::createMethodCall(itemService(), menuPath,
                                                            u"com.canonical.dbusmenu"_qs, u"GetLayout"_qs);
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = m_desktop.call(getLayout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    MenuEntry root;
    qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> root;
    QList<MenuRow> rows;
    for (const MenuEntry &entry : std::as_const(root.children))
        rows << MenuRow{entry.properties.value(u"label"_qs).toString(),
                        entry.properties.value(u"type"_qs).toString() == u"separator",
                        entry.properties.value(u"visible"_qs, true).toBool()};
    return rows;
}

void StatusNotifierItemTest::verifyMenuExported()
{
    QVariantMap properties;
    QTRY_VERIFY_WITH_TIMEOUT(!(properties = itemProperties()).isEmpty(), 10000);
    const QString menuPath = qvariant_cast<QDBusObjectPath>(properties.value(u"Menu"_qs)).path();
    QList<MenuRow> rows;
    QTRY_VERIFY_WITH_TIMEOUT((rows = menuRows(menuPath),
                              std::any_of(rows.cbegin(), rows.cend(),
                                          [](const MenuRow &row) { return row.label == u"Quit Velvora"; })),
                             10000);
}

// A host draws the menu from GetLayout, often without asking for
// AboutToShow first: every row must be there, as text, from the start.
void StatusNotifierItemTest::hostDrawnMenuHasEveryRowBeforeAnyClick()
{
    registerWatcher();
    startVelvora();
    QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.items.isEmpty(), 30000);

    QVariantMap properties;
    QTRY_VERIFY_WITH_TIMEOUT(!(properties = itemProperties()).isEmpty(), 10000);
    QCOMPARE(properties.value(u"Status"_qs).toString(), u"Active"_qs);
    const QString menuPath = qvariant_cast<QDBusObjectPath>(properties.value(u"Menu"_qs)).path();
    QVERIFY2(!menuPath.isEmpty() && menuPath != u"/", "the item exports no menu");

    // The first read, before any click and before any figure arrived.
    QList<MenuRow> rows;
    QTRY_VERIFY_WITH_TIMEOUT(!(rows = menuRows(menuPath)).isEmpty(), 10000);
    const auto visibleText = [&rows] {
        QStringList labels;
        for (const MenuRow &row : std::as_const(rows))
            if (row.visible && !row.separator)
                labels << row.label;
        return labels;
    };
    const auto blankRows = [&] {
        const QStringList labels = visibleText();
        return std::count_if(labels.cbegin(), labels.cend(),
                             [](const QString &l) { return l.trimmed().isEmpty(); });
    };
    QVERIFY2(visibleText().join(u'\n').contains(
                 QRegularExpression(u"^Tokens burned · .*\n(.*\n)*Quit Velvora$"_qs)),
             qPrintable(visibleText().join(u'\n')));
    QCOMPARE(blankRows(), 0);

    // The rows follow the figures without being shown: the demo's history and
    // first polls arrive within seconds.
    const QStringList patterns{u"^Tokens burned · 1 Week: [1-9].* tok$"_qs,
                               u"^[▁▂▃▄▅▆▇█]+$"_qs,
                               u"burned · .+ reqs"_qs,
                               u"^click to cycle · day/week/month/year$"_qs,
                               u"^LiteLLM · 127\\.0\\.0\\.1 · polled"_qs,
                               u"^Open Dashboard…$"_qs,
                               u"^Refresh Now$"_qs,
                               u"^Copy Summary$"_qs,
                               u"^Export CSV…$"_qs,
                               u"^Preferences…$"_qs,
                               u"^Launch at Login$"_qs,
                               u"^Quit Velvora$"_qs};
    const auto missing = [&] {
        const QString text = visibleText().join(u'\n');
        for (const QString &pattern : patterns)
            if (!text.contains(QRegularExpression(pattern, QRegularExpression::MultilineOption)))
                return pattern;
        return QString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        (rows = menuRows(menuPath), missing().isEmpty()),
        qPrintable(u"no row matches "_qs + missing() + u" in:\n"_qs + visibleText().join(u'\n')), 30000);
    QCOMPARE(blankRows(), 0);
}

// Started before the desktop's tray: the user is told once where the
// dashboard is, and the item registers as soon as a watcher with a host appears.
void StatusNotifierItemTest::aLateWatcherGetsTheItem()
{
    // A stand-in browser, reached as the desktop's default (xdg-open), that
    // records what it is handed: what every local user could read in the
    // browser's /proc/PID/cmdline.
    QTemporaryDir bin;
    const QString opened = bin.filePath(u"opened.log"_qs);
    QFile standIn(bin.filePath(u"xdg-open"_qs));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    standIn.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(opened) + "'\n");
    standIn.close();
    QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString tmp = m_home.filePath(u"tmp"_qs);
    QVERIFY(QDir().mkpath(tmp));
    startVelvora([&](QProcessEnvironment &environment) {
        environment.insert(u"PATH"_qs, bin.path() + u':' + environment.value(u"PATH"_qs));
        environment.insert(u"TMPDIR"_qs, tmp); // where the demo keeps its private home
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_notifications.shown.size(), 1, 30000);
    const uint noticeId = m_notifications.nextId;
    const NotificationServer::Shown notice = m_notifications.shown.constFirst();
    QCOMPARE(notice.summary, u"Velvora is running without a tray icon"_qs);
    QVERIFY2(notice.body.contains(QRegularExpression(u"http://127\\.0\\.0\\.1:\\d+/"_qs)),
             qPrintable(notice.body));
    QVERIFY2(!notice.body.contains(u"token"_qs), "the dashboard's token was shown");
    // Where notices have no actions, the address alone answers 403: the
    // notice says how to get one that opens.
    QVERIFY2(notice.body.contains(u"velvora --dashboard-url"_qs), qPrintable(notice.body));
    QCOMPARE(notice.appIcon, u"dev.velvora.Velvora"_qs);
    QByteArray errors = m_velvora.readAllStandardError();
    QVERIFY(errors.contains("no system tray was found on this desktop yet"));

    // A click on the notice opens the dashboard: the browser gets a launch
    // address that opens the page once, never the token file's secret.
    const QStringList demoHomes = QDir(tmp).entryList({u"velvora-demo-*"_qs}, QDir::Dirs);
    QCOMPARE(demoHomes.size(), 1);
    QFile tokenFile(tmp + u'/' + demoHomes.first() + u"/.config/Velvora/dashboard-token"_qs);
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    const QByteArray secret = tokenFile.readAll().trimmed();
    QCOMPARE(secret.size(), 64);
    const auto openedLines = [&opened] {
        QFile log(opened);
        QByteArrayList lines = log.open(QIODevice::ReadOnly) ? log.readAll().split('\n') : QByteArrayList();
        lines.removeAll(QByteArray());
        return lines;
    };
    const auto curlStatus = [](const QByteArray &address) {
        QProcess curl;
        curl.start(u"curl"_qs, {u"-s"_qs, u"-o"_qs, u"/dev/null"_qs, u"-w"_qs, u"%{http_code}"_qs,
                                QString::fromLatin1(address)});
        curl.waitForFinished(15000);
        return curl.readAllStandardOutput();
    };
    const QRegularExpression launchAddress(u"^http://127\\.0\\.0\\.1:\\d+/\\?token=[0-9a-f]{64}$"_qs);
    for (int click = 1; click <= 2; ++click) {
        emit m_notifications.ActionInvoked(noticeId, u"default"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(openedLines().size(), click, 15000);
        const QByteArray address = openedLines().constLast();
        QVERIFY2(launchAddress.match(QString::fromLatin1(address)).hasMatch(), address.constData());
        QVERIFY2(!address.contains(secret), "the browser was handed the token file's secret");
        if (click == 2)
            QVERIFY2(address != openedLines().constFirst(), "two clicks, one address");
        QCOMPARE(curlStatus(address), QByteArray("200"));
        QCOMPARE(curlStatus(address), QByteArray("403"));
    }
    errors += m_velvora.readAllStandardError();
    QVERIFY2(!errors.contains(secret), "the token file's secret is on standard error");

    QTest::qWait(3000);
    QVERIFY(m_velvora.state() == QProcess::Running);
    registerWatcher();
    QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.items.isEmpty(), 15000);
    verifyMenuExported();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_notifications.shown.size(), 1); // told once
}

// A Wayland session has no XEmbed tray at all: the tray is a
// StatusNotifierItem, reached through Qt's Wayland platform (qt6-wayland).
void StatusNotifierItemTest::aWaylandSessionGetsTheItem()
{
    const QString weston = QStandardPaths::findExecutable(u"weston"_qs);
    QVERIFY2(!weston.isEmpty(), "weston is not installed (scripts/bootstrap installs it)");
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess compositor;
    QProcessEnvironment compositorEnvironment = QProcessEnvironment::systemEnvironment();
    compositorEnvironment.insert(u"XDG_RUNTIME_DIR"_qs, runtime.path());
    compositor.setProcessEnvironment(compositorEnvironment);
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compositor.start(
        weston, {u"--backend=headless-backend.so"_qs, u"--socket=wayland-velvora"_qs, u"--idle-time=0"_qs});
    QVERIFY(compositor.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath(u"wayland-velvora"_qs)), 10000);

    registerWatcher();
    startVelvora([&runtime](QProcessEnvironment &environment) {
        environment.remove(u"DISPLAY"_qs);
        environment.insert(u"WAYLAND_DISPLAY"_qs, u"wayland-velvora"_qs);
        environment.insert(u"XDG_RUNTIME_DIR"_qs, runtime.path());
    });
    QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.items.isEmpty(), 30000);
    verifyMenuExported();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!m_velvora.readAllStandardError().contains("could not be opened"));

    m_velvora.terminate();
    QVERIFY(m_velvora.waitForFinished(15000));
    compositor.terminate();
    QVERIFY(compositor.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(StatusNotifierItemTest)
#include "tst_statusnotifieritem.moc"
