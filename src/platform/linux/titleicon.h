// SPDX-License-Identifier: MIT
#pragma once

#include "platform/statusitem.h"

#include <QColor>
#include <QImage>

// The tray shows a square icon, not text, so the title is drawn: the state
// glyph on top and a compact rate below, coloured as the title's runs are.
namespace TitleIcon {
// The number (or short word) the icon carries: "1.2k" of "1.2k tok/s".
QString compactText(const StatusTitle &title);
QColor tintColor(TitleTint tint, const QColor &normal);
// side: logical pixels; devicePixelRatio: 2 on a HiDPI screen.
QImage render(const StatusTitle &title, int side, qreal devicePixelRatio);
} // namespace TitleIcon
