// SPDX-License-Identifier: MIT
#include "platform/headless/headlessdialogs.h"

// Records every alert and save question for later reading, and answers a save question at once
// from the prepared value, which stays in place for the next one.
void HeadlessDialogs::alert(const QString &message, const QString &informativeText)
{
    m_alerts.append({message, informativeText});
    if (m_out) {
        std::fputs((message + QStringLiteral(": ") + informativeText + u'\n').toUtf8().constData(), m_out);
        std::fflush(m_out);
    }
}

std::optional<QString> HeadlessDialogs::saveFileName(const QString &title, const QString &proposedName)
{
    m_lastSaveTitle = title;
    m_lastProposedName = proposedName;
    return m_saveAnswer;
}
