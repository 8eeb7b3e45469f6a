// SPDX-License-Identifier: MIT
#include "platform/linux/systemclipboard.h"

#include <QClipboard>
#include <QGuiApplication>

// Empties the desktop clipboard before setting the text; a QGuiApplication must already exist.
void SystemClipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
