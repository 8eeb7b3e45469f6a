// SPDX-License-Identifier: MIT
#include "platform/linux/systemopener.h"

#include <QTest>

// Checks which command SystemOpener::notificationPanelCommand picks for a desktop name and a set
// of installed programs. Each data row drives one run of the test, which passes in a lambda that
// looks programs up in the row's own list, so the result does not depend on what the machine has
// installed.
class SystemOpenerTest : public QObject
{
    Q_OBJECT

private slots:
    void notificationPanel_data();
    void notificationPanel();
};

void SystemOpenerTest::notificationPanel_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("command");
    QTest::newRow("GNOME") << "ubuntu:GNOME" << QStringList{"gnome-control-center", "systemsettings"}
                           << QStringList{"gnome-control-center", "notifications"};
    QTest::newRow("KDE prefers its own panel")
        << "KDE" << QStringList{"gnome-control-center", "systemsettings"}
        << QStringList{"systemsettings", "kcm_notifications"};
    QTest::newRow("the desktop's panel missing: another one")
        << "XFCE" << QStringList{"systemsettings5"} << QStringList{"systemsettings5", "kcm_notifications"};
    QTest::newRow("unknown desktop") << "" << QStringList{"xfce4-notifyd-config"}
                                     << QStringList{"xfce4-notifyd-config"};
    QTest::newRow("nothing installed") << "GNOME" << QStringList{} << QStringList{};
}

void SystemOpenerTest::notificationPanel()
{
    QFETCH(QString, desktop);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, command);
    const auto found = SystemOpener::notificationPanelCommand(
        desktop, [&installed](const QString &program) { return installed.contains(program); });
    // No command compares as an empty list, which is how the row with nothing installed states its
    // expectation; an empty list returned as a value would pass too.
    QCOMPARE(found.value_or(QStringList()), command);
}

QTEST_GUILESS_MAIN(SystemOpenerTest)
#include "tst_systemopener.moc"
