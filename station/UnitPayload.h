#pragma once

#include "image/FirmwareImage.h"
#include "transfer/PayloadPatch.h"

#include <cstdint>
#include <string>

// One unit's own payload when its serial number is written into it: the patch the transfer
// applies as it reads, and the payload's SHA-256 and CRC-32 with the patch in, for the profile's
// variables and the unit's record.
struct UnitPayload {
    PayloadPatch patch;
    std::string sha256; // 64 lower-case hex digits
    std::uint32_t crc32 = 0;
};

// Reads the open image's payload from its first byte with payload.patch written in, and fills in
// its digests. False when the payload does not read as payloadBytes bytes (the file changed).
bool DigestUnitPayload(CFirmwareImage& image, std::uint64_t payloadBytes, UnitPayload& payload);
