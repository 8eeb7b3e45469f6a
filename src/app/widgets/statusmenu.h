// SPDX-License-Identifier: MIT
#pragma once

#include "app/menuviewfeeds.h"
#include "app/widgets/refreshrowview.h"
#include "app/widgets/summaryblockview.h"
#include "app/widgets/topmodelsview.h"
#include "live/ratewindow.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AppDelegate;
class Clipboard;
class Config;
class DesktopOpener;
class Dialogs;
class LoginItem;
class QAction;
class QMenu;
class Scheduler;

// The desktop services the menu's commands reach.
struct MenuServices
{
    Clipboard &clipboard;
    DesktopOpener &opener;
    Dialogs &dialogs;
    LoginItem &loginItem;
    Scheduler &scheduler;
    // Ends the program as its Quit does.
    std::function<void()> terminate;
    // Runs the preferences dialog; onApply is called after a save.
    std::function<void(std::function<void()> onApply)> editPreferences;
};

// The tray menu: rebuilt from scratch at every opening (information at the
// top, commands below), its live rows kept current by the display tick
// while it is open, and every command behind it. Main thread only.
//
// Where the desktop's tray host draws the menu itself from what it reads
// over D-Bus (StatusNotifierItem trays), widget rows cannot travel: every
// row is then plain text, built at once and kept current on every tick, as
// the host may read it at any time without asking us to show it first.
class StatusMenu : public QObject
{
    Q_OBJECT

public:
    // The text that marks the proxy status row for live updates.
    static constexpr char16_t proxyStatusKey[] = u"status.proxy";
    // The text that marks the "Now: …" row of the current rates.
    static constexpr char16_t currentRateKey[] = u"status.now";
    // The texts that mark the budget rows, followed by "day" or "month".
    static constexpr char16_t budgetKeyPrefix[] = u"status.budget.";

    StatusMenu(AppDelegate &delegate, Config &config, MenuServices services, QObject *parent = nullptr);
    ~StatusMenu() override;

    QMenu *menu() const { return m_menu.get(); }
    // Whether the tray host draws the menu from its exported form; rebuilds it for that.
    void setHostDrawn(bool hostDrawn);
    bool hostDrawn() const { return m_hostDrawn; }

    void menuWillOpen();
    void menuDidClose();
    // Without figures, those of the current window.
    void rebuild(std::optional<LiveRates> rates = std::nullopt);
    // The proxy status row and the summary block; nothing else changes until the next opening.
    void updateLiveMenuItems(const LiveRates &rates);
    void statusClicked();

    void openDashboard();
    void refreshNow();
    void copySummary();
    void exportCSV();
    void openHistoryFile();
    void editConfig();
    void openNotificationSettings();
    void toggleSpikeAlerts();
    void toggleLogin();

    void feedSummaryView();
    void feedTopModelsView();
    void cycleSummarySpan();

    SummaryBlockView *summaryView() const { return m_summaryViewRef; }
    TopModelsView *topModelsView() const { return m_topModelsRef; }
    RefreshRowView *refreshRowView() const { return m_refreshRowRef; }
    bool menuBuiltOnce() const { return m_menuBuiltOnce; }

private:
    // A row of the host-drawn menu's information block.
    struct TextRow
    {
        QString text;
        QString toolTip;
        bool cyclesSpan = false; // a click cycles the summary's range
        bool enabled = true;
        bool opensPreferences = false; // a problem that Preferences can mend
        friend bool operator==(const TextRow &, const TextRow &) = default;
    };
    QList<TextRow> textRows(const LiveRates &rates) const;
    void addTextRows(const LiveRates &rates);
    void updateTextRows(const LiveRates &rates);
    void addRefreshRow();

    // An information row: styled text, no command; disabled, so the keyboard skips it.
    QAction *line(const StyledText &text, const QString &toolTip = {}, const QString &liveKey = {});
    QAction *command(const QString &title, const QKeySequence &key, const QString &toolTip,
                     void (StatusMenu::*slot)());
    // A problem row: a click (or Enter) opens Preferences, where it is mended.
    QAction *fixRow(const QString &text, const QString &liveKey = {});
    // Tells the menu that a view grew, so it lays its rows out again.
    void relayout(QAction *action);
    StyledText proxyStatusText(const LiveRates &rates) const;
    // Gives a live row new text; nothing is redrawn when it reads the same.
    static void updateLine(QAction *action, const StyledText &text);

    AppDelegate &m_delegate;
    Config &m_config;
    MenuServices m_services;
    std::unique_ptr<QMenu> m_menu;
    bool m_menuBuiltOnce = false;
    bool m_hostDrawn = false;
    QList<TextRow> m_textRowsShown;
    QList<QPointer<QAction>> m_textRowActions;
    QPointer<SummaryBlockView> m_summaryViewRef;
    QPointer<TopModelsView> m_topModelsRef;
    QPointer<RefreshRowView> m_refreshRowRef;
};
