#pragma once

#include <cstdint>
#include <vector>

// Bytes that stand in for the payload's own at an offset, in one unit's copy as the transfer
// reads it (a serial number written into the image): the image file itself is never written.
struct PayloadPatch {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;

    // Overwrites the part of the patch that falls into chunk, count bytes that start at
    // chunkOffset in the payload.
    void ApplyTo(std::uint64_t chunkOffset, std::uint8_t* chunk, std::uint32_t count) const;
};
