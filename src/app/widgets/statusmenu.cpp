// SPDX-License-Identifier: MIT
#include "app/widgets/statusmenu.h"

#include "app/appdelegate.h"
#include "app/widgets/refreshrowview.h"
#include "app/widgets/styledrowview.h"
#include "app/widgets/summaryblockview.h"
#include "app/widgets/topmodelsview.h"
#include "app/widgets/traymenu.h"
#include "core/config.h"
#include "core/displaytext.h"
#include "core/trace.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/desktopopener.h"
#include "platform/dialogs.h"
#include "platform/loginitem.h"
#include "platform/scheduler.h"

#include <algorithm>

#include <QActionEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QWidgetAction>

namespace {

// Builds the tray menu anew at each opening and keeps its rows current while it is open. rebuild
// lays out custom widgets or, when the host draws the menu itself, plain text entries. The
// delegate then passes new rates to updateLiveMenuItems, which finds widget rows by the key in
// their action's data and text rows by position. Commands go on to the delegate, the config or the
// services handed in. Callbacks that may outlive this object or an action hold a QPointer and test
// it first.
const QString warningGlyph = QStringLiteral("\u26A0\uFE0E ");
const QString cycleHint = QStringLiteral("click to cycle · day/week/month/year");
const QString summaryToolTip =
    QStringLiteral("Tokens burned for the selected range. Click to cycle day/week/month/year.");
const QString budgetToolTip =
    QStringLiteral("Spent so far, and where the current burn leads by the end of the UTC day or month.");
// The widest a problem's row may be, in characters, before it goes on to the next.
constexpr int fixRowWidth = 64;
const QString fixToolTip =
    QStringLiteral("Open Preferences to set the proxy's address, key file or budgets.");
const QString currentRateToolTip =
    QStringLiteral("out: output tokens per second (the tray's figure) · uncached: new input plus output "
                   "tokens per second (what "
                   "a spike alert watches) · $/hr: what the proxy billed, per hour");
const QString coverageToolTip = QStringLiteral(
    "The live rate and today's sources come from the proxy's spend logs, which hold the requests of every "
    "team this key can read; the history's daily figures come from its daily activity, which holds only "
    "the key's own user's.");

// Makes the key that ties a budget to its row. rebuild stores it in the action and
// updateLiveMenuItems compares against it, so both must build it here; the shared prefix lets the
// update skip rows that are not budgets.
QString budgetKey(BudgetPeriod period)
{
    return QString::fromUtf16(StatusMenu::budgetKeyPrefix) +
           (period == BudgetPeriod::day ? QStringLiteral("day") : QStringLiteral("month"));
}

StyledText secondary(const QString &text)
{
    return {{text, RunWeight::regular, RunColor::secondaryLabel}};
}

StyledText label(const QString &text)
{
    return {{text, RunWeight::regular, RunColor::label}};
}

} // namespace

StatusMenu::StatusMenu(AppDelegate &delegate, Config &config, MenuServices services, QObject *parent)
    : QObject(parent), m_delegate(delegate), m_config(config), m_services(std::move(services)),
      m_menu(std::make_unique<TrayMenu>())
{
    m_menu->setToolTipsVisible(true);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusMenu::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &StatusMenu::menuDidClose);
    QPointer<StatusMenu> self(this);
    // The first callback tells whether an entry is currently highlighted, the second takes new
    // rates. The delegate holds on to both, so each checks that this object still exists.
    m_delegate.setLiveMenuUpdater([self] { return self && self->m_menu->activeAction() != nullptr; },
                                  [self](const LiveRates &rates) {
                                      if (self)
                                          self->updateLiveMenuItems(rates);
                                  });
}

StatusMenu::~StatusMenu()
{
    // Takes the callbacks back and clears the open flag, so the delegate does not go on working
    // for a menu that is gone. The delegate must therefore outlive this object.
    m_delegate.setLiveMenuUpdater({}, {});
    m_delegate.setMenuOpen(false);
}

