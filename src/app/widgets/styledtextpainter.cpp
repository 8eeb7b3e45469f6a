// SPDX-License-Identifier: MIT
#include "app/widgets/styledtextpainter.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

QFont StyledTextPainter::rowFont(RunWeight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont menuFont = QApplication::font("QMenu");
    if (menuFont.pointSizeF() > 0)
        font.setPointSizeF(menuFont.pointSizeF());
    font.setWeight(weight == RunWeight::semibold ? QFont::DemiBold : QFont::Normal);
    return font;
}

QColor StyledTextPainter::runColor(RunColor color, const QPalette &palette)
{
    switch (color) {
    case RunColor::secondaryLabel: {
        QColor secondary = palette.color(QPalette::WindowText);
        secondary.setAlphaF(0.62f);
        return secondary;
    }
    case RunColor::orange:
        return QColor(0xFF, 0x95, 0x00);
    case RunColor::red:
        return QColor(0xFF, 0x3B, 0x30);
    case RunColor::label:
        break;
    }
    return palette.color(QPalette::WindowText);
}

QSizeF StyledTextPainter::naturalSize(const StyledText &text)
{
    qreal width = 0;
    qreal height = 0;
    for (const StyledRun &run : text) {
        const QFontMetricsF metrics(rowFont(run.weight));
        width += metrics.horizontalAdvance(run.text);
        height = std::max(height, metrics.height());
    }
    return {width, height};
}

void StyledTextPainter::draw(QPainter &painter, const QPointF &topLeft, const StyledText &text,
                             const QPalette &palette)
{
    const qreal lineHeight = naturalSize(text).height();
    qreal x = topLeft.x();
    for (const StyledRun &run : text) {
        const QFont font = rowFont(run.weight);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(runColor(run.color, palette));
        // Runs of both weights share one baseline.
        painter.drawText(QPointF(x, topLeft.y() + lineHeight - metrics.descent()), run.text);
        x += metrics.horizontalAdvance(run.text);
    }
}
