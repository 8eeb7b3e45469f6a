// SPDX-License-Identifier: MIT
#include "menufixture.h"

#include "app/widgets/styledrowview.h"
#include "core/config.h"
#include "dashboard/dashboardserver.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QWidgetAction>

namespace {

// Compared word for word with the tooltip of the current-rate row in rowsInOrder, so a change of
// wording in the menu has to be made here too.
const QString currentRateToolTip =
    QStringLiteral("out: output tokens per second (the tray's figure) · uncached: new input plus output "
                   "tokens per second (what "
                   "a spike alert watches) · $/hr: what the proxy billed, per hour");

// One menu row as the user meets it.
struct Row
{
    QString title; // the plain title; for custom views the view's class
    // Empty stands for an action without a tooltip of its own, for which Qt derives one from the
    // text.
    QString toolTip;
    QKeySequence key;
    // Whether the row can be chosen while it is visible; rowsInOrder combines this with the
    // action's visibility, because Qt disables hidden actions.
    bool enabled = true;
    bool checkable = false;
};

// Names an entry in a form that can be compared with a literal. A styled row is known by its
// action's text, which repeats what the view shows; the other custom views are known by class
// name, as their content changes with the data.
QString describe(QAction *action)
{
    if (action->isSeparator())
        return QStringLiteral("---");
    if (auto *widgetAction = qobject_cast<QWidgetAction *>(action)) {
        QWidget *view = widgetAction->defaultWidget();
        if (qobject_cast<StyledRowView *>(view))
            return action->text();
        return QString::fromLatin1(view->metaObject()->className());
    }
    return action->text();
}

// Marks the entries that report a problem: each piece of a long message carries this tooltip.
// readRows and the tests that trigger the pieces recognise them by it alone, so it must match the
// menu's wording exactly.
const QString fixToolTip = u"Open Preferences to set the proxy's address, key file or budgets."_qs;

// The rows as a user reads them: a long problem, spread over several
// entries, joined again. Each problem starts with the warning glyph or
// the first-run hint.
QStringList readRows(const QList<QAction *> &actions)
{
    QStringList rows;
    // Tells whether the previous entry was a piece of a problem, so that a piece without a start
    // of its own can be joined to it.
    bool inProblem = false;
    for (QAction *action : actions) {
        const bool piece = action->toolTip() == fixToolTip;
        const QString text = describe(action).trimmed();
        // Two problems can follow each other directly, and both have the same tooltip; only the
        // opening text separates them. Pieces "⚠︎ A", "b", "⚠︎ C" become the two rows "⚠︎ A b" and
        // "⚠︎ C".
        const bool starts = text.startsWith(u"⚠︎"_qs) || text.startsWith(u"Velvora is not set up"_qs);
        if (piece && inProblem && !starts)
            rows.last() += u' ' + text;
        else
            rows << (piece ? text : describe(action));
        // An ordinary entry ends the problem, so a later piece is never joined across it.
        inProblem = piece;
    }
    return rows;
}

// Returns the first entry whose text matches exactly, ellipsis included, or null when there is
// none.
QAction *actionTitled(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// Finds the row by its data tag, because its text changes between connecting, the age of the last
// poll and an error. Returns null when the menu has no such row.
QAction *proxyStatusRow(QMenu *menu)
{
    for (QAction *action : menu->actions())
        if (action->data().toString() == u"status.proxy")
            return action;
    return nullptr;
}

// A menu row's plain text and the colour of each of its runs.
struct BudgetRow
{
    QString text;
    // One colour for each run, in reading order. It stays empty when action and view disagree.
    QList<RunColor> colors;
    // QCOMPARE on a list of rows needs this comparison, which takes in both the text and the
    // colours.
    friend bool operator==(const BudgetRow &, const BudgetRow &) = default;
};

// Collects the budget rows in menu order by the prefix of their data tag. It is meant for the menu
// drawn by Qt, where these entries are widget actions; host-drawn entries are plain text and have
// no view to read colours from.
QList<BudgetRow> budgetRows(QMenu *menu)
{
    QList<BudgetRow> rows;
    for (QAction *action : menu->actions()) {
        if (!action->data().toString().startsWith(u"status.budget."))
            continue;
        // The cast is unchecked: it relies on each tagged entry being a QWidgetAction.
        auto *view = qobject_cast<StyledRowView *>(static_cast<QWidgetAction *>(action)->defaultWidget());
        BudgetRow row{action->text(), {}};
        // The action carries the same line as its view, for menus the desktop draws itself.
        if (!view || plainText(view->text()) != action->text())
            row.text = u"(action and view differ)"_qs;
        else
            for (const StyledRun &run : view->text())
                row.colors << run.color;
        rows << row;
    }
    return rows;
}

} // namespace

// Lets the type travel through the test data columns. The declaration of the element also covers
// QList<BudgetRow>, which needs none of its own.
Q_DECLARE_METATYPE(BudgetRow)
Q_DECLARE_METATYPE(SourceTotals)

class StatusMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsInOrder();
    void invalidBaseURLIsTheProxyStatus();
    void firstRunLeadsToPreferences_data();
    void firstRunLeadsToPreferences();
    void unreadableBudgetsAreShown();
    void topModelsRowShowsOnceThereAreModels();
    void openingTwiceLeavesNoStaleRows();
    void liveRowWaitsWhileAnItemIsHighlighted();
    void hostDrawnRowsAreTextAndStayCurrentUnopened();
    void spikeToggleStoresTheNegation();
    void launchAtLoginWritesAndRemovesTheEntry();
    void launchAtLoginFailureAlerts();
    void exportWritesAndOpensTheFolder();
    void exportFailureAlertsAndOpensNothing();
    void exportCancelledDoesNothing();
    void copySummaryWithoutLogs();
    void openHistoryFileOpensIt();
    void notificationSettingsWithoutAPanelExplains();
    void refreshNowFlashesAndPolls();
    void openDashboardOpensItsAddress();
    void preferencesAndQuit();
    void budgetRowsUnderTheSummary_data();
    void budgetRowsUnderTheSummary();
    void budgetRowFollowsWhileOpen();
    void coverageNoteAmongTheWarnings_data();
    void coverageNoteAmongTheWarnings();
};

