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

    bool isEnabled() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    QString entryPath() const { return m_entryPath; }
    // The whole entry as written.
    QString entryText() const;
    // One argument of an Exec line, quoted and escaped as desktop entries
    // require; absent when it cannot be written there (a line break).
    static std::optional<QString> execArgument(const QString &argument);

private:
    QString m_entryPath;
    QString m_executable;
};
