// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The desktop's clipboard, as far as the menu uses it.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard held with one plain text.
    virtual void setText(const QString &text) = 0;
};
