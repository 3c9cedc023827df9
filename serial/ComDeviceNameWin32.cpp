/*
 * Builds a COM port's device name in the caller's fixed buffer: the digits are gathered last
 * first, their count is checked against the room, and only then is the name written.
 */
#include "serial/ComDeviceNameWin32.h"

namespace {

constexpr char16_t kPrefix[] = u"\\\\.\\COM";
constexpr std::size_t kPrefixLength = sizeof(kPrefix) / sizeof(char16_t) - 1;

} // namespace

bool FormatComDeviceName(std::int32_t portNumber, char16_t (&name)[kComDeviceNameUnits]) {
    char16_t digits[12];
    std::size_t nDigits = 0;
    // Widened so that the lowest 32-bit number has a positive counterpart.
    std::int64_t value = portNumber < 0 ? -static_cast<std::int64_t>(portNumber) : portNumber;
    do {
        digits[nDigits++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (portNumber < 0)
        digits[nDigits++] = u'-';

    // The prefix takes 7 units, so 99999 needs 7 + 5 + 1 = 13 and just fits, while 100000 needs 14
    // and is refused.
    if (kPrefixLength + nDigits + 1 > kComDeviceNameUnits) {
        name[0] = u'\0';
        return false;
    }
    std::size_t nLength = 0;
    for (std::size_t i = 0; i < kPrefixLength; ++i)
        name[nLength++] = kPrefix[i];
    while (nDigits != 0)
        name[nLength++] = digits[--nDigits];
    name[nLength] = u'\0';
    return true;
}
