// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// Modal questions and messages for the user.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // Returns after the user has dismissed it.
    virtual void alert(const QString &message, const QString &informativeText) = 0;
    // Asks where to save; proposedName is the file name offered. Absent when cancelled.
    virtual std::optional<QString> saveFileName(const QString &title, const QString &proposedName) = 0;
};
