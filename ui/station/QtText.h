#pragma once

#include "ui/station-model/StationWindowText.h"

#include <QString>
#include <QStringList>

#include <span>
#include <string_view>

// The model speaks UTF-8; Qt speaks QString.
inline QString QStringOf(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A file chooser's filters as QFileDialog takes them: "Device profiles (*.toml);;All files (*)".
inline QString QtFileFilter(std::span<const station_text::FileFilter> filters) {
    QStringList parts;
    for (const station_text::FileFilter& filter : filters)
        parts.append(QStringOf(filter.name) + QStringLiteral(" (") + QStringOf(filter.pattern) +
                     QLatin1Char(')'));
    return parts.join(QStringLiteral(";;"));
}
