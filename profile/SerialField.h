#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a unit's serial number is written into its copy of the payload.
enum class SerialFieldFormat {
    Ascii, // the number's text, padded with NUL bytes to the field's size
    U32Le, // a plain decimal number as 4 bytes, least significant first
    U32Be, // the same, most significant first
};

// A profile's [serial] table: where in the payload each unit's number goes.
struct SerialField {
    std::uint64_t offset = 0; // from the payload's first byte
    std::uint32_t size = 0;   // bytes; 4 for the u32 formats
    SerialFieldFormat format = SerialFieldFormat::Ascii;
    int line = 0; // where the table starts in its file; 0 unknown

    bool operator==(const SerialField&) const = default;
};

// The format as the profile writes it: "ascii", "u32le", "u32be"; and back (none when unknown).
const char* SerialFieldFormatName(SerialFieldFormat format);
std::optional<SerialFieldFormat> SerialFieldFormatNamed(std::string_view name);

// Why the field does not lie inside a payload of payloadBytes, or nothing when it does.
std::optional<std::string> SerialFieldOutside(const SerialField& field, std::uint64_t payloadBytes);

// The field's bytes for one number. False, with problem, when an ascii number is longer than the
// field, or a u32 number is not plain decimal or does not fit 32 bits.
bool EncodeSerialField(const SerialField& field, std::string_view serial,
                       std::vector<std::uint8_t>& bytes, std::string& problem);
