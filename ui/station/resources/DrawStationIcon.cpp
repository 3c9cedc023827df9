// Draws the station's icon at 16, 32, 48 and 256 pixels into the folder given as the only
// argument: the blue tile of the upgrade dialog's icon carrying four small chips, each under a
// status light, as the station's tiles show four ports at a glance. The build runs this and
// embeds the pictures, so the artwork lives here as code.

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include <array>
#include <cstdio>

namespace {

constexpr std::array<int, 4> kIconSizes{16, 32, 48, 256};

void DrawTile(QPainter& painter, double unit) {
    const QRectF tile(4 * unit, 4 * unit, 248 * unit, 248 * unit);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0.0, QColor(0x2f, 0x7b, 0xd0));
    gradient.setColorAt(1.0, QColor(0x12, 0x3f, 0x7a));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(tile, 44 * unit, 44 * unit);
}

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
    DrawTile(painter, unit);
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int size : kIconSizes) {
        const QString path = QStringLiteral("%1/upgrade-station-%2.png").arg(folder).arg(size);
        if (!DrawIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
