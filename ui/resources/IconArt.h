#pragma once

// What the programs' icons share: the blue tile every icon stands on, the sizes drawn, and the
// small program that writes each size as <name>-<size>.png into the folder it is given. The
// build runs those programs and embeds the pictures, so the artwork lives here as code.

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include <array>
#include <cstdio>

namespace icon_art {

inline constexpr std::array<int, 4> kIconSizes{16, 32, 48, 256};

// The rounded blue tile, on a canvas of 256 units of unit pixels each.
inline void DrawTile(QPainter& painter, double unit) {
    const QRectF tile(4 * unit, 4 * unit, 248 * unit, 248 * unit);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0.0, QColor(0x2f, 0x7b, 0xd0));
    gradient.setColorAt(1.0, QColor(0x12, 0x3f, 0x7a));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(tile, 44 * unit, 44 * unit);
}

// The body of an icon program: draw(size) for every size, saved into the folder named by the
// only argument. 0 when every picture was written.
inline int WriteIcons(int argc, char** argv, const char* name, QImage (*draw)(int size)) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int size : kIconSizes) {
        const QString path =
            QStringLiteral("%1/%2-%3.png").arg(folder, QString::fromLatin1(name)).arg(size);
        if (!draw(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}

} // namespace icon_art
