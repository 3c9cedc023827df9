#pragma once

#include <cstddef>
#include <cstdint>

// The name Windows opens COM port n by: "\\.\COM<n>", n in signed decimal as "%i" gives it. The
// device namespace makes COM10 and above open like COM1 to COM9.
inline constexpr std::size_t kComDeviceNameUnits = 13; // the longest name and its NUL

// Forms the name into name, NUL-terminated. Gives false, with an empty name, when the number does
// not fit (above 99999 or below -9999): a cut-off name would name another port.
bool FormatComDeviceName(std::int32_t portNumber, char16_t (&name)[kComDeviceNameUnits]);
