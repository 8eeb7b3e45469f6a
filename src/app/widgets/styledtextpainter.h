// SPDX-License-Identifier: MIT
#pragma once

#include "app/styledtext.h"

#include <QFont>
#include <QPalette>
#include <QSizeF>

class QPainter;
class QPointF;

// How the menu's styled rows look: a fixed-pitch font at the menu's own
// size (so padded model names line up), colours from the desktop's palette.
namespace StyledTextPainter {
QFont rowFont(RunWeight weight);
QColor runColor(RunColor color, const QPalette &palette);
// The width of all runs side by side and the tallest run's line height;
// empty text measures nothing.
QSizeF naturalSize(const StyledText &text);
// Draws the runs left to right, the first at topLeft.
void draw(QPainter &painter, const QPointF &topLeft, const StyledText &text, const QPalette &palette);
} // namespace StyledTextPainter
