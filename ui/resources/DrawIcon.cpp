// Draws the application icon, resource 128, at 16, 32, 48 and 256 pixels into the folder given
// as the only argument: a chip on a blue tile with a green arrow bringing new firmware into it.

#include "IconArt.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace {

// The chip sits in the lower part of the tile with pins on its left and right sides; small
// sizes get fewer, wider pins so that they stay visible.
void DrawChip(QPainter& painter, double unit, int size) {
    const QRectF body(68 * unit, 120 * unit, 120 * unit, 104 * unit);
    const int pinCount = size >= 48 ? 4 : (size >= 32 ? 3 : 2);
    const double pinPitch = body.height() / pinCount;
    const double pinHeight = pinPitch * 0.5;
    const double pinLength = 26 * unit;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd8, 0xdd, 0xe3));
    for (int i = 0; i < pinCount; ++i) {
        const double y = body.top() + pinPitch * (i + 0.5) - pinHeight / 2;
        painter.drawRect(QRectF(body.left() - pinLength, y, pinLength, pinHeight));
        painter.drawRect(QRectF(body.right(), y, pinLength, pinHeight));
    }
    painter.setBrush(QColor(0x1c, 0x1f, 0x24));
    painter.drawRoundedRect(body, 10 * unit, 10 * unit);
    if (size >= 32) {
        // The notch that marks pin 1, as on a real package.
        painter.setBrush(QColor(0x4a, 0x50, 0x58));
        painter.drawEllipse(QPointF(body.left() + 22 * unit, body.top() + 22 * unit), 9 * unit,
                            9 * unit);
    }
}

void DrawArrow(QPainter& painter, double unit, int size) {
    const double shaftHalf = (size <= 16 ? 20 : 15) * unit;
    const double headHalf = (size <= 16 ? 52 : 46) * unit;
    const double centre = 128 * unit;
    QPainterPath arrow;
    arrow.moveTo(centre - shaftHalf, 22 * unit);
    arrow.lineTo(centre + shaftHalf, 22 * unit);
    arrow.lineTo(centre + shaftHalf, 104 * unit);
    arrow.lineTo(centre + headHalf, 104 * unit);
    arrow.lineTo(centre, 172 * unit);
    arrow.lineTo(centre - headHalf, 104 * unit);
    arrow.lineTo(centre - shaftHalf, 104 * unit);
    arrow.closeSubpath();
    // At 16 pixels an outline would swallow the shaft, so the arrow goes without one there.
    if (size <= 16)
        painter.setPen(Qt::NoPen);
    else
        painter.setPen(QPen(QColor(0x0b, 0x3d, 0x1a), std::max(1.0, 6 * unit)));
    painter.setBrush(QColor(0x3c, 0xc8, 0x5a));
    painter.drawPath(arrow);
}

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 256.0;
    icon_art::DrawTile(painter, unit);
    DrawChip(painter, unit, size);
    DrawArrow(painter, unit, size);
    painter.end();
    return image;
}

} // namespace

int main(int argc, char** argv) {
    return icon_art::WriteIcons(argc, argv, "upgrade-utility", DrawIcon);
}
