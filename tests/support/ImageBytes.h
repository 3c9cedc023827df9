#pragma once

#include "tests/support/Bytes.h"

// A firmware image: the 16-byte header (signature, hasVersion, year, month, day, then zeros)
// followed by payloadSize bytes of a repeatable pattern that differs from block to block and holds
// every byte value, 0x1A included.
inline Bytes MakeImageBytes(std::uint32_t payloadSize, std::uint8_t hasVersion = 1,
                            std::uint8_t year = 24, std::uint8_t month = 6, std::uint8_t day = 30,
                            std::uint8_t signature = 0xD0) {
    Bytes bytes = {signature, hasVersion, year, month, day};
    bytes.resize(16, 0);
    const Bytes payload = Pattern(payloadSize, 0x12345678u ^ payloadSize);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The payload part of MakeImageBytes.
inline Bytes PayloadOf(const Bytes& imageBytes) {
    return {imageBytes.begin() + 16, imageBytes.end()};
}
