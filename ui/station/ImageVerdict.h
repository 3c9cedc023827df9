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

// The set-up row's line: the verdict, and for a verified image its version, size and the first
// 12 hex digits of its payload's SHA-256:
// "File verified!  Version 240630 · 98304 bytes (96.0 KiB) · SHA-256 3f2a9c0d1e4b".
QString DescribeImage(const ImageVerdict& verdict);
