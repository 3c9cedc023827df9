/*
 * Checks and writes serial numbers as text. One word check serves serial numbers, pool names and
 * station names alike, while a format such as "SN{:06}" is parsed into a prefix, a number layout
 * and a suffix, from which FormatSerial builds the written number. CheckPoolRange joins the two
 * and hands back the parsed format of a range that passes. ParseSerialList applies the word check
 * line by line and refuses repeats. A check that fails returns false with its reason in problem,
 * and nothing here keeps state between calls.
 */
#include "linedb/SerialText.h"

#include <cctype>
#include <cstdio>
#include <unordered_map>

namespace {

// Holds for a signed and an unsigned char alike: a byte from 0x80 up is negative and fails the
// first test, or is large and fails the second.
bool IsGraphic(char c) {
    return c > ' ' && c < 0x7f;
}

// A value as a message can show it: a byte that is not printable ASCII as \xNN, so that a NUL
// does not end the message and a control byte does not move the terminal's cursor.
std::string Shown(std::string_view value) {
    std::string shown;
    for (const char c : value) {
        if (c >= ' ' && c < 0x7f) {
            shown += c;
            continue;
        }
        // Room for a backslash, an x, two hex digits and the closing NUL. The cast below keeps a
        // negative char from being widened with its sign, so 0xE9 prints as E9 and not as
        // FFFFFFE9.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        shown += escaped;
    }
    return shown;
}

bool CheckWord(std::string_view what, std::string_view value, std::string& problem) {
    if (value.empty()) {
        problem = std::string(what) + " is empty";
        return false;
    }
    // Tested before the characters, so that the message below quotes at most kSerialMostBytes of
    // the value.
    if (value.size() > kSerialMostBytes) {
        problem =
            std::string(what) + " is longer than " + std::to_string(kSerialMostBytes) + " bytes";
        return false;
    }
    for (char c : value) {
        if (!IsGraphic(c)) {
            problem = std::string(what) + " \"" + Shown(value) +
                      "\" holds a space or a character that is not printable ASCII";
            return false;
        }
    }
    return true;
}

// The layout between "{:" and "}": [0][width][d|x|X].
bool ParseLayout(std::string_view layout, SerialFormat& format, std::string& problem) {
    const std::string whole = "{:" + std::string(layout) + "}";
    std::size_t at = 0;
    // Only the first 0 is the padding flag and later ones are digits of the width, so {:06} and
    // {:006} both give 6. A lone {:0} leaves width 0, which pads nothing.
    const bool bZero = at < layout.size() && layout[at] == '0';
    if (bZero)
        ++at;
    unsigned width = 0;
    while (at < layout.size() && layout[at] >= '0' && layout[at] <= '9') {
        width = width * 10 + static_cast<unsigned>(layout[at] - '0');
        // Tested after each digit, so width gets no higher than 649 (64 * 10 + 9) and a long run
        // of digits cannot overflow it.
        if (width > kSerialMostBytes) {
            problem = "the width in " + whole + " is more than " + std::to_string(kSerialMostBytes);
            return false;
        }
        ++at;
    }
    // A type letter counts only as the last character: "06Xz" stops at the X and is refused below
    // as an unknown layout.
    if (at + 1 == layout.size() && std::isalpha(static_cast<unsigned char>(layout[at]))) {
        const char type = layout[at++];
        if (type == 'x' || type == 'X') {
            format.base = 16;
            format.bUpperCase = type == 'X';
        } else if (type != 'd') {
            problem = whole + ": only d, x and X are known as the number's type";
            return false;
        }
    }
    if (at != layout.size()) {
        problem =
            whole + " is not a number layout this program knows: write {}, {:06}, {:08X} or {:x}";
        return false;
    }
    if (width > 0 && !bZero) {
        // The type kept: "{:5X}" becomes "{:05X}", not a decimal "{:05}".
        problem = whole + " pads with spaces, which a serial number cannot hold: write {:0" +
                  std::string(layout) + "}";
        return false;
    }
    format.width = width;
    return true;
}

} // namespace

bool CheckSerialText(std::string_view value, std::string& problem) {
    return CheckWord("the serial number", value, problem);
}

bool CheckPoolName(std::string_view name, std::string& problem) {
    return CheckWord("the pool's name", name, problem);
}

bool CheckStationName(std::string_view name, std::string& problem) {
    return CheckWord("the station's name", name, problem);
}

