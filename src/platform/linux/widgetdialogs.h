// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dialogs.h"

// Alerts as message boxes and the save question as the desktop's file dialog.
class WidgetDialogs final : public Dialogs
{
public:
    void alert(const QString &message, const QString &informativeText) override;
    std::optional<QString> saveFileName(const QString &title, const QString &proposedName) override;
};
