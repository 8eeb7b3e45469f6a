// SPDX-License-Identifier: MIT
#include "app/desktop/applicationrunner.h"

#include "app/appdelegate.h"
#include "app/desktop/demohome.h"
#include "app/instanceguard.h"
#include "app/oncemode.h"
#include "app/widgets/statusmenu.h"
#include "core/appid.h"
#include "core/config.h"
#include "core/trace.h"
#include "history/historystore.h"
#include "platform/clock.h"
#include "platform/headless/headlessstatusitem.h"
#include "platform/headless/quietnotificationcenter.h"
#include "platform/linux/dbusnotificationcenter.h"
#include "platform/linux/dockingstatusitem.h"
#include "platform/linux/logindwakesource.h"
#include "platform/linux/systemclipboard.h"
#include "platform/linux/systemopener.h"
#include "platform/linux/trayhostwatcher.h"
#include "platform/linux/traystatusitem.h"
#include "platform/linux/widgetdialogs.h"
#include "platform/linux/xdgautostartitem.h"
#include "platform/quitsignals.h"
#include "platform/scheduler.h"
#include "platform/systemlog.h"
#include "prefs/prefseditor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void printLine(FILE *stream, const QString &text)
{
    std::fputs((text + u'\n').toUtf8().constData(), stream);
    std::fflush(stream);
}

bool hasDisplay(const QProcessEnvironment &environment)
{
    return !environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
           !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

// The second copy leaves at once: nothing of its start-up may touch the
// history file or the pid file the running copy owns.
[[noreturn]] void leaveAsSecondCopy(bool withAlert)
{
    if (withAlert)
        QMessageBox::information(nullptr, QStringLiteral("Velvora"),
                                 QStringLiteral("Velvora is already running"));
    else
        printLine(stderr, QStringLiteral("Velvora is already running"));
    std::fflush(stdout);
    ::_exit(0);
}

// The tray's menu and the desktop services behind its commands.
struct TrayMenu
{
    TrayMenu(AppDelegate &delegate, Config &config, const Clock &clock, Scheduler &scheduler,
             TrayStatusItem &item)
        : opener(config.environment()),
          loginItem(config.environment(), XdgAutostartItem::launchCommand(
                                              config.environment(), QCoreApplication::applicationFilePath())),
          menu(delegate, config,
               MenuServices{clipboard, opener, dialogs, loginItem, scheduler,
                            [] { QCoreApplication::quit(); },
                            [&config, &clock](std::function<void()> onApply) {
                                PrefsEditor editor(config, clock);
                                editor.setOnApply(std::move(onApply));
                                editor.run();
                            }}),
          item(item)
    {
        item.setMenu(menu.menu());
        // A StatusNotifierItem tray gave the menu a form the host draws itself.
        menu.setHostDrawn(menu.menu()->platformMenu() != nullptr);
        QObject::connect(&item, &TrayStatusItem::clicked, &menu, &StatusMenu::statusClicked);
    }
    ~TrayMenu() { item.setMenu(nullptr); }

    SystemClipboard clipboard;
    SystemOpener opener;
    WidgetDialogs dialogs;
    XdgAutostartItem loginItem;
    StatusMenu menu;
    TrayStatusItem &item;
};

// Until a tray appears nothing of ours is on screen: one notification says
// where the dashboard is, and a click on it opens the dashboard. The address
// shown carries no token; each click hands the browser a launch address of
// its own, made then, since one made earlier would have expired.
struct NoTrayNotice
{
    static constexpr char identifier[] = "velvora.no-tray";

    NoTrayNotice(NotificationCenter &center, const QProcessEnvironment &environment, const QUrl &shown,
                 std::function<std::optional<QUrl>()> launchAddress)
        : opener(environment)
    {
        clicks = QObject::connect(&center, &NotificationCenter::clicked, &center,
                                  [this, launchAddress = std::move(launchAddress)](const QString &clicked) {
                                      if (clicked != QLatin1StringView(identifier))
                                          return;
                                      if (const std::optional<QUrl> address = launchAddress())
                                          opener.openUrl(*address);
                                  });
        center.deliver(
            QString::fromLatin1(identifier), QStringLiteral("Velvora is running without a tray icon"),
            QStringLiteral("No system tray was found on this desktop yet. The dashboard is at %1; "
                           "click here to open it, or run velvora --dashboard-url for an address to "
                           "open by hand. The icon appears as soon as a tray does.")
                .arg(shown.toString()),
            [](const std::optional<QString> &) {});
    }
    ~NoTrayNotice() { QObject::disconnect(clicks); }
    NoTrayNotice(const NoTrayNotice &) = delete;
    NoTrayNotice &operator=(const NoTrayNotice &) = delete;

    SystemOpener opener;
    QMetaObject::Connection clicks;
};

} // namespace

