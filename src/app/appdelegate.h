// SPDX-License-Identifier: MIT
#pragma once

#include "app/menuviewfeeds.h"
#include "app/statusclick.h"
#include "app/statustitle.h"
#include "app/titlefeed.h"
#include "history/budgetprojection.h"
#include "history/rangeviews.h"
#include "live/ratewindow.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BudgetNotifier;
class Clock;
class Config;
class DashboardServer;
class HistoryStore;
class LiteLLMSource;
class NotificationCenter;
class SpikeNotifier;
class StatusItem;
class WakeSource;

// The desktop and process services the controller reaches, handed in so that
// the same controller runs in the tray, headless, once mode and tests.
struct AppServices
{
    Config &config;
    const Clock &clock;
    StatusItem &statusItem;
    NotificationCenter &notificationCenter;
    WakeSource *wakeSource = nullptr; // absent when the system bus is not there
    std::function<void(const QString &)> systemLog;
    // Shows "Velvora is already running" and ends the process with status 0.
    std::function<void()> alreadyRunning;
    qint64 processId = 0;
    // Told the dashboard's address once it listens (on the server's thread).
    std::function<void(const QUrl &)> dashboardReady = {};
};

// What the command line says the controller must skip.
struct AppMode
{
    bool once = false;      // "--once": no pid file, no dashboard, inert alerts
    bool exportCsv = false; // "--export-csv" also given: no dashboard
};

// The application controller: it owns the live source and the spike
// notifier, is given the history store, runs the three timers and the wake
// observer, and keeps the status title. Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    AppDelegate(AppServices services, HistoryStore &history, AppMode mode, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void handleWake();
    // One poll of both sources.
    void poll();

    // The display tick. Without a window, the window at the current time.
    LiveRates refresh(std::optional<RateWindow> window, double uptime, bool openingMenu);
    RateWindow windowSpan(Instant now) const;
    LiveRates liveRates(const RateWindow &window) const;
    QString proxyStatus(const RateWindow &window) const;
    bool proxyBillsNothing() const;
    // The line telling the user that the live figures cover more traffic than
    // the history, while today's credits run clearly ahead of a fresh report.
    std::optional<QString> coverageNote() const;
    void showMenuFromNotification();
    // Created on first use; its statistics are built here, on the main thread.
    DashboardServer &dashboard();
    QByteArray dashboardStatsJSON();
    // The Prometheus text served at /metrics: the figures /api/stats would
    // report at the same moment, with poll counters and process figures.
    QByteArray dashboardMetricsText();

    // Commands of the menu and the preferences dialog. The menu reaches the
    // live source, the history and the dashboard only through these.
    // A poll of the proxy now, without waiting for the next second.
    void forcePoll();
    // A poll of both sources now and a display tick.
    void refreshNow();
    // The one-line snapshot of the current window, as "Copy Summary" copies it.
    QString summaryText() const;
    // Writes the history as CSV to path; the message of the failure, if any.
    std::optional<QString> exportCSV(const QString &path) const;
    QString historyFilePath() const;
    // Why no request can be made: the configured base URL cannot be used.
    std::optional<QString> baseURLError() const;
    // Why the last deep sweep read less than it should have, if it did.
    std::optional<QString> deepIssue() const;
    // The dashboard's address once it listens, without any token: it opens nothing by itself.
    std::optional<QUrl> dashboardURL();
    // A new launch address of the dashboard, good for one opening within a
    // minute, once it listens: the address to hand to a browser.
    std::optional<QUrl> dashboardLaunchURL();
    // Starts the dashboard; ready is told a launch address (on the server's thread).
    void startDashboard(std::function<void(const QUrl &)> ready);
    // What the menu's history views show for a range, cached by revision.
    SummaryContent summaryContent(Span span) { return m_feeds.summaryContent(span); }
    TopModelsContent topModelsContent(Span span) { return m_feeds.topModelsContent(span); }
    const MenuViewFeeds &feeds() const { return m_feeds; }
    // The budgets the user set, against today's spend and the current burn;
    // empty when none is set.
    QList<BudgetStatus> budgetStatuses(const LiveRates &rates) const;

    // The parts themselves, for once mode and tests.
    LiteLLMSource &litellm() { return *m_litellm; }
    const LiteLLMSource &litellm() const { return *m_litellm; }
    HistoryStore &history() { return m_history; }
    SpikeNotifier &notifications() { return *m_notifications; }
    BudgetNotifier &budgetNotifications() { return *m_budgetNotifications; }
    const StatusItem &statusItem() const { return m_services.statusItem; }
    const Clock &clock() const { return m_services.clock; }
    // The range of the menu's summary: day, week, month or year.
    Span summarySpan() const { return m_summarySpan; }
    // Also stored as the "historyRange" setting, where the next start reads it.
    void setSummarySpan(Span span);
    // The status item's click, before its menu opens: a poll now, unless the
    // data is fresh or a click forced one within the last 2 s.
    ClickPoll statusClicked();
    const std::optional<QString> &lastStatusTitle() const { return m_lastStatusTitle; }
    // What keeps the figures from coming, with the next step: an unusable
    // proxy address, a missing key, the last poll's failure. Absent when none.
    std::optional<QString> setupProblem() const;
    // The menu's "Now: …" row, from the last display tick.
    QString currentRateRow() const;
    // Nothing configured and nothing heard from a proxy, as of the last display tick.
    bool firstRun() const { return m_lastTitleInputs.unconfigured; }
    BarState barState() const { return m_bar.barState; }
    double headlineEMA() const { return m_headlineEMA; }
    std::optional<Instant> wokeAt() const { return m_wokeAt; }
    bool timersArmed() const { return m_pollTimer.isActive(); }

    // The menu (in the tray) reports whether it is open and whether the user
    // is hovering an entry; while it is open and idle, each tick updates its live rows.
    void setMenuOpen(bool open) { m_menuOpen = open; }
    void setLiveMenuUpdater(std::function<bool()> isHovering, std::function<void(const LiveRates &)> update);
    // Told each time the status title changes, after its tooltip is set.
    void setTitleObserver(std::function<void(const TitleChange &)> observer)
    {
        m_titleObserver = std::move(observer);
    }

private:
    void historyTick();
    void displayTick();
    void wallClockStepped(double seconds);
    bool runInstanceGuard();

    AppServices m_services;
    HistoryStore &m_history;
    const AppMode m_mode;
    std::unique_ptr<LiteLLMSource> m_litellm;
    std::unique_ptr<SpikeNotifier> m_notifications;
    std::unique_ptr<BudgetNotifier> m_budgetNotifications;
    MenuViewFeeds m_feeds;
    double m_headlineEMA = 0;
    std::optional<double> m_lastRateTick;
    Instant m_started;
    BarStateMachine m_bar;
    std::optional<QString> m_lastStatusTitle;
    QString m_lastTitleProblem;
    TitleInputs m_lastTitleInputs;
    std::optional<Instant> m_wokeAt;
    Span m_summarySpan;
    Instant m_lastClickPoll;
    bool m_menuOpen = false;
    std::function<bool()> m_menuHovering;
    std::function<void(const LiveRates &)> m_updateLiveMenuItems;
    std::function<void(const TitleChange &)> m_titleObserver;
    QTimer m_pollTimer;
    QTimer m_historyTimer;
    QTimer m_displayTimer;
    QMetaObject::Connection m_wakeConnection;
    std::unique_ptr<DashboardServer> m_dashboard;
};
