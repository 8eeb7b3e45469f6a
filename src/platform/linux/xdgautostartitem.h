// SPDX-License-Identifier: MIT
#pragma once

#include "platform/loginitem.h"

#include <QProcessEnvironment>

// Launch at login through the XDG autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/velvora.desktop starts the program at every
// login, unless it says Hidden=true (how desktops mark an entry switched off).
class XdgAutostartItem final : public LoginItem
{
public:
    // executable: the program the entry starts (the installed or running one).
    XdgAutostartItem(const QProcessEnvironment &environment, QString executable);
    // The program a login should start and whether it is installed (or an
    // AppImage) rather than a file of a build folder; the menu says which.
    struct Launch
    {
        QString program;
        bool installed = true;
    };
    XdgAutostartItem(const QProcessEnvironment &environment, Launch launch);

    bool isEnabled() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    QString description() const override;

    // The program a login should start when runningBinary is running: the
    // AppImage it came from, else the installed velvora on PATH, else the
    // running file itself (a build folder's, which goes stale if moved).
    static Launch launchCommand(const QProcessEnvironment &environment, const QString &runningBinary);

    QString entryPath() const { return m_entryPath; }
    // The whole entry as written.
    QString entryText() const;
    // One argument of an Exec line, quoted and escaped as desktop entries
    // require; absent when it cannot be written there (a line break).
    static std::optional<QString> execArgument(const QString &argument);

private:
    QString m_entryPath;
    QString m_executable;
    bool m_installed = false;
};
