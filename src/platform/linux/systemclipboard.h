// SPDX-License-Identifier: MIT
#pragma once

#include "platform/clipboard.h"

// The desktop's clipboard (the X11 or Wayland selection held by the application).
class SystemClipboard final : public Clipboard
{
public:
    void setText(const QString &text) override;
};