void StatusMenu::menuWillOpen()
{
    // Refreshes before building, so the rows start with current figures, and hands the same rates
    // to rebuild, so they are not worked out twice.
    const LiveRates rates = m_delegate.refresh(std::nullopt, m_delegate.clock().uptime(), true);
    m_delegate.setMenuOpen(true);
    rebuild(rates);
}

void StatusMenu::menuDidClose()
{
    // A host-drawn menu may be read at any time: its rows stay live.
    m_delegate.setMenuOpen(m_hostDrawn);
}

void StatusMenu::setHostDrawn(bool hostDrawn)
{
    // Has to be set before rebuild, which chooses the kind of rows by it, and is also what
    // menuDidClose reports afterwards.
    m_hostDrawn = hostDrawn;
    m_delegate.setMenuOpen(hostDrawn);
    rebuild();
}

// Replaces all the menu's actions. Without given rates, as after a command or a change of mode, it
// reads them for the window ending now.
void StatusMenu::rebuild(std::optional<LiveRates> givenRates)
{
    // Removed at once but deleted later: a command may be rebuilding the
    // menu from inside the signal of one of these very items.
    for (QAction *action : m_menu->actions()) {
        // The loop runs over the list that actions() returned by value, so taking actions out of
        // the menu does not disturb it.
        m_menu->removeAction(action);
        action->deleteLater();
    }
    if (!m_menuBuiltOnce) {
        m_menuBuiltOnce = true;
        traceMark("first menu build");
    }
    const LiveRates rates =
        givenRates ? *givenRates : m_delegate.liveRates(m_delegate.windowSpan(m_delegate.clock().now()));
    QPointer<StatusMenu> self(this);

    if (m_delegate.firstRun())
        fixRow(firstRunHint());
    if (m_hostDrawn) {
        addTextRows(rates);
    } else {
        auto *summaryAction = new QWidgetAction(m_menu.get());
        // Made without a parent: setDefaultWidget hands the view to its action, so it is deleted
        // along with the action at the next rebuild.
        auto *summaryView = new SummaryBlockView;
        summaryView->setOnCycle([self] {
            if (self)
                self->cycleSummarySpan();
        });
        summaryAction->setDefaultWidget(summaryView);
        summaryAction->setToolTip(summaryToolTip);
        // Enter on it cycles the range as a click does (the view acts, the menu stays open).
        summaryAction->setText(QStringLiteral("Tokens burned"));
        summaryView->setToolTip(summaryAction->toolTip());
        // The action is captured because relayout needs to name the entry whose size changed.
        connect(summaryView, &MenuRowView::grew, this, [this, summaryAction] { relayout(summaryAction); });
        m_menu->addAction(summaryAction);
        m_summaryViewRef = summaryView;

        line(secondary(QStringLiteral("  ") + cycleHint));
        for (const BudgetStatus &budget : m_delegate.budgetStatuses(rates))
            line(budgetRowText(budget), budgetToolTip, budgetKey(budget.period));
        // A budget that cannot be read gives no alert: the user learns it here.
        for (const QString &warning : m_config.budgetWarnings())
            fixRow(warningGlyph + warning);
        line(label(m_delegate.currentRateRow()), currentRateToolTip, QString::fromUtf16(currentRateKey));
        const QString status = m_delegate.proxyStatus(rates.window);
        // A status that starts with the warning sign becomes an entry that leads to Preferences,
        // any other a row that cannot be chosen. Both carry the same key, so the live update finds
        // either. The constant ends in a space, which is trimmed so that the sign alone decides.
        if (status.startsWith(warningGlyph.trimmed()))
            fixRow(status, QString::fromUtf16(proxyStatusKey));
        else
            line(proxyStatusText(rates), {}, QString::fromUtf16(proxyStatusKey));
        if (const auto issue = m_delegate.deepIssue())
            line(label(warningGlyph + *issue));
        if (const auto note = m_delegate.coverageNote())
            line(label(warningGlyph + *note), coverageToolTip);
        if (const auto problem = m_config.settingsProblem())
            line(label(warningGlyph + *problem));

        auto *topModelsAction = new QWidgetAction(m_menu.get());
        auto *topModelsView = new TopModelsView;
        topModelsAction->setDefaultWidget(topModelsView);
        // Nothing to choose here, so the arrow keys pass the block by.
        topModelsAction->setEnabled(false);
        topModelsAction->setToolTip(QStringLiteral("Most-used models for the selected range."));
        topModelsView->setToolTip(topModelsAction->toolTip());
        connect(topModelsView, &MenuRowView::grew, this,
                [this, topModelsAction] { relayout(topModelsAction); });
        // Hides the whole entry when the block has nothing to show, so no blank row is left.
        // Connected before the views are filled below, so a change signalled by the first filling
        // already reaches the action.
        connect(topModelsView, &TopModelsView::contentHiddenChanged, topModelsAction,
                [topModelsAction](bool hidden) { topModelsAction->setVisible(!hidden); });
        m_menu->addAction(topModelsAction);
        m_topModelsRef = topModelsView;

        // Comes after both views are created and remembered, because it fills the summary and then
        // the top models through those references.
        feedSummaryView();
    }
    m_menu->addSeparator();

    command(QStringLiteral("Open Dashboard…"), QKeySequence(Qt::CTRL | Qt::Key_D),
            QStringLiteral("Open the built-in Velvora dashboard in your browser (local only)."),
            &StatusMenu::openDashboard);

    // A host that draws the menu itself gets a plain command here, as it does for the rows above;
    // the custom row draws its own flash.
    if (m_hostDrawn)
        command(QStringLiteral("Refresh Now"), QKeySequence(Qt::CTRL | Qt::Key_R), {},
                &StatusMenu::refreshNow);
    else
        addRefreshRow();

    command(QStringLiteral("Copy Summary"), QKeySequence(Qt::CTRL | Qt::Key_C),
            QStringLiteral("Copy the one-line snapshot: output tok/s · uncached tok/s · $/hr."),
            &StatusMenu::copySummary);
    command(QStringLiteral("Export CSV…"), {}, {}, &StatusMenu::exportCSV);
    command(QStringLiteral("Open History File"), {}, {}, &StatusMenu::openHistoryFile);
    command(QStringLiteral("Preferences…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), {},
            &StatusMenu::editConfig);
    command(QStringLiteral("Notification Settings…"), {}, {}, &StatusMenu::openNotificationSettings);
    QAction *spike = command(QStringLiteral("Burn-spike alerts"), {}, {}, &StatusMenu::toggleSpikeAlerts);
    spike->setCheckable(true);
    // The tick is taken from the config at each build, so it shows the stored setting.
    spike->setChecked(m_config.spikeAlerts());
    QAction *login = command(QStringLiteral("Launch at Login"), {}, m_services.loginItem.description(),
                             &StatusMenu::toggleLogin);
    login->setCheckable(true);
    login->setChecked(m_services.loginItem.isEnabled());

    QAction *quit = m_menu->addAction(QStringLiteral("Quit Velvora"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);
    // Copied into the lambda, so quitting does not reach through this object for it. An empty
    // callback makes the entry do nothing.
    const std::function<void()> terminate = m_services.terminate;
    connect(quit, &QAction::triggered, this, [terminate] {
        if (terminate)
            terminate();
    });
}

// Adds the refresh entry with a view of its own. A click on the view arrives through its callback
// and activation of the action through its triggered signal; both end in refreshNow.
void StatusMenu::addRefreshRow()
{
    QPointer<StatusMenu> self(this);
    auto *refreshAction = new QWidgetAction(m_menu.get());
    auto *refreshView = new RefreshRowView(m_services.scheduler);
    refreshAction->setText(QStringLiteral("Refresh Now"));
    // Set before configure, which reads the shortcut back to spell it out in the row's text.
    refreshAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    refreshAction->setShortcutVisibleInContextMenu(true);
    refreshAction->setDefaultWidget(refreshView);
    // The row is drawn by the view, so it shows this desktop's name of the shortcut itself.
    refreshView->configure(attrRow({label(QStringLiteral("  Refresh Now")),
                                    secondary(QStringLiteral("      ") +
                                              refreshAction->shortcut().toString(QKeySequence::NativeText))}),
                           secondary(QStringLiteral("  refreshing…")));
    refreshView->setOnRefresh([self] {
        if (self)
            self->refreshNow();
    });
    // Drawn as the menu draws its plain entries, so its shortcut sits in their column.
    auto *menu = static_cast<TrayMenu *>(m_menu.get());
    QPointer<QAction> refreshActionRef(refreshAction);
    // The view calls this at once to size itself, before the action is added to the menu, and
    // again at every paint. If the action is gone by then, a default option is returned.
    refreshView->setMenuItemOption([menu, refreshActionRef] {
        return refreshActionRef ? menu->itemOption(refreshActionRef) : QStyleOptionMenuItem();
    });
    connect(refreshAction, &QAction::triggered, this, &StatusMenu::refreshNow);
    connect(refreshView, &MenuRowView::grew, this, [this, refreshAction] { relayout(refreshAction); });
    m_menu->addAction(refreshAction);
    m_refreshRowRef = refreshView;
}

// Works out the rows of a host-drawn menu without touching the menu, so updateTextRows can compare
// the result with what is shown. The order follows the widget rows in rebuild; a row added there
// needs its counterpart here. The first-run hint and the commands are not part of the list.
QList<StatusMenu::TextRow> StatusMenu::textRows(const LiveRates &rates) const
{
    QList<TextRow> rows;
    // Blank texts are dropped, so the number of rows can differ from one call to the next.
    const auto add = [&rows](const QString &text, const QString &toolTip = {}, bool cycles = false,
                             bool enabled = true, bool opensPreferences = false) {
        if (!text.trimmed().isEmpty())
            rows << TextRow{text.trimmed(), toolTip, cycles, enabled, opensPreferences};
    };
    const auto addFix = [&add](const QString &text) {
        // Every piece of a wrapped problem becomes a row that opens Preferences, so it does not
        // matter which one is chosen.
        const QStringList lines = DisplayText::wrapped(text, fixRowWidth);
        for (qsizetype i = 0; i < lines.size(); ++i)
            add(i == 0 ? lines[i] : QStringLiteral("    ") + lines[i], fixToolTip, false, true, true);
    };
    const SummaryContent summary = m_delegate.summaryContent(m_delegate.summarySpan());
    // The summary, its bars and its detail each cycle the range when chosen, standing in for a
    // click on the summary view. The hint after them is disabled.
    add(plainText(summary.summary), summaryToolTip, true);
    add(plainText(summary.bars), summaryToolTip, true);
    add(plainText(summary.detail), summaryToolTip, true);
    add(cycleHint, {}, false, false);
    for (const BudgetStatus &budget : m_delegate.budgetStatuses(rates))
        add(plainText(budgetRowText(budget)), budgetToolTip);
    for (const QString &warning : m_config.budgetWarnings())
        addFix(warningGlyph + warning);
    add(m_delegate.currentRateRow(), currentRateToolTip);
    const QString status = m_delegate.proxyStatus(rates.window);
    if (status.startsWith(warningGlyph.trimmed()))
        addFix(status);
    else
        add(status);
    if (const auto issue = m_delegate.deepIssue())
        add(warningGlyph + *issue);
    if (const auto note = m_delegate.coverageNote())
        add(warningGlyph + *note, coverageToolTip);
    if (const auto problem = m_config.settingsProblem())
        add(warningGlyph + *problem);
    const TopModelsContent top = m_delegate.topModelsContent(m_delegate.summarySpan());
    // A header is listed only when there are models to go under it.
    if (!plainText(top.header).trimmed().isEmpty() && !top.rows.isEmpty()) {
        add(plainText(top.header), QStringLiteral("Most-used models for the selected range."));
        for (const StyledText &row : top.rows)
            add(plainText(row));
    }
    return rows;
}

void StatusMenu::addTextRows(const LiveRates &rates)
{
    // The rows and their actions are kept as parallel lists: index i in one belongs to index i in
    // the other, and updateTextRows relies on that.
    m_textRowsShown = textRows(rates);
    m_textRowActions.clear();
    for (const TextRow &row : std::as_const(m_textRowsShown)) {
        QAction *action = m_menu->addAction(row.text);
        action->setToolTip(row.toolTip);
        action->setEnabled(row.enabled);
        // What an entry does is fixed by these connections when it is created, which is why a
        // later change of either flag needs a rebuild.
        if (row.cyclesSpan)
            connect(action, &QAction::triggered, this, &StatusMenu::cycleSummarySpan);
        if (row.opensPreferences)
            connect(action, &QAction::triggered, this, &StatusMenu::editConfig);
        m_textRowActions << action;
    }
}

// Texts change in place, so the host sees changed properties; only a change
// in the number of rows lays the menu out again.
void StatusMenu::updateTextRows(const LiveRates &rates)
{
    const QList<TextRow> rows = textRows(rates);
    // Unchanged rows end the work here, so the host is not told of changes that did not happen.
    if (rows == m_textRowsShown)
        return;
    // The shape also counts as changed when an action has been deleted, since the loop below uses
    // them without a check.
    const bool sameShape = rows.size() == m_textRowsShown.size() &&
                           std::all_of(m_textRowActions.cbegin(), m_textRowActions.cend(),
                                       [](const QPointer<QAction> &action) { return !action.isNull(); });
    if (!sameShape) {
        rebuild(rates);
        return;
    }
    // Only rows that differ are written: if the rate row alone changed among ten, one action is
    // updated and nine stay untouched.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_textRowsShown[i])
            continue;
        QAction *action = m_textRowActions[i];
        action->setText(rows[i].text);
        action->setToolTip(rows[i].toolTip);
        action->setEnabled(rows[i].enabled);
        // New text cannot alter the connections made in addTextRows, so a row that starts or stops
        // cycling or opening Preferences is built again. rebuild records the shown rows itself,
        // hence the return before the assignment below.
        if (rows[i].cyclesSpan != m_textRowsShown[i].cyclesSpan ||
            rows[i].opensPreferences != m_textRowsShown[i].opensPreferences) {
            rebuild(rates);
            return;
        }
    }
    m_textRowsShown = rows;
}

// Adds a styled row for reading only. A liveKey marks it for updateLiveMenuItems; without one the
// row keeps its text until the next rebuild.
QAction *StatusMenu::line(const StyledText &text, const QString &toolTip, const QString &liveKey)
{
    auto *action = new QWidgetAction(m_menu.get());
    auto *view = new StyledRowView;
    view->configure(text);
    view->setToolTip(toolTip);
    action->setDefaultWidget(view);
    // Nothing to choose: the arrow keys pass it by, as they pass a disabled
    // command, but it is drawn readable, not greyed.
    action->setEnabled(false);
    // The view does the drawing, but the action keeps the plain text as well, and updateLine
    // compares against it to see whether anything changed.
    action->setText(plainText(text));
    action->setToolTip(toolTip);
    if (!liveKey.isEmpty())
        action->setData(liveKey);
    connect(view, &MenuRowView::grew, this, [this, action] { relayout(action); });
    m_menu->addAction(action);
    return action;
}

QAction *StatusMenu::fixRow(const QString &text, const QString &liveKey)
{
    // A menu entry is one line, and one as long as a path and its next step
    // would push the menu past the screen's edge: a long problem takes
    // several entries, each leading to Preferences. Only a one-line problem
    // follows the status while the menu is open.
    const QStringList lines = DisplayText::wrapped(text, fixRowWidth);
    // Remembers the leading entry, which is returned and may carry the key; once it is set,
    // further pieces are indented as continuations. It stays null when wrapping yields no lines.
    QAction *first = nullptr;
    for (const QString &piece : lines) {
        QAction *action = m_menu->addAction(first ? QStringLiteral("    ") + piece : piece);
        action->setToolTip(fixToolTip);
        connect(action, &QAction::triggered, this, &StatusMenu::editConfig);
        if (!first)
            first = action;
    }
    // updateLine writes the whole text into one action. With several pieces, the first would then
    // repeat what the entries below it still say, so only a single-line problem gets the key.
    if (first && lines.size() == 1 && !liveKey.isEmpty())
        first->setData(liveKey);
    return first;
}

// Adds a plain entry that calls the given member function when chosen. The action is returned so
// that the caller can go on to make it checkable.
QAction *StatusMenu::command(const QString &title, const QKeySequence &key, const QString &toolTip,
                             void (StatusMenu::*slot)())
{
    QAction *action = m_menu->addAction(title);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutVisibleInContextMenu(true);
    }
    if (!toolTip.isEmpty())
        action->setToolTip(toolTip);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

// Tells the menu that an entry changed, which makes it measure its entries again; a view that
// grows does not cause that by itself. The event is sent, not posted, so it is handled before the
// call returns and can live on the stack.
void StatusMenu::relayout(QAction *action)
{
    QActionEvent changed(QEvent::ActionChanged, action);
    QCoreApplication::sendEvent(m_menu.get(), &changed);
}

StyledText StatusMenu::proxyStatusText(const LiveRates &rates) const
{
    return secondary(m_delegate.proxyStatus(rates.window));
}

// Brings the open menu up to date in place. Entries whose data holds no known key, such as the
// commands, are passed over.
void StatusMenu::updateLiveMenuItems(const LiveRates &rates)
{
    if (m_hostDrawn) {
        updateTextRows(rates);
        return;
    }
    // Fetched at the first budget row and reused for the others, so a menu without budget rows
    // never asks for them.
    std::optional<QList<BudgetStatus>> budgets;
    for (QAction *action : m_menu->actions()) {
        const QString key = action->data().toString();
        if (key == QStringView(proxyStatusKey)) {
            updateLine(action, proxyStatusText(rates));
            continue;
        }
        if (key == QStringView(currentRateKey)) {
            updateLine(action, label(m_delegate.currentRateRow()));
            continue;
        }
        if (!key.startsWith(QStringView(budgetKeyPrefix)))
            continue;
        if (!budgets)
            budgets = m_delegate.budgetStatuses(rates);
        // A budget added or removed meanwhile shows at the next opening.
        for (const BudgetStatus &budget : *budgets) {
            if (budgetKey(budget.period) == key)
                updateLine(action, budgetRowText(budget));
        }
    }
    // The summary and top models have no key; they are refreshed through the remembered views.
    feedSummaryView();
}

void StatusMenu::updateLine(QAction *action, const StyledText &text)
{
    const QString plain = plainText(text);
    // A problem row is a plain entry, so that it can be chosen.
    const auto *widgetAction = qobject_cast<QWidgetAction *>(action);
    auto *view = widgetAction ? qobject_cast<StyledRowView *>(widgetAction->defaultWidget()) : nullptr;
    // Writes only on a change, to spare the menu needless work. The styled text is compared too,
    // because a row can keep its words and change only its colour, as when a budget is nearly
    // spent.
    if (plain != action->text() || (view && text != view->text())) {
        action->setText(plain);
        if (view)
            view->configure(text);
    }
}

void StatusMenu::statusClicked()
{
    m_delegate.statusClicked();
}

// Fills the summary for the range currently chosen and then the top models, which follow the same
// range. Without a summary view neither is done.
void StatusMenu::feedSummaryView()
{
    if (!m_summaryViewRef)
        return;
    const SummaryContent content = m_delegate.summaryContent(m_delegate.summarySpan());
    m_summaryViewRef->configure(content.summary, content.bars, content.detail, content.chart);
    feedTopModelsView();
}

void StatusMenu::feedTopModelsView()
{
    if (!m_topModelsRef)
        return;
    const TopModelsContent content = m_delegate.topModelsContent(m_delegate.summarySpan());
    m_topModelsRef->configure(content.header, content.rows);
}

// Moves to the next range and updates the rows in place, so the menu can stay open. The range is
// kept by the delegate, where both the summary and the top models read it.
void StatusMenu::cycleSummarySpan()
{
    m_delegate.setSummarySpan(nextSummarySpan(m_delegate.summarySpan()));
    if (m_hostDrawn)
        updateTextRows(m_delegate.liveRates(m_delegate.windowSpan(m_delegate.clock().now())));
    else
        feedSummaryView();
}

void StatusMenu::openDashboard()
{
    // Every opening hands the browser an address of its own, good once.
    if (const auto address = m_delegate.dashboardLaunchURL()) {
        m_services.opener.openUrl(*address);
        return;
    }
    // The ready callback runs on the server's thread; the browser is asked on this one.
    QPointer<StatusMenu> self(this);
    // Reached when there is no address to hand out yet: starts the dashboard and opens it once it
    // reports its URL. The call is queued to the application object, so the pointer is tested and
    // used on the thread where this object lives and not on the server's.
    m_delegate.startDashboard([self](const QUrl &url) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, url] {
                if (self)
                    self->m_services.opener.openUrl(url);
            },
            Qt::QueuedConnection);
    });
    // Failure is judged by the absence of a URL after two seconds. If the dashboard is up by then,
    // nothing is shown.
    m_services.scheduler.after(2, this, [this] {
        if (!m_delegate.dashboardURL())
            m_services.dialogs.alert(
                QStringLiteral("Dashboard did not start"),
                QStringLiteral("Velvora could not bind a local port for the dashboard."));
    });
}