int runApplication(int &argc, char **argv, const LaunchOptions &options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool once = options.mode == RunMode::once;
    bool tray = !once && !options.headless && hasDisplay(environment);

    std::unique_ptr<QCoreApplication> app;
    // A display that cannot be opened (a stale DISPLAY, a Wayland socket with
    // no compositor behind it, no plugin for it) must not abort the program:
    // Qt tries the platforms of a list in turn, and the last of ours always
    // opens. Landing on it means there is no desktop to show a tray on.
    const bool choosePlatform = tray && !environment.contains(QStringLiteral("QT_QPA_PLATFORM"));
    if (choosePlatform)
        qputenv("QT_QPA_PLATFORM", environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
                                       ? QByteArrayLiteral("xcb;offscreen")
                                       : QByteArrayLiteral("wayland;xcb;offscreen"));
    if (tray)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    if (choosePlatform) {
        qunsetenv("QT_QPA_PLATFORM"); // the programs we start choose their own
        if (QGuiApplication::platformName() == u"offscreen") {
            printLine(
                stderr,
                QStringLiteral("velvora: the display could not be opened (DISPLAY=%1, WAYLAND_DISPLAY=%2); "
                               "running headless (the dashboard is served, titles are printed here)")
                    .arg(environment.value(QStringLiteral("DISPLAY")),
                         environment.value(QStringLiteral("WAYLAND_DISPLAY"))));
            tray = false;
        }
    }
    QCoreApplication::setApplicationName(QStringLiteral("Velvora"));
    if (tray) {
        // The tray program has no main window: closing a dialog or an alert,
        // its only windows, must not end it.
        QApplication::setQuitOnLastWindowClosed(false);
        // The installed icon, for dialogs and the desktop's window lists.
        QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(velvoraAppId)));
        QGuiApplication::setDesktopFileName(QString::fromLatin1(velvoraAppId));
    }
    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    std::unique_ptr<TrayHostWatcher> trayWatcher;
    bool waitingForTray = false;
    if (tray) {
        trayWatcher = std::make_unique<TrayHostWatcher>(sessionBus);
        waitingForTray = !trayWatcher->trayPresent();
        if (waitingForTray)
            printLine(stderr, QStringLiteral("velvora: no system tray was found on this desktop yet; running "
                                             "headless until one appears (the dashboard is served, titles "
                                             "are printed here)"));
    }

    DemoHome demo;
    if (options.demo) {
        if (const auto error = demo.start(environment)) {
            printLine(stderr, QStringLiteral("velvora --demo: ") + *error);
            return 1;
        }
        environment = demo.environment();
        printLine(stderr, QStringLiteral("velvora: demo mode against the built-in proxy simulator at ") +
                              demo.baseURL());
    }

    const QString settingsPath =
        options.demo ? demo.settingsPath() : Config::defaultSettingsPath(environment);
    Config config(settingsPath, environment);
    if (config.envFileReadableByOthers())
        printLine(stderr, QStringLiteral("velvora: warning: other users can read the API key in %1; "
                                         "make it private with: chmod 600 %1")
                              .arg(config.envFile()));
    // Once mode says it as its one line and stops; the other modes run on,
    // showing it in the status too, and poll nothing until it is fixed.
    if (const auto error = config.baseURLError(); error && !once)
        printLine(stderr, QStringLiteral("velvora: ") + *error);
    for (const QString &warning : config.budgetWarnings())
        printLine(stderr, QStringLiteral("velvora: warning: ") + warning);
    // Neither waited on nor replaced: said here, where a headless user looks (the tray's menu says it too).
    if (const auto problem = config.settingsProblem())
        printLine(stderr, QStringLiteral("velvora: warning: ") + *problem);
    if (const auto problem = pidFileProblem(config.pidFilePath()); problem && !once)
        printLine(stderr, QStringLiteral("velvora: warning: ") + *problem);
    SystemClock clock;
    QtScheduler scheduler;
    HistoryStore history(config.historyFilePath(), config, clock, scheduler, options.commandLineMode());

    std::unique_ptr<StatusItem> statusItem;
    DockingStatusItem *dockingItem = nullptr;
    if (tray) {
        auto docking = std::make_unique<DockingStatusItem>(*trayWatcher, stdout);
        dockingItem = docking.get();
        statusItem = std::move(docking);
    } else {
        // With --json the titles go out as JSON lines instead (below).
        statusItem = std::make_unique<HeadlessStatusItem>(once || options.json ? nullptr : stdout);
    }

    std::unique_ptr<NotificationCenter> notificationCenter;
    if (!once && sessionBus.isConnected())
        notificationCenter = std::make_unique<DBusNotificationCenter>(sessionBus);
    else
        notificationCenter = std::make_unique<QuietNotificationCenter>();
    std::unique_ptr<WakeSource> wakeSource;
    if (QDBusConnection::systemBus().isConnected())
        wakeSource = std::make_unique<LogindWakeSource>();

    std::optional<NoTrayNotice> trayNotice;
    // Set once the controller exists; the notice asks it for launch addresses.
    std::function<std::optional<QUrl>()> dashboardLaunchAddress = [] { return std::optional<QUrl>(); };
    AppServices services{
        config, clock, *statusItem, *notificationCenter, wakeSource.get(), writeSystemLog,
        [tray] { leaveAsSecondCopy(tray); }, QCoreApplication::applicationPid(),
        // Users without a browser at hand find the dashboard by this line; the
        // preferred port may be taken, so the address is not fixed. It carries a
        // launch token that expires within a minute, never the token file's
        // secret: standard error may end in a journal others read.
        [&](const QUrl &launchAddress) {
            printLine(stderr, QStringLiteral("velvora: dashboard at ") + launchAddress.toString());
            // Runs on the server's thread; the notification is sent from this one.
            if (waitingForTray) {
                QUrl shown = launchAddress;
                shown.setQuery(QString());
                QMetaObject::invokeMethod(
                    app.get(),
                    [&, shown] {
                        if (!dockingItem->tray())
                            trayNotice.emplace(*notificationCenter, config.environment(), shown,
                                               [&] { return dashboardLaunchAddress(); });
                    },
                    Qt::QueuedConnection);
            }
        }};
    if ((!tray || waitingForTray) && !once) {
        // Without a tray and its menu (or until one appears), standard error is where the user learns
        // why the history was not read or saved.
        QObject::connect(&history, &HistoryStore::lastErrorChanged, &history,
                         [](const std::optional<QString> &error) {
                             if (error)
                                 printLine(stderr, QStringLiteral("velvora: ") + *error);
                         });
    }
    AppDelegate delegate(services, history, AppMode{once, options.mode == RunMode::exportCsv});
    dashboardLaunchAddress = [&delegate] { return delegate.dashboardLaunchURL(); };
    if (options.json && !once)
        delegate.setTitleObserver(
            [](const TitleChange &change) { printLine(stdout, QString::fromUtf8(titleChangeJson(change))); });
    traceMark("AppDelegate init complete (status item + sources)");

    std::unique_ptr<TrayMenu> trayMenu;
    const auto giveMenu = [&](TrayStatusItem &item) {
        trayMenu = std::make_unique<TrayMenu>(delegate, config, clock, scheduler, item);
    };
    if (dockingItem && dockingItem->tray())
        giveMenu(*dockingItem->tray());
    else if (dockingItem)
        QObject::connect(dockingItem, &DockingStatusItem::docked, dockingItem, [&](TrayStatusItem &item) {
            traceMark("tray appeared; the icon docks");
            giveMenu(item);
        });

    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, app.get(), &QCoreApplication::quit);
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, &delegate,
                     &AppDelegate::applicationWillTerminate);

    std::unique_ptr<OnceMode> onceMode;
    if (once) {
        onceMode = std::make_unique<OnceMode>(delegate, [](int status) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(status);
        });
        onceMode->setJson(options.json);
        onceMode->setUp();
    }
    QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    return app->exec();
}