void StatusMenuTest::rowsInOrder()
{
    // Each test builds its own fixture, with its own settings, clock, dialogs and simulated proxy,
    // so no state passes from one test to the next. Here nothing has been polled or loaded yet,
    // which is why the proxy row still says that it is connecting.
    MenuFixture f;
    f.menu.rebuild();
    // An empty sequence, which an action without a shortcut must equal.
    const QKeySequence none;
    const QList<Row> expected{
        {QStringLiteral("SummaryBlockView"),
         QStringLiteral("Tokens burned for the selected range. Click to cycle day/week/month/year."), none},
        // Information: nothing to choose, so the arrow keys pass it by.
        {QStringLiteral("  click to cycle · day/week/month/year"), {}, none, false},
        {QStringLiteral("Now: no requests finished in the last minute"), currentRateToolTip, none, false},
        {QStringLiteral("Connecting to LiteLLM…"), {}, none, false},
        {QStringLiteral("TopModelsView"), QStringLiteral("Most-used models for the selected range."), none,
         false},
        {QStringLiteral("---"), {}, none},
        {QStringLiteral("Open Dashboard…"),
         QStringLiteral("Open the built-in Velvora dashboard in your browser (local only)."),
         QKeySequence(Qt::CTRL | Qt::Key_D)},
        {QStringLiteral("RefreshRowView"), {}, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {QStringLiteral("Copy Summary"),
         QStringLiteral("Copy the one-line snapshot: output tok/s · uncached tok/s · $/hr."),
         QKeySequence(Qt::CTRL | Qt::Key_C)},
        {QStringLiteral("Export CSV…"), {}, none},
        {QStringLiteral("Open History File"), {}, none},
        {QStringLiteral("Preferences…"), {}, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {QStringLiteral("Notification Settings…"), {}, none},
        {QStringLiteral("Burn-spike alerts"), {}, none, true, true},
        {QStringLiteral("Launch at Login"),
         QStringLiteral("Starts /opt/velvora/bin/velvora when you log in."), none, true, true},
        {QStringLiteral("Quit Velvora"), {}, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    const QList<QAction *> actions = f.menu.menu()->actions();
    // Checked before the loop, which indexes both lists with the same number.
    QCOMPARE(actions.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const Row &row = expected[i];
        QAction *action = actions[i];
        QCOMPARE(describe(action), row.title);
        if (!action->isSeparator()) {
            // Without a tooltip of its own an action shows its text as one.
            QCOMPARE(action->toolTip(),
                     row.toolTip.isEmpty() ? QAction(action->text()).toolTip() : row.toolTip);
            QCOMPARE(action->shortcut(), row.key);
            // A hidden row (the top models before the history is in) counts as disabled in Qt.
            QCOMPARE(action->isEnabled(), row.enabled && action->isVisible());
            QCOMPARE(action->isCheckable(), row.checkable);
        }
    }
    QVERIFY(!actions[4]->isVisible()); // the history is not loaded yet
    // The setting was never written, so this also shows that spike alerts are on by default.
    QVERIFY(actionTitled(f.menu.menu(), QStringLiteral("Burn-spike alerts"))->isChecked());
    QVERIFY(!actionTitled(f.menu.menu(), QStringLiteral("Launch at Login"))->isChecked());
    const StyledText hint =
        qobject_cast<StyledRowView *>(qobject_cast<QWidgetAction *>(actions[1])->defaultWidget())->text();
    QCOMPARE(hint.first().color, RunColor::secondaryLabel);
    RefreshRowView *refresh = f.menu.refreshRowView();
    QCOMPARE(plainText(refresh->refreshingAttr()), QStringLiteral("  refreshing…"));
    // Only the start is compared: the title and the run of blanks after it, not what stands at the
    // right end of the row.
    QVERIFY(plainText(refresh->normalAttr()).startsWith(QStringLiteral("  Refresh Now      ")));
}

// Nothing is polled with a base URL that cannot be used; the status row
// says why, even after good polls of the proxy before it.
void StatusMenuTest::invalidBaseURLIsTheProxyStatus()
{
    MenuFixture f;
    // A good poll comes first, so the row has an earlier success that the invalid address must
    // override.
    f.pollOnce();
    f.home.config().setBaseURL(QStringLiteral("ftp://proxy.example"));
    f.menu.rebuild();
    const QList<QAction *> actions = f.menu.menu()->actions();
    // The message is spread over several entries. Joined by readRows it counts as one row, which
    // is why row 3 holds all of it and row 4 is already the top models view.
    const QStringList rows = readRows(actions);
    QCOMPARE(
        rows[3],
        QStringLiteral("⚠︎ Invalid base URL \"ftp://proxy.example\": it must be an http:// or https:// "
                       "URL with a host; no request is sent until it is fixed"));
    QCOMPARE(rows[4], QStringLiteral("TopModelsView"));
    // The row leads to where it is mended.
    QVERIFY(actions[3]->isEnabled());
    // The unjoined list can be indexed with 3 as well, because the three rows before the message
    // take one entry each; this is its first piece.
    actions[3]->trigger();
    QCOMPARE(f.preferencesRuns, 1);
}

void StatusMenuTest::firstRunLeadsToPreferences_data()
{
    // Both ways of drawing the menu must give the same message, so one test body runs for each.
    QTest::addColumn<bool>("hostDrawn");
    QTest::newRow("drawn by Qt") << false;
    QTest::newRow("drawn by the desktop") << true;
}

// Nothing configured: the first rows say so and what is missing, in rows
// short enough for a menu, each a way to Preferences.
void StatusMenuTest::firstRunLeadsToPreferences()
{
    QFETCH(bool, hostDrawn);
    MenuFixture f;
    // The temporary QSettings writes its change to the file when it is destroyed at the end of the
    // statement, before the menu is asked for its rows.
    QSettings(f.home.settingsPath(), QSettings::IniFormat).remove(u"baseURL"_qs);
    QVERIFY(QFile::remove(f.home.envFilePath()));
    // The missing key becomes known only through a poll, which finishes later; the test waits for
    // the error before it lets the menu show it.
    f.delegate.litellm().forcePoll();
    QTRY_VERIFY(f.delegate.litellm().lastError().has_value());
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    f.menu.setHostDrawn(hostDrawn);
    QStringList fixes;
    int opened = 0;
    // actions() returns a copy of the list, so the loop keeps its own snapshot while the entries
    // are triggered.
    for (QAction *action : f.menu.menu()->actions()) {
        if (action->toolTip() != fixToolTip)
            continue;
        fixes << action->text().trimmed();
        // Keeps each piece to a width fit for a menu; longer messages have to be broken into more
        // entries.
        QVERIFY2(action->text().size() <= 68, qPrintable(action->text()));
        QVERIFY(action->isEnabled());
        action->trigger();
        // Counts up with each piece, so a piece that opened nothing, or opened Preferences twice,
        // fails here.
        QCOMPARE(f.preferencesRuns, ++opened);
    }
    // The messages are broken at blanks, so joining the pieces with one blank gives back the full
    // sentences. Both problems end up in one string, the first-run hint in front.
    const QString said = fixes.join(u' ');
    QVERIFY2(said.startsWith(
                 u"Velvora is not set up yet: open Preferences… to give your LiteLLM proxy's address"_qs),
             qPrintable(said));
    QVERIFY2(said.contains(
                 u"⚠︎ No LITELLM_API_KEY in ~/.corvane/.env (the default key file) — there is no such "
                 "file: create it with the line LITELLM_API_KEY=<your proxy key>, or choose another key "
                 "file in Preferences"_qs),
             qPrintable(said));
}

// A budget that cannot be read would give no alert: a row under the summary
// says so, in the widget menu and in the one a desktop draws itself.
void StatusMenuTest::unreadableBudgetsAreShown()
{
    MenuFixture f;
    {
        // The inner block ends the life of this object, and with it the values reach the file
        // before the menu is rebuilt.
        QSettings settings(f.home.settingsPath(), QSettings::IniFormat);
        settings.setValue(u"dailyBudget"_qs, u"abc"_qs);
        // A number, yet no valid amount: a negative budget has to be reported like text that is no
        // number at all.
        settings.setValue(u"monthlyBudget"_qs, u"-5"_qs);
    }
    const QStringList warnings{
        u"⚠︎ Daily budget \"abc\" is not an amount in dollars (e.g. 60 or 12.50): "
        u"no alert comes for it until "
        u"it is fixed"_qs,
        u"⚠︎ Monthly budget \"-5\" is not an amount in dollars (e.g. 60 or 12.50): "
        u"no alert comes for it until "
        u"it is fixed"_qs};
    f.menu.rebuild();
    const QStringList below{u"Now: no requests finished in the last minute"_qs, u"Connecting to LiteLLM…"_qs};
    // Rows 0 and 1 are the summary and its hint. The four after them are the two warnings, then
    // the current rate and the proxy status.
    QCOMPARE(readRows(f.menu.menu()->actions()).mid(2, 4), warnings + below);
    // Every piece leads to where it is mended.
    int opened = 0;
    for (QAction *action : f.menu.menu()->actions()) {
        if (action->toolTip() != fixToolTip)
            continue;
        action->trigger();
        QCOMPARE(f.preferencesRuns, ++opened);
    }
    // At least one piece for each warning. Without this the loop would pass even if no entry
    // carried the tooltip.
    QVERIFY(opened >= 2);

    f.menu.setHostDrawn(true);
    const QStringList texts = readRows(f.menu.menu()->actions());
    // Looked up by text instead of by a fixed position, since the host-drawn menu spreads the
    // summary over a different number of rows.
    const qsizetype status = texts.indexOf(u"Connecting to LiteLLM…"_qs);
    QVERIFY(status >= 3);
    // Going back from the status row, the current rate is one step away and the two warnings are
    // two and three steps away.
    QCOMPARE(texts.mid(status - 3, 2), warnings);
}

void StatusMenuTest::topModelsRowShowsOnceThereAreModels()
{
    MenuFixture f;
    f.menu.rebuild();
    // Position 4 follows the summary, the hint, the current rate and the proxy status. The same
    // action is checked before and after the data arrives, so the row must be updated in place.
    QAction *topModels = f.menu.menu()->actions()[4];
    QVERIFY(!topModels->isVisible());
    f.loadDays({{f.key(0), day(1000, 0, 1, {}, {{QStringLiteral("claude"), 0, 1000}})}});
    // Loading the history alone is not relied on to change the menu; this call passes the new
    // figures to its views.
    f.menu.feedSummaryView();
    QVERIFY(topModels->isVisible());
    QVERIFY(!topModels->isEnabled()); // information, skipped by the arrow keys
}

// Opening the menu builds its entries, so a second opening has to replace the old ones and not
// append to them.
void StatusMenuTest::openingTwiceLeavesNoStaleRows()
{
    MenuFixture f;
    // popup() emits aboutToShow before it returns, so the entries can be counted at once without
    // waiting for the window.
    f.menu.menu()->popup(QPoint(0, 0));
    QVERIFY(f.menu.menuBuiltOnce());
    const qsizetype rows = f.menu.menu()->actions().size();
    f.menu.menu()->hide();
    f.menu.menu()->popup(QPoint(0, 0));
    QCOMPARE(f.menu.menu()->actions().size(), rows);
    f.menu.menu()->hide();
}

// A display tick must not change the text while the user has an entry highlighted. The update is
// held back, not lost: the first tick after the highlight is gone brings the row up to date.
void StatusMenuTest::liveRowWaitsWhileAnItemIsHighlighted()
{
    MenuFixture f;
    f.pollOnce();
    QMenu *menu = f.menu.menu();
    menu->popup(QPoint(0, 0));
    QAction *status = proxyStatusRow(menu);
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("LiteLLM · 127.0.0.1 · polled 0s ago"));

    f.clock.advance(4);
    // Any entry other than the status row will do: it is the highlight in the open menu that holds
    // the update back.
    menu->setActiveAction(actionTitled(menu, QStringLiteral("Copy Summary")));
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    QCOMPARE(status->text(), QStringLiteral("LiteLLM · 127.0.0.1 · polled 0s ago"));

    menu->setActiveAction(nullptr);
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    QCOMPARE(status->text(), QStringLiteral("LiteLLM · 127.0.0.1 · polled 4s ago"));
    // The row keeps its text twice, in the action and in the view, and an update has to reach
    // both.
    auto *view = qobject_cast<StyledRowView *>(static_cast<QWidgetAction *>(status)->defaultWidget());
    QCOMPARE(plainText(view->text()), status->text());

    menu->hide();
    // Seven seconds have now passed since the poll, but the row must still say 4.
    f.clock.advance(3);
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    QCOMPARE(status->text(), QStringLiteral("LiteLLM · 127.0.0.1 · polled 4s ago")); // closed: left alone
}

// A StatusNotifierItem host draws the menu from its exported form, which
// carries no widgets, and may read it at any time without showing it.
void StatusMenuTest::hostDrawnRowsAreTextAndStayCurrentUnopened()
{
    MenuFixture f;
    // The first three arguments of day() are tokens, dollars and requests, which the rows below
    // show as 1.0k tok, $2.00 and 1 reqs.
    f.loadDays({{f.key(0), day(1000, 2, 1, {}, {{QStringLiteral("claude"), 2, 1000}})}});
    f.menu.setHostDrawn(true);
    QMenu *menu = f.menu.menu();
    // Reads the menu as the host would. A leftover widget entry shows up as a marker and fails the
    // comparisons. Separators are left out, so these positions differ from those in actions().
    const auto texts = [menu] {
        QStringList all;
        for (QAction *action : menu->actions()) {
            if (qobject_cast<QWidgetAction *>(action))
                all << QStringLiteral("<widget>");
            else if (!action->isSeparator())
                all << action->text();
        }
        return all;
    };
    const QStringList rows = texts();
    // Eight rows of information and ten commands. The summary takes four of the eight here:
    // headline, bars, detail and hint.
    QCOMPARE(rows.size(), 18);
    QCOMPARE(rows.first(), QStringLiteral("Tokens burned · 1 Week: 1.0k tok"));
    // One bar for each day of the week, whatever their heights; the exact glyphs are left open.
    QVERIFY2(QRegularExpression(QStringLiteral("^[·▁▂▃▄▅▆▇█]{7}$")).match(rows[1]).hasMatch(),
             qPrintable(rows[1]));
    // The last element is compared with itself and so always matches; the model's row is checked
    // separately below, by the name it contains.
    QCOMPARE(rows.mid(2, 6), (QStringList{QStringLiteral("$2.00 burned · 1 reqs"),
                                          QStringLiteral("click to cycle · day/week/month/year"),
                                          QStringLiteral("Now: no requests finished in the last minute"),
                                          QStringLiteral("Connecting to LiteLLM…"),
                                          QStringLiteral("Top models · seen live only"), rows[7]}));
    QVERIFY2(rows[7].contains(QStringLiteral("claude")), qPrintable(rows[7]));
    QCOMPARE(rows.mid(8),
             (QStringList{QStringLiteral("Open Dashboard…"), QStringLiteral("Refresh Now"),
                          QStringLiteral("Copy Summary"), QStringLiteral("Export CSV…"),
                          QStringLiteral("Open History File"), QStringLiteral("Preferences…"),
                          QStringLiteral("Notification Settings…"), QStringLiteral("Burn-spike alerts"),
                          QStringLiteral("Launch at Login"), QStringLiteral("Quit Velvora")}));
    QCOMPARE(actionTitled(menu, QStringLiteral("Refresh Now"))->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_R));
    QVERIFY(!actionTitled(menu, QStringLiteral("click to cycle · day/week/month/year"))->isEnabled());

    // Never opened, yet the display tick keeps the rows current, in place.
    f.pollOnce();
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    // The entry is found once by its text and the pointer kept. That the same action later says 4s
    // shows that its text was changed in place, with no new entry.
    QAction *status = actionTitled(menu, QStringLiteral("LiteLLM · 127.0.0.1 · polled 0s ago"));
    QVERIFY(status);
    f.clock.advance(4);
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    QCOMPARE(status->text(), QStringLiteral("LiteLLM · 127.0.0.1 · polled 4s ago"));

    // A new row lays the menu out again.
    QSettings(f.home.settingsPath(), QSettings::IniFormat).setValue(u"dailyBudget"_qs, u"lots"_qs);
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    // The 18 rows from before and the two pieces of the warning.
    QCOMPARE(texts().size(), 20); // the warning takes two rows
    QVERIFY2(texts()[4].startsWith(QStringLiteral("⚠︎ Daily budget \"lots\"")),
             qPrintable(texts().join(u'|')));

    // A click on the headline cycles the range, as a click on its widget does.
    menu->actions().first()->trigger();
    // The range starts at the week, so one step leads to the month. The total stays at 1.0k
    // because only one day is loaded.
    QCOMPARE(texts().first(), QStringLiteral("Tokens burned · 1 Month: 1.0k tok"));

    // A budget's row is text as well, under the hint.
    f.home.config().setDailyBudget(60);
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    QVERIFY2(texts()[4].startsWith(QStringLiteral("Budget today $2.00 of $60")),
             qPrintable(texts().join(u'|')));
}

void StatusMenuTest::spikeToggleStoresTheNegation()
{
    MenuFixture f;
    f.menu.rebuild();
    QAction *spike = actionTitled(f.menu.menu(), QStringLiteral("Burn-spike alerts"));
    QVERIFY(spike->isChecked()); // never set: on
    // The stored value is the opposite of the state before the click: on becomes false, and the
    // second click turns false back into true.
    spike->trigger();
    QCOMPARE(f.home.config().spikeAlerts(), false);
    // The entry is looked up afresh rather than through the earlier pointer, so the test does not
    // depend on the action outliving the change.
    QVERIFY(!actionTitled(f.menu.menu(), QStringLiteral("Burn-spike alerts"))->isChecked());
    actionTitled(f.menu.menu(), QStringLiteral("Burn-spike alerts"))->trigger();
    QCOMPARE(f.home.config().spikeAlerts(), true);
}

void StatusMenuTest::launchAtLoginWritesAndRemovesTheEntry()
{
    MenuFixture f;
    // Lies inside the fixture's home, so the test leaves the user's own autostart folder alone.
    // The path is compared before the first click for that reason.
    const QString entry = f.home.path() + QStringLiteral("/.config/autostart/velvora.desktop");
    QCOMPARE(f.loginItem.entryPath(), entry);
    f.menu.rebuild();
    actionTitled(f.menu.menu(), QStringLiteral("Launch at Login"))->trigger();
    QVERIFY(QFile::exists(entry));
    QVERIFY(f.loginItem.isEnabled());
    QVERIFY(f.dialogs.alerts().isEmpty());

    // The check mark is read from a menu rebuilt after the entry was written, and the second click
    // has to start from that state to remove the file.
    f.menu.rebuild();
    QAction *login = actionTitled(f.menu.menu(), QStringLiteral("Launch at Login"));
    QVERIFY(login->isChecked());
    login->trigger();
    QVERIFY(!QFile::exists(entry));
}

void StatusMenuTest::launchAtLoginFailureAlerts()
{
    MenuFixture f;
    // A file where the autostart folder should be: the entry cannot be written.
    f.home.writeFile(QStringLiteral(".config/autostart"), "not a folder");
    f.menu.rebuild();
    actionTitled(f.menu.menu(), QStringLiteral("Launch at Login"))->trigger();
    QCOMPARE(f.dialogs.alerts().size(), 1);
    QCOMPARE(f.dialogs.alerts().first().message, QStringLiteral("Could not change Launch at Login"));
    // The system's reason varies, so only its presence is checked.
    QVERIFY(!f.dialogs.alerts().first().informativeText.isEmpty());
    QVERIFY(!f.loginItem.isEnabled());
}

void StatusMenuTest::exportWritesAndOpensTheFolder()
{
    MenuFixture f;
    f.loadDays({{f.key(0), day(1000, 0.5, 3)}});
    const QString path = f.home.path() + QStringLiteral("/out/Velvora-history.csv");
    // The folder has to exist beforehand: with a missing one the export fails, as
    // exportFailureAlertsAndOpensNothing shows.
    QVERIFY(QDir().mkpath(f.home.path() + QStringLiteral("/out")));
    // Set before the export starts, because exportCSV asks for the path and finishes within the
    // one call.
    f.dialogs.setSaveAnswer(path);
    f.menu.exportCSV();
    QCOMPARE(f.dialogs.lastSaveTitle(), QStringLiteral("Export Velvora History CSV"));
    QCOMPARE(f.dialogs.lastProposedName(), QStringLiteral("Velvora-history.csv"));
    QFile file(path);
    // Opened without the text flag, so the bytes are compared as written, with no conversion of
    // line ends.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), f.history.csvDocument().toUtf8());
    // The folder that holds the file is opened, not the file itself.
    QCOMPARE(f.opener.opened(), QList<QUrl>{QUrl::fromLocalFile(f.home.path() + QStringLiteral("/out"))});
    QVERIFY(f.dialogs.alerts().isEmpty());
}

void StatusMenuTest::exportFailureAlertsAndOpensNothing()
{
    MenuFixture f;
    f.loadDays({{f.key(0), day(1000, 0.5, 3)}});
    f.dialogs.setSaveAnswer(f.home.path() + QStringLiteral("/no-such-folder/Velvora-history.csv"));
    f.menu.exportCSV();
    QCOMPARE(f.dialogs.alerts().size(), 1);
    QCOMPARE(f.dialogs.alerts().first().message, QStringLiteral("Export CSV failed"));
    QVERIFY(!f.dialogs.alerts().first().informativeText.isEmpty());
    QVERIFY(f.opener.opened().isEmpty());
}

void StatusMenuTest::exportCancelledDoesNothing()
{
    MenuFixture f;
    // No save answer was set, which stands for a dialog closed without a choice.
    f.menu.exportCSV();
    QVERIFY(f.dialogs.alerts().isEmpty());
    QVERIFY(f.opener.opened().isEmpty());
}

void StatusMenuTest::copySummaryWithoutLogs()
{
    MenuFixture f;
    f.menu.rebuild();
    actionTitled(f.menu.menu(), QStringLiteral("Copy Summary"))->trigger();
    // Before any poll there is no rate to report; the clipboard still gets a sentence, so the
    // command never seems to do nothing.
    QCOMPARE(f.clipboard.text(), QStringLiteral("Velvora: waiting for recent LiteLLM logs"));
}

void StatusMenuTest::openHistoryFileOpensIt()
{
    MenuFixture f;
    f.menu.openHistoryFile();
    // The expected address is taken from the history itself, so the test holds wherever the
    // fixture keeps the file.
    QCOMPARE(f.opener.opened(), QList<QUrl>{QUrl::fromLocalFile(f.history.fileURL())});
}

void StatusMenuTest::notificationSettingsWithoutAPanelExplains()
{
    MenuFixture f;
    f.opener.setNotificationSettingsFound(true);
    f.menu.openNotificationSettings();
    QVERIFY(f.dialogs.alerts().isEmpty());
    f.opener.setNotificationSettingsFound(false);
    f.menu.openNotificationSettings();
    // Both calls must have tried to open the panel; the alert comes only from the second, where
    // none was found.
    QCOMPARE(f.opener.settingsRequests(), 2);
    QCOMPARE(f.dialogs.alerts().size(), 1);
    QCOMPARE(f.dialogs.alerts().first().message, QStringLiteral("No notification settings found"));
}

void StatusMenuTest::refreshNowFlashesAndPolls()
{
    MenuFixture f;
    f.menu.rebuild();
    // Counted before the click, so polls made earlier by the fixture are not mistaken for the one
    // the click causes.
    const int before = f.home.simulator().hitCount(QStringLiteral("/spend/logs/v2"));
    QTest::mouseClick(f.menu.refreshRowView(), Qt::LeftButton);
    QVERIFY(f.menu.refreshRowView()->refreshing());
    // Waiting here takes real time but does not end the flash, which runs on the manual scheduler
    // until the advance below.
    QTRY_VERIFY(f.home.simulator().hitCount(QStringLiteral("/spend/logs/v2")) > before);
    f.scheduler.advance(RefreshRowView::flashSeconds);
    QVERIFY(!f.menu.refreshRowView()->refreshing());
}

void StatusMenuTest::openDashboardOpensItsAddress()
{
    MenuFixture f;
    f.menu.openDashboard();
    // The first opening has to wait until the server listens, so the address arrives later and is
    // waited for.
    QTRY_COMPARE(f.opener.opened().size(), 1);
    const QUrl url = f.opener.opened().first();
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    // Gives a delayed failure report time to come due before the absence of alerts is checked.
    f.scheduler.advance(2);
    QVERIFY(f.dialogs.alerts().isEmpty()); // it listens: no alert
    f.menu.openDashboard();                // already listening: opened at once
    QCOMPARE(f.opener.opened().size(), 2);
    // Each opening hands the browser a launch address of its own, never the token file's secret.
    const QUrl again = f.opener.opened().last();
    // The pattern fixes the whole address: the local host, any port, and a token of 64 lower-case
    // hex digits with nothing after it.
    const QRegularExpression launch(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/\\?token=[0-9a-f]{64}$"));
    for (const QUrl &opened : {url, again})
        QVERIFY2(launch.match(opened.toString()).hasMatch(), qPrintable(opened.toString()));
    QCOMPARE(again.port(), url.port());
    // With host and port the same, a different address means a different token.
    QVERIFY(again != url);
    QFile tokenFile(f.home.config().dashboardTokenPath());
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    const QString secret = QString::fromLatin1(tokenFile.readAll().trimmed());
    // Checked first because the next test is only meaningful with a complete value: an empty
    // string would count as contained in any address.
    QCOMPARE(secret.size(), 64);
    QVERIFY(!url.toString().contains(secret) && !again.toString().contains(secret));
    // Ends the server before the fixture is destroyed.
    f.delegate.dashboard().stop();
}

void StatusMenuTest::preferencesAndQuit()
{
    MenuFixture f;
    f.menu.rebuild();
    const int before = f.home.simulator().hitCount(QStringLiteral("/spend/logs/v2"));
    actionTitled(f.menu.menu(), QStringLiteral("Preferences…"))->trigger();
    QCOMPARE(f.preferencesRuns, 1);
    // A save forces a poll.
    QTRY_VERIFY(f.home.simulator().hitCount(QStringLiteral("/spend/logs/v2")) > before);
    actionTitled(f.menu.menu(), QStringLiteral("Quit Velvora"))->trigger();
    // Quitting only raises a counter in the fixture, so the test process goes on.
    QCOMPARE(f.terminations, 1);
}

void StatusMenuTest::budgetRowsUnderTheSummary_data()
{
    // Without live traffic the burn is 0, so today projects to what it spent.
    // The fixture's clock is on December 6: 25 days follow it in the month.
    QTest::addColumn<double>("dailyBudget");   // 0: none
    QTest::addColumn<double>("monthlyBudget"); // 0: none
    QTest::addColumn<QList<BudgetRow>>("rows");
    // The usual colours of a row's two runs. From the warning levels on, both runs take the
    // warning colour instead.
    const QList<RunColor> plain{RunColor::secondaryLabel, RunColor::label};
    QTest::newRow("no budget: no row") << 0.0 << 0.0 << QList<BudgetRow>{};
    // $41.20 is about 69% of $60, below the first warning level at 85%.
    QTest::newRow("day well within") << 60.0 << 0.0
                                     << QList<BudgetRow>{
                                            {u"  Budget today $41.20 of $60 · projected $41"_qs, plain}};
    // $41.20 of $48 is about 85.8%, just over the orange level.
    QTest::newRow("day from 85%: orange")
        << 48.0 << 0.0
        << QList<BudgetRow>{
               {u"  Budget today $41.20 of $48 · projected $41"_qs, {RunColor::orange, RunColor::orange}}};
    // $41.20 of $43 is about 95.8%, just over the red level.
    QTest::newRow("day from 95%: red")
        << 43.0 << 0.0
        << QList<BudgetRow>{
               {u"  Budget today $41.20 of $43 · projected $41"_qs, {RunColor::red, RunColor::red}}};
    // The month has $41.20 from today and $20 from yesterday, $61.20 in all. The projected $561
    // equals that sum plus 25 days at $20, which is $561.20 shown without cents.
    QTest::newRow("month alone") << 0.0 << 1000.0
                                 << QList<BudgetRow>{
                                        {u"  Budget this month $61.20 of $1,000 · projected $561"_qs, plain}};
    // Only about 11% of the budget is spent, but the projected $561.20 is about 96.8% of $580: for
    // the month the projection alone can turn the row red.
    QTest::newRow("month projected past 95%: red")
        << 0.0 << 580.0
        << QList<BudgetRow>{
               {u"  Budget this month $61.20 of $580 · projected $561"_qs, {RunColor::red, RunColor::red}}};
    QTest::newRow("both: the day first")
        << 100.0 << 1000.0
        << QList<BudgetRow>{{u"  Budget today $41.20 of $100 · projected $41"_qs, plain},
                            {u"  Budget this month $61.20 of $1,000 · projected $561"_qs, plain}};
}

void StatusMenuTest::budgetRowsUnderTheSummary()
{
    QFETCH(double, dailyBudget);
    QFETCH(double, monthlyBudget);
    QFETCH(QList<BudgetRow>, rows);
    MenuFixture f;
    // The table's figures depend on the day of the month, so a changed fixture clock fails here
    // first, with a clear cause.
    QCOMPARE(f.key(0), u"2025-12-06"_qs);
    f.home.config().setDailyBudget(dailyBudget);
    f.home.config().setMonthlyBudget(monthlyBudget);
    // Yesterday is in the month; the 30th of November is not.
    f.loadDays({{f.key(0), day(1000, 41.2, 1)}, {f.key(1), day(1000, 20, 1)}, {f.key(6), day(1000, 500, 1)}});
    // Budgets and history must be in place before this, as the rows are made from both.
    f.menu.rebuild();
    QCOMPARE(budgetRows(f.menu.menu()), rows);
    // Right under the summary and its hint, above the proxy status.
    const QList<QAction *> actions = f.menu.menu()->actions();
    // Positions 0 and 1 are the summary and its hint, so the budgets start at 2, in the order of
    // the table.
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(actions[2 + i]->text(), rows[i].text);
    // The current rate comes right after the last budget: with two budgets at 2 and 3 it stands at
    // 4 and the proxy status at 5. Without a budget they stand at 2 and 3.
    QCOMPARE(actions[2 + rows.size()]->data().toString(), u"status.now"_qs);
    QCOMPARE(actions[3 + rows.size()]->data().toString(), u"status.proxy"_qs);
}

void StatusMenuTest::budgetRowFollowsWhileOpen()
{
    MenuFixture f;
    f.home.config().setDailyBudget(60);
    f.loadDays({{f.key(0), day(1000, 41.2, 1)}});
    QMenu *menu = f.menu.menu();
    menu->popup(QPoint(0, 0));
    const QList<RunColor> plain{RunColor::secondaryLabel, RunColor::label};
    QCOMPARE(budgetRows(menu),
             (QList<BudgetRow>{{u"  Budget today $41.20 of $60 · projected $41"_qs, plain}}));
    // $41.20 is about 91.6% of $45, between the two levels, so the tick must change the colours as
    // well as the text. No entry is highlighted, so nothing holds the update back.
    f.home.config().setDailyBudget(45);
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    QCOMPARE(budgetRows(menu), (QList<BudgetRow>{{u"  Budget today $41.20 of $45 · projected $41"_qs,
                                                  {RunColor::orange, RunColor::orange}}}));
    menu->hide();
}

// The note is due only when the live credits exceed the daily report: 900,000 tokens against
// 100,000 gives it, while equal figures or a larger report do not.
void StatusMenuTest::coverageNoteAmongTheWarnings_data()
{
    QTest::addColumn<SourceTotals>("reported"); // today's figures in the daily report
    QTest::addColumn<SourceTotals>("credited"); // today's live credits when it was read
    QTest::addColumn<bool>("noted");
    QTest::newRow("a team's traffic the report leaves out")
        << SourceTotals{100'000, 0.5} << SourceTotals{900'000, 4.5} << true;
    QTest::newRow("the same traffic") << SourceTotals{100'000, 0.5} << SourceTotals{100'000, 0.5} << false;
    QTest::newRow("credits since a mid-day start")
        << SourceTotals{900'000, 4.5} << SourceTotals{100'000, 0.5} << false;
}

void StatusMenuTest::coverageNoteAmongTheWarnings()
{
    QFETCH(SourceTotals, reported);
    QFETCH(SourceTotals, credited);
    QFETCH(bool, noted);
    const QString note =
        u"⚠︎ Live figures include the teams this key can read; the history holds only its "
        u"own user's requests."_qs;
    MenuFixture f;
    // The simulated proxy has no traffic of its own: its report leaves today's figures as they are.
    f.loadDays({{f.key(0), day(reported.t, reported.s, 10, {{u"team-b"_qs, credited}})}});
    // The note compares live credits with a report that has been read, so loading days is not
    // enough; a fetch has to finish first.
    f.history.fetch();
    // Both conditions are needed: a report must have arrived, and no request may still be running
    // that could change the figures.
    QTRY_VERIFY(f.history.lastFetched() && !f.history.busy());
    // Makes sure that the fetch left the loaded day alone; otherwise the comparison would rest on
    // other figures than the table's.
    QCOMPARE(f.history.days().value(f.key(0)).tokens, reported.t);

    f.menu.rebuild();
    QStringList rows;
    // Separators are kept as rows here, so a position in this list is also the position in
    // actions(), which the tooltip check uses.
    for (QAction *action : f.menu.menu()->actions())
        rows << describe(action);
    // Under the proxy status, with the warnings.
    const qsizetype status = rows.indexOf(u"Connecting to LiteLLM…"_qs);
    QVERIFY(status > 0);
    // Checked in both directions: the note stands right below the status when it is due, and
    // something else stands there when it is not.
    QCOMPARE(rows[status + 1] == note, noted);
    QCOMPARE(rows.contains(note), noted);
    if (noted)
        QVERIFY(f.menu.menu()->actions()[status + 1]->toolTip().contains(u"spend logs"_qs));

    // The menu a desktop draws itself carries the same row.
    f.menu.setHostDrawn(true);
    QStringList texts;
    // The host-drawn menu holds plain entries, so their text is enough and describe is not needed.
    for (QAction *action : f.menu.menu()->actions())
        texts << action->text();
    QCOMPARE(texts.contains(note), noted);

    // Ten minutes after the read the report no longer counts as current.
    f.clock.advance(600);
    f.delegate.refresh(std::nullopt, f.clock.uptime(), false);
    // Emptied first, or the rows collected before the clock moved would still contain the note.
    texts.clear();
    for (QAction *action : f.menu.menu()->actions())
        texts << action->text();
    QVERIFY(!texts.contains(note));
}

QTEST_MAIN(StatusMenuTest)
#include "tst_statusmenu.moc"
