// SPDX-License-Identifier: MIT
#pragma once

#include "platform/desktopopener.h"

#include <QList>

// Opening without a desktop: every request is kept, in order, and answered
// as the owner set (nothing is found to open by default).
class HeadlessOpener final : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        m_opened.append(url);
        return m_accepts;
    }
    bool openNotificationSettings() override
    {
        ++m_settingsRequests;
        return m_settingsFound;
    }

    void setAccepts(bool accepts) { m_accepts = accepts; }
    void setNotificationSettingsFound(bool found) { m_settingsFound = found; }
    const QList<QUrl> &opened() const { return m_opened; }
    int settingsRequests() const { return m_settingsRequests; }

private:
    QList<QUrl> m_opened;
    bool m_accepts = false;
    bool m_settingsFound = false;
    int m_settingsRequests = 0;
};