void StatusMenu::refreshNow()
{
    // Flashes first, so the row answers before the refresh begins. There is no such view to flash
    // when the menu has only ever been host-drawn.
    if (m_refreshRowRef)
        m_refreshRowRef->flashRefreshing();
    m_delegate.refreshNow();
}

void StatusMenu::copySummary()
{
    m_services.clipboard.setText(m_delegate.summaryText());
}

void StatusMenu::exportCSV()
{
    const auto path = m_services.dialogs.saveFileName(QStringLiteral("Export Velvora History CSV"),
                                                      QStringLiteral("Velvora-history.csv"));
    // No path means that no file was chosen, so it ends without a message.
    if (!path)
        return;
    // A returned value is the error text; an empty optional means the file was written.
    if (const auto error = m_delegate.exportCSV(*path)) {
        m_services.dialogs.alert(QStringLiteral("Export CSV failed"), *error);
        return;
    }
    // Opens the folder that holds the export, not the CSV itself.
    m_services.opener.openUrl(QUrl::fromLocalFile(QFileInfo(*path).absolutePath()));
}

void StatusMenu::openHistoryFile()
{
    m_services.opener.openUrl(QUrl::fromLocalFile(m_delegate.historyFilePath()));
}

void StatusMenu::editConfig()
{
    if (!m_services.editPreferences)
        return;
    // The callback is handed to the preferences and may run after the delegate is gone, hence the
    // guarded pointer. It forces a poll so that changed settings are tried without waiting for the
    // next regular one.
    QPointer<AppDelegate> delegate(&m_delegate);
    m_services.editPreferences([delegate] {
        if (delegate)
            delegate->forcePoll();
    });
}

void StatusMenu::openNotificationSettings()
{
    // True means the desktop's settings were opened; otherwise the user is told where to look.
    if (m_services.opener.openNotificationSettings())
        return;
    m_services.dialogs.alert(
        QStringLiteral("No notification settings found"),
        QStringLiteral("Velvora could not find this desktop's notification settings. Its alerts go to the "
                       "desktop's notification service; change how they are shown in your desktop's "
                       "settings."));
}

void StatusMenu::toggleSpikeAlerts()
{
    m_config.setSpikeAlerts(!m_config.spikeAlerts());
    // Sets the tick again from the stored setting. This runs inside the triggered signal of an
    // entry that rebuild removes, which its deferred deletion allows for.
    rebuild();
}

void StatusMenu::toggleLogin()
{
    LoginItem &item = m_services.loginItem;
    // The present state picks the direction: an enabled item is unregistered, a disabled one
    // registered. Either call returns a text only on failure, and that text is shown.
    if (const auto error = item.isEnabled() ? item.unregisterItem() : item.registerItem())
        m_services.dialogs.alert(QStringLiteral("Could not change Launch at Login"), *error);
}
