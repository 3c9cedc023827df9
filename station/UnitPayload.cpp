/*
 * Computes the SHA-256 and CRC-32 of one unit's payload in chunks, patching each chunk at its
 * payload offset before hashing it.
 */
#include "station/UnitPayload.h"

#include "common/Crc32.h"
#include "common/Sha256.h"

#include <vector>

bool DigestUnitPayload(CFirmwareImage& image, std::uint64_t payloadBytes, UnitPayload& payload) {
    constexpr std::uint32_t kChunk = 64 * 1024;
    std::vector<std::uint8_t> chunk(kChunk);
    CSha256 sha256;
    CCrc32 crc32;
    std::uint64_t nRead = 0;
    image.RewindToPayload();
    for (;;) {
        const std::uint32_t count = image.ReadPayload(chunk.data(), kChunk);
        payload.patch.ApplyTo(nRead, chunk.data(), count);
        sha256.Update(chunk.data(), count);
        crc32.Update(chunk.data(), count);
        nRead += count;
        // A short read marks the end; a payload of exactly 65536 bytes takes a second read of 0
        // bytes.
        if (count < kChunk)
            break;
    }
    payload.sha256 = CSha256::ToHex(sha256.Finish());
    payload.crc32 = crc32.Value();
    return nRead == payloadBytes;
}