// One pass over the text, with literal pointing to where plain characters go: the prefix until the
// placeholder, the suffix after it. "A{{{:04}-B" gives prefix "A{", width 4 and suffix "-B". On
// failure format holds what was read so far.
bool ParseSerialFormat(std::string_view text, SerialFormat& format, std::string& problem) {
    format = SerialFormat{};
    bool bPlaceholder = false;
    std::string* literal = &format.prefix;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Doubled braces have to be recognised before the single-brace tests below, or "{{" would
        // be taken for a placeholder.
        if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
            *literal += c;
            ++at;
            continue;
        }
        if (c == '}') {
            problem = "the format \"" + std::string(text) + "\" has a '}' without its '{' (a '}' " +
                      "of its own is written '}}')";
            return false;
        }
        if (c != '{') {
            if (!IsGraphic(c)) {
                problem = "the format \"" + std::string(text) +
                          "\" holds a space or a character that is not printable ASCII";
                return false;
            }
            *literal += c;
            continue;
        }
        const std::size_t close = text.find('}', at);
        if (close == std::string_view::npos) {
            problem = "the format \"" + std::string(text) + "\" has a '{' without its '}'";
            return false;
        }
        if (bPlaceholder) {
            problem = "the format \"" + std::string(text) + "\" has more than one {}";
            return false;
        }
        const std::string_view inside = text.substr(at + 1, close - at - 1);
        if (!inside.empty()) {
            if (inside[0] != ':') {
                problem = "the format \"" + std::string(text) + "\": {" + std::string(inside) +
                          "} names an argument; a serial number's format has only {}";
                return false;
            }
            if (!ParseLayout(inside.substr(1), format, problem))
                return false;
        }
        bPlaceholder = true;
        literal = &format.suffix;
        at = close;
    }
    if (!bPlaceholder) {
        problem = "the format \"" + std::string(text) + "\" has no {} for the number";
        return false;
    }
    return true;
}

// Digits come out lowest first and are inserted at the front; the do-while writes 0 as "0". 255 in
// base 16 with upper case and width 4 becomes "FF", then "00FF". The width is a minimum, so a
// longer number is not cut.
std::string FormatSerial(const SerialFormat& format, std::uint64_t number) {
    const char* digits = format.bUpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string written;
    do {
        written.insert(written.begin(), digits[number % format.base]);
        number /= format.base;
    } while (number != 0);
    if (written.size() < format.width)
        written.insert(0, format.width - written.size(), '0');
    return format.prefix + written + format.suffix;
}

bool CheckPoolRange(const PoolRange& range, SerialFormat& format, std::string& problem) {
    if (!CheckPoolName(range.name, problem) || !ParseSerialFormat(range.format, format, problem))
        return false;
    if (range.first > range.last) {
        problem = "the first number (" + std::to_string(range.first) +
                  ") is greater than the last (" + std::to_string(range.last) + ")";
        return false;
    }
    // The difference is one less than the count: 1 to 10,000,000 passes, 0 to 10,000,000 does not.
    // Comparing it without adding 1 avoids an overflow for the full 64-bit range, and the test
    // above keeps the subtraction from wrapping.
    if (range.last - range.first >= kPoolMostNumbers) {
        problem = "a pool holds at most " + std::to_string(kPoolMostNumbers) + " numbers";
        return false;
    }
    // The database keeps the counter as a signed 64-bit number.
    if (range.last > static_cast<std::uint64_t>(INT64_MAX)) {
        problem = "the last number is greater than " + std::to_string(INT64_MAX);
        return false;
    }
    // ParseSerialFormat limits the width but not the literal text, so the whole written number is
    // measured here.
    const std::string longest = FormatSerial(format, range.last);
    if (longest.size() > kSerialMostBytes) {
        problem = "the format writes " + std::to_string(range.last) + " as " +
                  std::to_string(longest.size()) + " bytes, more than " +
                  std::to_string(kSerialMostBytes);
        return false;
    }
    return true;
}

bool ParseSerialList(std::string_view text, std::vector<ListedSerial>& serials,
                     std::string& problem) {
    serials.clear();
    // The keys are views into the caller's characters, which outlive the map; the loop only moves
    // text along them.
    std::unordered_map<std::string_view, std::size_t> seen; // value -> its first line
    std::size_t line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view value = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!value.empty() && value.back() == '\r')
            value.remove_suffix(1);
        // The line was counted already, so the numbers in messages match the list as an editor
        // shows it.
        if (value.empty())
            continue;
        std::string why;
        if (!CheckSerialText(value, why)) {
            problem = "line " + std::to_string(line) + ": " + why;
            return false;
        }
        const auto [earlier, bNew] = seen.emplace(value, line);
        if (!bNew) {
            problem = "line " + std::to_string(line) + ": " + std::string(value) +
                      " is already on line " + std::to_string(earlier->second);
            return false;
        }
        serials.push_back({line, std::string(value)});
    }
    if (serials.empty()) {
        problem = "the list holds no number";
        return false;
    }
    return true;
}
