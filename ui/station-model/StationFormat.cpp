/*
 * Turns byte counts and durations into short texts, picking the unit or the hours field by size.
 */
#include "ui/station-model/StationFormat.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

// value with the given digits after the point, always with '.'.
std::string FixedPoint(double value, int digits) {
    // to_chars ignores the locale. The buffer has room to spare: the largest 64-bit byte count in
    // MiB, "17592186044416.00", takes 17 characters.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, digits);
    return std::string(buffer.data(), result.ptr);
}

std::string TwoDigits(long long value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2)
        digits.insert(digits.begin(), '0');
    return digits;
}

} // namespace

std::string FormatBytes(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    if (bytes < kKiB)
        return std::to_string(bytes) + " bytes";
    if (bytes < kMiB)
        return FixedPoint(static_cast<double>(bytes) / kKiB, 1) + " KiB";
    // 1,572,864 bytes divided by 1,048,576 gives "1.50 MiB".
    return FixedPoint(static_cast<double>(bytes) / kMiB, 2) + " MiB";
}

std::string FormatDuration(std::chrono::seconds duration) {
    const long long total = std::max<long long>(0, duration.count());
    const long long hours = total / 3600;
    // The remainder drops whole hours: 3723 seconds are 62 minutes, which leaves 2 beside the 1
    // hour, so the text is "1:02:03".
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    if (hours > 0)
        return std::to_string(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
    return std::to_string(minutes) + ":" + TwoDigits(seconds);
}
