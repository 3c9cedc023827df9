/*
 * Lays a patch over a payload that is read in chunks.
 */
#include "transfer/PayloadPatch.h"

#include <algorithm>

void PayloadPatch::ApplyTo(std::uint64_t chunkOffset, std::uint8_t* chunk,
                           std::uint32_t count) const {
    // A 4-byte patch at 1022 puts two bytes into chunk 0..1023 and two into the next.
    const std::uint64_t start = std::max(offset, chunkOffset);
    const std::uint64_t end = std::min(offset + bytes.size(), chunkOffset + count);
    for (std::uint64_t at = start; at < end; ++at)
        chunk[at - chunkOffset] = bytes[at - offset];
}
