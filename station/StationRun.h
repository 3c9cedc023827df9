#pragma once

#include "image/ImageVerdict.h"
#include "profile/Variables.h"
#include "station/StationConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class CSettleJournal;
class IStationObserver;

// What the judged image is, for the front ends' headings and the records.
struct StationImage {
    std::uint64_t payloadBytes = 0;
    std::string payloadSha256;
    std::uint32_t payloadCrc32 = 0; // as zlib and U-Boot's crc32 compute it, for the profiles
    std::optional<int> version;

    // The built-in variables of a unit of this image on the port labelled port.
    PayloadFacts UnitFacts(std::uint64_t unit, const std::string& port) const;
};

// What an image judged with its payload hashed is, as the station and the one-port run keep it.
StationImage StationImageOf(const JudgedImage& judged);

// One run of the station as every port's worker reads it: made before the first worker starts
// and never changed while any runs, so the workers read it without a lock.
struct StationRun {
    StationConfig config;
    StationImage image;
    std::array<std::uint8_t, 32> payloadDigest{}; // the payload's SHA-256, as each unit checks it
    IStationObserver* pObserver = nullptr;        // where every worker tells what its port does
    // With the line's database: where each unit's outcome waits until its settle lands.
    CSettleJournal* pJournal = nullptr;
};
