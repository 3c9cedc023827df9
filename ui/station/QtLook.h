#pragma once

#include "ui/station-model/Rgb.h"
#include "ui/station-model/StationLook.h"

#include <QColor>
#include <QFont>

inline QColor QColorOf(Rgb colour) {
    return QColor(colour.r, colour.g, colour.b);
}

// base at a size of the station's type scale.
inline QFont FontOf(QFont base, station_look::Type type) {
    base.setPointSize(type.points);
    base.setBold(type.bBold);
    return base;
}
