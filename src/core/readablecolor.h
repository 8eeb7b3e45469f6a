// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>

// Text colours that stay readable on whatever background the desktop's
// palette gives: a colour keeps its hue and saturation and changes only its
// lightness, as little as it takes to stand out from the background.
namespace ReadableColor {

// The least contrast between text and its background that everyone can read
// (WCAG 2 level AA for text of ordinary size).
inline constexpr double textContrast = 4.5;

// WCAG 2 relative luminance of an opaque colour: 0 for black, 1 for white.
double luminance(const QColor &color);
// WCAG 2 contrast ratio of two opaque colours: 1 (the same) to 21 (black on white).
double contrast(const QColor &first, const QColor &second);
// The opaque colour seen where `over` is drawn at `opacity` on `under`.
QColor blend(const QColor &over, const QColor &under, double opacity);
// `wanted` when it has at least `ratio` against `background` (drawn on it
// opaque); otherwise the colour of its hue and saturation, lighter or
// darker, nearest to it in lightness that has. Black or white when no
// lightness of the hue has (only for a ratio above what any colour can reach).
QColor readableOn(const QColor &wanted, const QColor &background, double ratio = textContrast);

} // namespace ReadableColor
