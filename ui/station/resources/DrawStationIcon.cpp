// Draws the station's icon at 16, 32, 48 and 256 pixels into the folder given as the only
// argument: the blue tile of the upgrade dialog's icon carrying four small chips, each under a
// status light, as the station's tiles show four ports at a glance.

#include "ui/resources/IconArt.h"

#include <QColor>
#include <QImage>
#include <QPainter>

namespace {

// One port: a chip with a light above it; at 16 pixels only the lights stay, larger.
void DrawPort(QPainter& painter, double unit, int size, QPointF origin, QColor light) {
    if (size <= 16) {
        painter.setBrush(light);
        painter.drawEllipse(
            QRectF(origin.x() + 14 * unit, origin.y() + 14 * unit, 72 * unit, 72 * unit));
        return;
    }
    painter.setBrush(light);
    painter.drawEllipse(QRectF(origin.x() + 32 * unit, origin.y(), 36 * unit, 36 * unit));
    painter.setBrush(QColor(0xd8, 0xdd, 0xe3));
    for (int i = 0; i < 3; ++i) {
        const double y = origin.y() + (50 + i * 16) * unit;
        painter.drawRect(QRectF(origin.x(), y, 100 * unit, 7 * unit));
    }
    painter.setBrush(QColor(0x1c, 0x1f, 0x24));
    painter.drawRoundedRect(
        QRectF(origin.x() + 14 * unit, origin.y() + 44 * unit, 72 * unit, 56 * unit), 6 * unit,
        6 * unit);
}

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 256.0;
    icon_art::DrawTile(painter, unit);
    painter.setPen(Qt::NoPen);
    const QColor green(0x3c, 0xc8, 0x5a);
    const QColor red(0xe0, 0x3a, 0x3a);
    DrawPort(painter, unit, size, QPointF(22 * unit, 18 * unit), green);
    DrawPort(painter, unit, size, QPointF(134 * unit, 18 * unit), green);
    DrawPort(painter, unit, size, QPointF(22 * unit, 132 * unit), green);
    DrawPort(painter, unit, size, QPointF(134 * unit, 132 * unit), red);
    painter.end();
    return image;
}

} // namespace

int main(int argc, char** argv) {
    return icon_art::WriteIcons(argc, argv, "upgrade-station", DrawIcon);
}
