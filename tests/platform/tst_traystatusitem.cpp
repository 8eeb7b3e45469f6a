// SPDX-License-Identifier: MIT
#include "platform/linux/traystatusitem.h"

#include <QApplication>
#include <QTest>

// Checks how TrayStatusItem puts its tooltip together: the title's plain text, a newline, then the
// explanation. The title and the spoken state are set twice on one item, so a change after the
// first tooltip is covered as well.
class TrayStatusItemTest : public QObject
{
    Q_OBJECT

private slots:
    void toolTipIsTheTitleThenItsExplanation();
};

// The spoken state is for screen readers; the tooltip a person reads is the
// plain title and the explanation, nothing more.
void TrayStatusItemTest::toolTipIsTheTitleThenItsExplanation()
{
    TrayStatusItem item;
    StatusTitle title;
    title.glyph = QStringLiteral("\u26A1\uFE0E");
    title.text = QStringLiteral("1.2k tok/s");
    title.moneySuffix = QStringLiteral("$3.40/hr");
    title.plain = QStringLiteral("\u26A1\uFE0E 1.2k tok/s · $3.40/hr");
    item.setTitle(title);
    item.setToolTip(QStringLiteral("Output tokens per second, live."));
    item.setAccessibility(QStringLiteral("Velvora"), QStringLiteral("streaming, 1.2k tokens per second"));
    QCOMPARE(item.trayIcon().toolTip(), title.plain + QStringLiteral("\nOutput tokens per second, live."));

    // Only the plain text changes, and setToolTip() is not called again: the item has to keep the
    // explanation and join it to the new title by itself.
    title.plain = QStringLiteral("waiting");
    item.setTitle(title);
    item.setAccessibility(QStringLiteral("Velvora"), QStringLiteral("waiting for logs"));
    QCOMPARE(item.trayIcon().toolTip(), QStringLiteral("waiting\nOutput tokens per second, live."));
}

QTEST_MAIN(TrayStatusItemTest)
#include "tst_traystatusitem.moc"
