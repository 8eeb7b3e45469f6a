// SPDX-License-Identifier: MIT
#include "app/widgets/styledtextpainter.h"

#include "core/readablecolor.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QWidget>

#include <algorithm>

namespace {

// The hues of the two warning colours; their lightness follows the background.
const QColor orangeHue(0xFF, 0x95, 0x00);
const QColor redHue(0xFF, 0x3B, 0x30);
// How strongly a secondary text is drawn over the background before it is made readable.
constexpr double secondaryOpacity = 0.62;

// Measures the advance with the font draw() paints with, so spaces at the end of a run count and
// the size reported by naturalSize() matches where the drawing ends.
qreal runWidth(const StyledRun &run)
{
    return QFontMetricsF(StyledTextPainter::rowFont(run.weight)).horizontalAdvance(run.text);
}

} // namespace

QFont StyledTextPainter::rowFont(RunWeight weight)
{
    // The font set for menus; Qt falls back to the application's default font where none is set
    // for that class.
    QFont font = QApplication::font("QMenu");
    font.setWeight(weight == RunWeight::semibold ? QFont::DemiBold : QFont::Normal);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    font.setFeature(QFont::Tag("tnum"), 1);
#endif
    return font;
}

QColor StyledTextPainter::runColor(RunColor color, const QPalette &palette, const QColor &background)
{
    using ReadableColor::readableOn;
    // A row that cannot be chosen is still information, not a greyed-out command.
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    switch (color) {
    case RunColor::secondaryLabel:
        // Blending comes first and the contrast step last, since fading the text towards the
        // background is what could make it unreadable.
        return readableOn(ReadableColor::blend(text, background, secondaryOpacity), background);
    case RunColor::orange:
        return readableOn(orangeHue, background);
    case RunColor::red:
        return readableOn(redHue, background);
    // An ordinary label leaves the switch for the return below. With no default case, a compiler
    // can warn when a new RunColor is left out.
    case RunColor::label:
        break;
    }
    return readableOn(text, background);
}

QColor StyledTextPainter::menuBackground(const QWidget *menu)
{
    // Painted as the menu paints the space between its entries, which is what a
    // view in it shows through.
    QImage sample(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A style may paint the panel only in part, translucently or not at all; the palette's window
    // colour then shows through.
    sample.fill(menu->palette().color(QPalette::Active, QPalette::Window));
    QPainter painter(&sample);
    QStyleOptionMenuItem option;
    // Must come before the settings below: it copies the state and rectangle of the live menu,
    // which are then replaced by a neutral state and the sample's own size.
    option.initFrom(menu);
    option.state = QStyle::State_None;
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    option.maxIconWidth = 0;
    option.reservedShortcutWidth = 0;
    option.rect = sample.rect();
    option.menuRect = sample.rect();
    menu->style()->drawPrimitive(QStyle::PE_PanelMenu, &option, &painter, menu);
    option.menuItemType = QStyleOptionMenuItem::EmptyArea;
    menu->style()->drawControl(QStyle::CE_MenuEmptyArea, &option, &painter, menu);
    painter.end();
    // The middle pixel, at (12, 12), lies clear of a frame drawn along the panel's edges.
    QColor color = sample.pixelColor(sample.width() / 2, sample.height() / 2);
    color.setAlpha(255);
    return color;
}

QSizeF StyledTextPainter::naturalSize(const StyledText &text)
{
    qreal width = 0;
    qreal height = 0;
    for (const StyledRun &run : text) {
        width += runWidth(run);
        height = std::max(height, QFontMetricsF(rowFont(run.weight)).height());
    }
    return {width, height};
}

qreal StyledTextPainter::widthBeforeGap(const StyledText &text)
{
    qreal width = 0;
    for (const StyledRun &run : text) {
        if (run.columnGap)
            break;
        width += runWidth(run);
    }
    return width;
}

qreal StyledTextPainter::widthAfterGap(const StyledText &text)
{
    const auto gap =
        std::find_if(text.cbegin(), text.cend(), [](const StyledRun &run) { return run.columnGap; });
    qreal width = 0;
    // Starting at the end when there is no gap avoids stepping past it and gives 0. Only the first
    // gap is left out; a later one counts at the width of its text.
    for (auto it = gap == text.cend() ? gap : gap + 1; it != text.cend(); ++it)
        width += runWidth(*it);
    return width;
}

void StyledTextPainter::draw(QPainter &painter, const QPointF &topLeft, const StyledText &text,
                             const QPalette &palette, const QColor &background, std::optional<qreal> column)
{
    const qreal lineHeight = naturalSize(text).height();
    qreal x = topLeft.x();
    for (const StyledRun &run : text) {
        if (run.columnGap && column) {
            // The column is an x in the painter's coordinates, not an offset from topLeft. Text
            // already past it is not overdrawn: with x at 80 and the column at 60, the next run
            // starts at 80.
            x = std::max(x, *column);
            continue;
        }
        const QFont font = rowFont(run.weight);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(runColor(run.color, palette, background));
        // Runs of both weights share one baseline.
        painter.drawText(QPointF(x, topLeft.y() + lineHeight - metrics.descent()), run.text);
        x += metrics.horizontalAdvance(run.text);
    }
}
