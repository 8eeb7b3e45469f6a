// SPDX-License-Identifier: MIT
#pragma once

#include <QUrl>

// Hands links, files and folders to the programs the user chose for them.
class DesktopOpener
{
public:
    virtual ~DesktopOpener() = default;
    // A web address in the default browser, a file with its default
    // application, a folder in the file browser. False when nothing took it.
    virtual bool openUrl(const QUrl &url) = 0;
    // The desktop's own notification settings panel; false when none was found.
    virtual bool openNotificationSettings() = 0;
};
