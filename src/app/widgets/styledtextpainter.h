// SPDX-License-Identifier: MIT
#pragma once

#include "app/styledtext.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QSizeF>

#include <optional>

class QPainter;
class QPointF;
class QWidget;

// How the menu's styled rows look: the menu's own font, so they read like
// the commands under them, and colours from the desktop's palette, each made
// as light or dark as it takes to read on the menu's background.
namespace StyledTextPainter {
// The menu's font at the given weight; its figures are of equal width where
// Qt can ask the font for that (6.7 and later), so live figures do not jiggle.
QFont rowFont(RunWeight weight);
// The colour of a run on the given background; every role reads at 4.5:1 at least.
QColor runColor(RunColor color, const QPalette &palette, const QColor &background);
// The colour a menu fills behind its rows, as its style paints it.
QColor menuBackground(const QWidget *menu);
// The width of all runs side by side and the tallest run's line height;
// empty text measures nothing.
QSizeF naturalSize(const StyledText &text);
// The width of the runs before the first column gap, and of those after it
// (0 when there is none).
qreal widthBeforeGap(const StyledText &text);
qreal widthAfterGap(const StyledText &text);
// Draws the runs left to right, the first at topLeft, on the given
// background. A column gap moves the next run to x = column when column is
// given; without one the gap's spaces are drawn as text.
void draw(QPainter &painter, const QPointF &topLeft, const StyledText &text, const QPalette &palette,
          const QColor &background, std::optional<qreal> column = std::nullopt);
} // namespace StyledTextPainter
