// SPDX-License-Identifier: MIT
// The tray menu from the keyboard, on the real QMenu while it is open: where
// the arrow keys stop, what Enter does on the summary, and the shortcuts the
// menu shows.
#include "menufixture.h"

#include "dashboard/dashboardserver.h"

#include <QImage>
#include <QMenu>
#include <QWidgetAction>

namespace {

QMenu *openMenu(MenuFixture &f)
{
    QMenu *menu = f.menu.menu();
    menu->popup(QPoint(0, 0));
    if (!QTest::qWaitForWindowExposed(menu))
        return nullptr;
    return menu;
}

// How a stop is named in a failure: a command's title, a view's class.
QString nameOf(QAction *action)
{
    if (!action)
        return QStringLiteral("(none)");
    if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
        return QString::fromLatin1(widgetAction->defaultWidget()->metaObject()->className());
    return action->text();
}

// How many pixels of the entry's place on screen are in (or near) the
// palette's highlight colour: what tells the eye which entry is current.
int highlightPixels(QMenu *menu, QAction *action)
{
    const QImage shown = menu->grab().toImage();
    const QColor highlight = menu->palette().color(QPalette::Active, QPalette::Highlight);
    const QRect place = menu->actionGeometry(action);
    int count = 0;
    for (int y = place.top(); y <= place.bottom(); ++y) {
        for (int x = place.left(); x <= place.right(); ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            if (std::abs(pixel.red() - highlight.red()) + std::abs(pixel.green() - highlight.green()) +
                    std::abs(pixel.blue() - highlight.blue()) <
                40)
                ++count;
        }
    }
    return count;
}

} // namespace

class MenuKeysTest : public QObject
{
    Q_OBJECT

private slots:
    void arrowKeysStopOnlyWhereAHighlightShows();
    void enterOnTheSummaryCyclesTheRangeAndStaysOpen();
    void shortcutsWorkWhileOpen_data();
    void shortcutsWorkWhileOpen();
};

// Down from nothing runs through every entry that can be chosen, each shown
// highlighted, and past every row of information, back to the first.
void MenuKeysTest::arrowKeysStopOnlyWhereAHighlightShows()
{
    MenuFixture f;
    f.home.config().setDailyBudget(60);
    f.loadDays({{f.key(0), day(1000, 41.2, 1, {}, {{QStringLiteral("claude"), 2, 1000}})}});
    QMenu *menu = openMenu(f);
    QVERIFY(menu);
    QStringList stops;
    for (int press = 0; press < 20; ++press) {
        QTest::keyClick(menu, Qt::Key_Down);
        QAction *current = menu->activeAction();
        QVERIFY2(current, qPrintable(u"no entry after "_qs + stops.join(u", "_qs)));
        if (!stops.isEmpty() && nameOf(current) == stops.first())
            break;
        stops << nameOf(current);
        QVERIFY2(highlightPixels(menu, current) >= menu->actionGeometry(current).width(),
                 qPrintable(u"no highlight shows on "_qs + stops.last()));
    }
    QCOMPARE(stops, (QStringList{u"SummaryBlockView"_qs, u"Open Dashboard…"_qs, u"RefreshRowView"_qs,
                                 u"Copy Summary"_qs, u"Export CSV…"_qs, u"Open History File"_qs,
                                 u"Preferences…"_qs, u"Notification Settings…"_qs, u"Burn-spike alerts"_qs,
                                 u"Launch at Login"_qs, u"Quit Velvora"_qs}));
    // Off the summary, its highlight goes with it.
    QAction *summary = menu->actions().first();
    QCOMPARE(menu->activeAction(), summary);
    QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(highlightPixels(menu, summary), 0);
    menu->hide();
}

void MenuKeysTest::enterOnTheSummaryCyclesTheRangeAndStaysOpen()
{
    MenuFixture f;
    f.loadDays({{f.key(0), day(1000, 0, 1)}});
    QMenu *menu = openMenu(f);
    QVERIFY(menu);
    QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(nameOf(menu->activeAction()), u"SummaryBlockView"_qs);
    QCOMPARE(f.delegate.summarySpan(), Span::week);
    for (const Span span : {Span::month, Span::year, Span::day}) {
        QTest::keyClick(menu, Qt::Key_Return);
        QVERIFY(menu->isVisible());
        QCOMPARE(f.delegate.summarySpan(), span);
        QVERIFY2(plainText(f.menu.summaryView()->summaryAttr()).contains(spanRawValue(span)),
                 qPrintable(plainText(f.menu.summaryView()->summaryAttr())));
        QCOMPARE(nameOf(menu->activeAction()), u"SummaryBlockView"_qs);
    }
    QTest::keyClick(menu, Qt::Key_Enter); // the keypad's
    QCOMPARE(f.delegate.summarySpan(), Span::week);
    QVERIFY(menu->isVisible());
    menu->hide();
}

void MenuKeysTest::shortcutsWorkWhileOpen_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("Ctrl+C copies the summary") << QKeySequence(Qt::CTRL | Qt::Key_C) << u"copy"_qs << false;
    QTest::newRow("Ctrl+R refreshes, the menu stays to show it")
        << QKeySequence(Qt::CTRL | Qt::Key_R) << u"refresh"_qs << true;
    QTest::newRow("Ctrl+Q quits") << QKeySequence(Qt::CTRL | Qt::Key_Q) << u"quit"_qs << false;
    QTest::newRow("Ctrl+, opens Preferences")
        << QKeySequence(Qt::CTRL | Qt::Key_Comma) << u"preferences"_qs << false;
    QTest::newRow("Ctrl+D opens the dashboard")
        << QKeySequence(Qt::CTRL | Qt::Key_D) << u"dashboard"_qs << false;
}

void MenuKeysTest::shortcutsWorkWhileOpen()
{
    QFETCH(QKeySequence, key);
    QFETCH(QString, command);
    QFETCH(bool, staysOpen);
    MenuFixture f;
    QMenu *menu = openMenu(f);
    QVERIFY(menu);
    // The shortcut is the one the menu shows beside the command.
    bool shown = false;
    for (QAction *action : menu->actions())
        shown = shown || action->shortcut() == key;
    QVERIFY(shown);
    const int polls = f.home.simulator().hitCount(QStringLiteral("/spend/logs/v2"));

    QTest::keyClick(menu, key[0].key(), key[0].keyboardModifiers());

    QCOMPARE(menu->isVisible(), staysOpen);
    if (command == u"copy") {
        QCOMPARE(f.clipboard.text(), QStringLiteral("Velvora: waiting for recent LiteLLM logs"));
    } else if (command == u"refresh") {
        QVERIFY(f.menu.refreshRowView()->refreshing());
        QTRY_VERIFY(f.home.simulator().hitCount(QStringLiteral("/spend/logs/v2")) > polls);
    } else if (command == u"quit") {
        QCOMPARE(f.terminations, 1);
    } else if (command == u"preferences") {
        QCOMPARE(f.preferencesRuns, 1);
    } else if (command == u"dashboard") {
        QTRY_COMPARE(f.opener.opened().size(), 1);
        f.delegate.dashboard().stop();
    }
    // Nothing else ran.
    QCOMPARE(f.terminations, command == u"quit" ? 1 : 0);
    QCOMPARE(f.preferencesRuns, command == u"preferences" ? 1 : 0);
    QCOMPARE(f.clipboard.text().isEmpty(), command != u"copy");
    menu->hide();
}

QTEST_MAIN(MenuKeysTest)
#include "tst_menukeys.moc"
