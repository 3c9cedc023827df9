#pragma once

#include "tests/support/Bytes.h"

#include <algorithm>
#include <iterator>

// A firmware image: the 16-byte header (signature, hasVersion, year, month, day, then zeros)
// followed by payloadSize bytes of a repeatable pattern that differs from block to block and holds
// every byte value, 0x1A included.
inline Bytes MakeImageBytes(std::uint32_t payloadSize, std::uint8_t hasVersion = 1,
                            std::uint8_t year = 24, std::uint8_t month = 6, std::uint8_t day = 30,
                            std::uint8_t signature = 0xD0) {
    // Sized once and filled in place: GCC 12's optimiser warns, wrongly, when a short vector
    // made from a list grows by insert.
    Bytes bytes(16 + std::size_t{payloadSize}, 0);
    const std::uint8_t header[] = {signature, hasVersion, year, month, day};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    const Bytes payload = Pattern(payloadSize, 0x12345678u ^ payloadSize);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 16);
    return bytes;
}

// The payload part of MakeImageBytes.
inline Bytes PayloadOf(const Bytes& imageBytes) {
    return {imageBytes.begin() + 16, imageBytes.end()};
}
