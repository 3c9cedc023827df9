#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the operator named with --port: a COM number as in the window's port list, or a device.
struct PortArgument {
    std::int32_t portNumber = 0; // 1..16 for "1".."16" and "COM1".."COM16"; 0 for a path
    std::string devicePath;      // set when the text names a device by path
};

// Accepts 1..16, COM1..COM16 (any case) and paths containing '/'. Anything else is refused.
bool ParsePortArgument(std::string_view text, PortArgument& out);
