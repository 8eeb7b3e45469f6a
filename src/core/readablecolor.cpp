// SPDX-License-Identifier: MIT
#include "core/readablecolor.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// In the 8 bits a channel is drawn with, so the contrast measured is the one shown.
QColor withLightness(const QColor &color, double lightness)
{
    const QColor result =
        QColor::fromHslF(std::max(0.0f, color.hslHueF()), color.hslSaturationF(), float(lightness)).toRgb();
    return QColor(result.red(), result.green(), result.blue());
}

} // namespace

double ReadableColor::luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ReadableColor::contrast(const QColor &first, const QColor &second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableColor::blend(const QColor &over, const QColor &under, double opacity)
{
    const QColor top = over.toRgb();
    const QColor bottom = under.toRgb();
    const auto mix = [opacity](float a, float b) { return float(a * opacity + b * (1 - opacity)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

QColor ReadableColor::readableOn(const QColor &wanted, const QColor &background, double ratio)
{
    QColor start = wanted.toRgb();
    start.setAlphaF(1);
    if (contrast(start, background) >= ratio)
        return start;
    // With hue and saturation fixed, luminance grows with lightness, so the
    // contrast falls towards the background's lightness and grows away from
    // it on either side: search each side for the lightness nearest the wanted one.
    const double from = start.lightnessF();
    std::optional<QColor> best;
    double bestDistance = 2;
    for (const double end : {0.0, 1.0}) {
        if (contrast(withLightness(start, end), background) < ratio)
            continue;
        // The colour between `from` and `end` where the contrast first holds; 8-bit
        // channels change in steps of 1/255, so a few more halvings change nothing.
        double failing = from, holding = end;
        for (int step = 0; step < 20; ++step) {
            const double middle = (failing + holding) / 2;
            (contrast(withLightness(start, middle), background) >= ratio ? holding : failing) = middle;
        }
        const double distance = std::abs(holding - from);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = withLightness(start, holding);
        }
    }
    if (best)
        return *best;
    return contrast(Qt::black, background) >= contrast(Qt::white, background) ? QColor(Qt::black)
                                                                              : QColor(Qt::white);
}
