// SPDX-License-Identifier: MIT
#pragma once

#include "platform/clipboard.h"

// A clipboard without a desktop: it keeps the last text put on it.
class HeadlessClipboard final : public Clipboard
{
public:
    void setText(const QString &text) override { m_text = text; }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};
