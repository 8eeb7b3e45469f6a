// SPDX-License-Identifier: MIT
#include "platform/linux/systemopener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Hands web addresses to Qt and starts the desktop's notification settings panel as a separate
// program. The table pairs desktop names with commands, and notificationPanelCommand picks one of
// them through a caller-supplied installed test, so the choice itself runs nothing.
// openNotificationSettings supplies the real environment and program lookup, then launches the
// result.
struct Panel
{
    const char *desktop; // as XDG_CURRENT_DESKTOP names it
    QStringList command;
};

QList<Panel> knownPanels()
{
    return {
        {"GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")}},
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")}},
        {"KDE", {QStringLiteral("systemsettings5"), QStringLiteral("kcm_notifications")}},
        {"XFCE", {QStringLiteral("xfce4-notifyd-config")}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-settings"), QStringLiteral("notifications")}},
        {"MATE", {QStringLiteral("mate-notification-properties")}},
        {"Budgie", {QStringLiteral("budgie-control-center"), QStringLiteral("notifications")}},
        {"LXQt", {QStringLiteral("lxqt-config-notificationd")}},
    };
}

} // namespace

SystemOpener::SystemOpener(QProcessEnvironment environment) : m_environment(std::move(environment))
{}

bool SystemOpener::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

std::optional<QStringList>
SystemOpener::notificationPanelCommand(const QString &currentDesktop,
                                       const std::function<bool(const QString &)> &installed)
{
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    const QList<Panel> panels = knownPanels();
    // The order of the names in currentDesktop wins over table order: with "ubuntu:GNOME",
    // "ubuntu" matches no row, then "GNOME" gives gnome-control-center if it is installed. KDE has
    // two rows, so systemsettings5 is tried when systemsettings is missing.
    for (const QString &desktop : desktops)
        for (const Panel &panel : panels)
            if (desktop.compare(QLatin1String(panel.desktop), Qt::CaseInsensitive) == 0 &&
                installed(panel.command.first()))
                return panel.command;
    // Reached when no named desktop has an installed panel, or currentDesktop is empty; table
    // order alone decides here.
    for (const Panel &panel : panels)
        if (installed(panel.command.first()))
            return panel.command;
    return std::nullopt;
}

bool SystemOpener::openNotificationSettings()
{
    const auto command = notificationPanelCommand(
        m_environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")),
        [](const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
    if (!command)
        return false;
    // The first element is the program and the rest its arguments, an empty list for one-word
    // commands.
    return QProcess::startDetached(command->first(), command->mid(1));
}
