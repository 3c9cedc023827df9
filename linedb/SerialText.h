#pragma once

#include "linedb/LineDatabase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A serial number as text: what a pool hands out and a console command or a payload carries.
// Printable ASCII without spaces, so that it passes through a shell-like console as one word.
inline constexpr std::size_t kSerialMostBytes = 64;
bool CheckSerialText(std::string_view value, std::string& problem);

// How a counted pool writes its numbers: one "{}" placeholder with an optional number layout as in
// Python and fmt ("{:06}", "{:08X}", "{:x}"), "{{" and "}}" for the braces themselves.
struct SerialFormat {
    std::string prefix;
    std::string suffix;
    unsigned width = 0; // zero-padded to this many digits
    unsigned base = 10;
    bool bUpperCase = false;
};
bool ParseSerialFormat(std::string_view text, SerialFormat& format, std::string& problem);
std::string FormatSerial(const SerialFormat& format, std::uint64_t number);

// The most numbers one pool counts, so that a slip of a digit does not fill the disk.
inline constexpr std::uint64_t kPoolMostNumbers = 10'000'000;

// Checks a counted pool at once: its name, its format, and that every number it writes is a
// serial number (the longest is the last).
bool CheckPoolRange(const PoolRange& range, SerialFormat& format, std::string& problem);

// A pool's name: 1 to 64 printable ASCII characters without spaces, like its numbers.
bool CheckPoolName(std::string_view name, std::string& problem);

// A station's name: the same rule, as it is written beside each number it takes.
bool CheckStationName(std::string_view name, std::string& problem);

// A list of numbers, one a line (a Windows line end is taken too; empty lines are skipped). A
// number that is not a serial number, or one that comes twice, is refused with its line.
bool ParseSerialList(std::string_view text, std::vector<ListedSerial>& serials,
                     std::string& problem);
