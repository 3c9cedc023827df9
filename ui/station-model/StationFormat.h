#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// How the station's windows write sizes and durations. The texts do not follow the user's
// locale: a tile reads "1.50 MiB" on every machine of a line.

// "512 bytes", "12.0 KiB", "1.50 MiB".
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "12:03", "1:02:03"; a negative duration is "0:00".
std::string FormatDuration(std::chrono::seconds duration);

// A passed unit whose profile proved the image on the device says so after its result:
// "Passed · verified" on its tile, "passed · verified" in the event list.
inline constexpr std::string_view kVerifiedSuffix = " \u00b7 verified";
