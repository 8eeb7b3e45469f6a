// SPDX-License-Identifier: MIT
#include "platform/linux/titleicon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {
// The icon brings its own opaque tile, so its text keeps the same contrast on
// a light panel as on a dark one: at least 4.5:1 for every tint, the red
// being the lightest red that still reads as the money's alarm.
const QColor orange(0xFF, 0x95, 0x00);
const QColor red(0xFF, 0x45, 0x3A);
const QColor foreground(0xF2, 0xF2, 0xF2);
const QColor tile(0x24, 0x24, 0x24);
const QColor warningTile(0x4A, 0x30, 0x00);

bool isWarning(const StatusTitle &title)
{
    return title.glyph.startsWith(QChar(0x26A0));
}

bool isLightning(const StatusTitle &title)
{
    return title.glyph.startsWith(QChar(0x26A1));
}

void drawLightning(QPainter &painter, const QRectF &box, const QColor &color)
{
    QPainterPath bolt;
    const auto at = [&](qreal x, qreal y) {
        return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
    };
    bolt.moveTo(at(0.60, 0.00));
    bolt.lineTo(at(0.15, 0.58));
    bolt.lineTo(at(0.48, 0.58));
    bolt.lineTo(at(0.38, 1.00));
    bolt.lineTo(at(0.85, 0.40));
    bolt.lineTo(at(0.52, 0.40));
    bolt.closeSubpath();
    painter.fillPath(bolt, color);
}

void drawWarning(QPainter &painter, const QRectF &box, const QColor &color)
{
    QPainterPath triangle;
    triangle.moveTo(box.center().x(), box.top());
    triangle.lineTo(box.right(), box.bottom());
    triangle.lineTo(box.left(), box.bottom());
    triangle.closeSubpath();
    painter.fillPath(triangle, color);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), box.width() * 0.12, Qt::SolidLine, Qt::RoundCap));
    const qreal x = box.center().x();
    painter.drawLine(QPointF(x, box.top() + box.height() * 0.35),
                     QPointF(x, box.top() + box.height() * 0.68));
    painter.drawPoint(QPointF(x, box.top() + box.height() * 0.84));
}

} // namespace

QString TitleIcon::compactText(const StatusTitle &title)
{
    const QString first = title.text.section(u' ', 0, 0);
    if (first == u"idle" || first == u"waiting" || first == u"waking")
        return QStringLiteral("…");
    return first;
}

QColor TitleIcon::tintColor(TitleTint tint, const QColor &normal)
{
    switch (tint) {
    case TitleTint::orange:
        return orange;
    case TitleTint::red:
        return red;
    case TitleTint::normal:
        break;
    }
    return normal;
}

QImage TitleIcon::render(const StatusTitle &title, int side, qreal devicePixelRatio)
{
    const int pixels = qRound(side * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF canvas(0, 0, side, side);
    const bool warning = isWarning(title);
    painter.setPen(Qt::NoPen);
    painter.setBrush(warning ? warningTile : tile);
    painter.drawRoundedRect(canvas, side * 0.22, side * 0.22);

    // Top half: the glyph. Bottom half: the rate, tinted like the money when
    // money is shown (it then says the most about what the user pays).
    const QRectF glyphBox(side * 0.30, side * 0.06, side * 0.40, side * 0.40);
    if (isLightning(title))
        drawLightning(painter, glyphBox, tintColor(title.glyphTint, foreground));
    else if (warning)
        drawWarning(painter, glyphBox, orange);
    else if (!title.glyph.isEmpty())
        painter.fillRect(QRectF(side * 0.44, side * 0.20, side * 0.12, side * 0.12), foreground);

    const QString text = compactText(title);
    QFont font;
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(qMax(7, int(side * 0.46)));
    painter.setFont(font);
    const QColor textColor =
        title.moneySuffix.isEmpty() ? foreground : tintColor(title.moneyTint, foreground);
    painter.setPen(textColor);
    // A long rate ("999.9M") is narrowed rather than shrunk, so it stays tall enough to read at 22 px.
    const qreal available = side * 0.94;
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    const qreal squeeze = width > available ? available / width : 1.0;
    painter.translate(side / 2.0, 0);
    painter.scale(squeeze, 1);
    const qreal halfWidth = side / 2.0 / squeeze;
    painter.drawText(QRectF(-halfWidth, side * 0.46, 2 * halfWidth, side * 0.54),
                     Qt::AlignHCenter | Qt::AlignVCenter, text);
    painter.end();
    return image;
}
