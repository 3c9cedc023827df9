/*
 * Deals with the place in a payload that takes a unit's serial number: its format's name, whether
 * it lies inside the payload, and the bytes to put there. EncodeSerialField looks neither at the
 * offset nor at the payload, so its bytes may be written only where SerialFieldOutside finds
 * nothing wrong.
 */
#include "profile/SerialField.h"

#include <charconv>
#include <limits>

const char* SerialFieldFormatName(SerialFieldFormat format) {
    switch (format) {
    case SerialFieldFormat::U32Le:
        return "u32le";
    case SerialFieldFormat::U32Be:
        return "u32be";
    case SerialFieldFormat::Ascii:
        break;
    }
    return "ascii";
}

std::optional<SerialFieldFormat> SerialFieldFormatNamed(std::string_view name) {
    // Compares with the names SerialFieldFormatName gives, so the two directions cannot disagree;
    // a new format must be added to this list as well.
    for (const SerialFieldFormat format :
         {SerialFieldFormat::Ascii, SerialFieldFormat::U32Le, SerialFieldFormat::U32Be}) {
        if (name == SerialFieldFormatName(format))
            return format;
    }
    return std::nullopt;
}

std::optional<std::string> SerialFieldOutside(const SerialField& field,
                                              std::uint64_t payloadBytes) {
    // Offset plus size could wrap past 64 bits, so the size is held against what is left after the
    // offset; the first test keeps that difference above zero. In 100 bytes, size 4 fits at offset
    // 96 but not at 97.
    if (field.offset < payloadBytes && field.size <= payloadBytes - field.offset)
        return std::nullopt;
    return "[serial] at offset " + std::to_string(field.offset) + " with size " +
           std::to_string(field.size) + " does not lie inside the payload of " +
           std::to_string(payloadBytes) + " bytes";
}

bool EncodeSerialField(const SerialField& field, std::string_view serial,
                       std::vector<std::uint8_t>& bytes, std::string& problem) {
    if (field.format == SerialFieldFormat::Ascii) {
        if (serial.size() > field.size) {
            problem = "serial number " + std::string(serial) + " is " +
                      std::to_string(serial.size()) +
                      " bytes, longer than the profile's [serial] of " + std::to_string(field.size);
            return false;
        }
        // The zeros are the padding: "A12" in a field of 5 gives 41 31 32 00 00. A number that
        // fills the field has no NUL after it.
        bytes.assign(field.size, 0);
        std::copy(serial.begin(), serial.end(), bytes.begin());
        return true;
    }
    std::uint32_t number = 0;
    const char* end = serial.data() + serial.size();
    const auto [ptr, ec] = std::from_chars(serial.data(), end, number);
    // from_chars stops at the first character that is no digit, so "12a" is caught by ptr != end.
    // Signs and spaces are refused too, while leading zeros pass: "007" is 7.
    if (serial.empty() || ec != std::errc() || ptr != end) {
        problem = "serial number " + std::string(serial) + " is no plain decimal number below " +
                  std::to_string(std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) +
                  " for the profile's [serial] format " + SerialFieldFormatName(field.format);
        return false;
    }
    bytes.assign(4, 0);
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first. 258, or 0x0102, becomes 02 01 00 00 as u32le and 00 00 01
        // 02 as u32be.
        const auto byte = static_cast<std::uint8_t>(number >> (8 * i));
        bytes[field.format == SerialFieldFormat::U32Le ? i : 3 - i] = byte;
    }
    return true;
}
