#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// An image as Browse judges it, with what the station's set-up row shows of it.
struct ImageVerdict {
    enum class Kind { NotFound, Invalid, Verified };
    Kind kind = Kind::NotFound;
    QString text;               // "File NOT found!", "Invalid File!", "File verified!"
    std::optional<int> version; // YYMMDD, when the header carries a date
    std::int64_t payloadBytes = 0;
    QString payloadSha256; // 64 lower-case hex digits
};

// Opens the image as the dialog's Browse does, judges its header by the same rules and hashes
// the payload as the transfer reads it.
ImageVerdict JudgeImage(const QString& path);

// "Version 240630 · 96.0 KiB · SHA-256 3f2a9c0d1e4b": the set-up row's line for a verified image.
QString DescribeImage(const ImageVerdict& verdict);
