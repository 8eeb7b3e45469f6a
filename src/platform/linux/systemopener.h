// SPDX-License-Identifier: MIT
#pragma once

#include "platform/desktopopener.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <optional>

// Opens through the desktop's default handlers (xdg-open and the portals,
// by way of QDesktopServices). The notification settings are the desktop's
// own panel, started as a program of its own.
class SystemOpener final : public DesktopOpener
{
public:
    explicit SystemOpener(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    bool openUrl(const QUrl &url) override;
    bool openNotificationSettings() override;

    // The command that shows the notification settings: the current desktop's
    // own panel first, then any other one installed. Absent when none is.
    // currentDesktop is XDG_CURRENT_DESKTOP (names separated by colons).
    static std::optional<QStringList>
    notificationPanelCommand(const QString &currentDesktop,
                             const std::function<bool(const QString &program)> &installed);

private:
    QProcessEnvironment m_environment;
};
