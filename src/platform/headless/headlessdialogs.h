// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dialogs.h"

#include <QList>

#include <cstdio>

// Dialogs without a screen: alerts are kept (and printed when given a
// stream), and the save question gets the answer the owner prepared, or is
// cancelled.
class HeadlessDialogs final : public Dialogs
{
public:
    struct Alert
    {
        QString message;
        QString informativeText;
        friend bool operator==(const Alert &, const Alert &) = default;
    };

    explicit HeadlessDialogs(FILE *out = nullptr) : m_out(out) {}

    void alert(const QString &message, const QString &informativeText) override;
    std::optional<QString> saveFileName(const QString &title, const QString &proposedName) override;

    void setSaveAnswer(std::optional<QString> path) { m_saveAnswer = std::move(path); }
    const QList<Alert> &alerts() const { return m_alerts; }
    // The title and proposed name of the last save question.
    const QString &lastSaveTitle() const { return m_lastSaveTitle; }
    const QString &lastProposedName() const { return m_lastProposedName; }

private:
    FILE *m_out;
    std::optional<QString> m_saveAnswer;
    QList<Alert> m_alerts;
    QString m_lastSaveTitle;
    QString m_lastProposedName;
};
