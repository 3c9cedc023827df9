/*
 * Turns the text of --port into a device path or a COM number, clearing the result first so that a
 * refusal leaves it blank.
 */
#include "cli/PortArgument.h"

bool ParsePortArgument(std::string_view text, PortArgument& out) {
    out = PortArgument{};
    if (text.find('/') != std::string_view::npos) {
        out.devicePath = std::string(text);
        return true;
    }
    if (text.size() > 3 && (text[0] | 0x20) == 'c' && (text[1] | 0x20) == 'o' &&
        (text[2] | 0x20) == 'm')
        text.remove_prefix(3);
    // A leading zero is refused, so "COM0" and "01" end here; "COM" alone keeps its three letters
    // and is too long.
    if (text.empty() || text.size() > 2 || text[0] == '0')
        return false;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 16)
        return false;
    out.portNumber = number;
    return true;
}
