/*
 * Reduces a judged image to the facts a run keeps, and joins these with a unit's number and port
 * label into the values its profile variables take.
 */
#include "station/StationRun.h"

#include "profile/UnitSteps.h"

PayloadFacts StationImage::UnitFacts(std::uint64_t unit, const std::string& port) const {
    PayloadFacts facts;
    facts.payloadSize = payloadBytes;
    facts.payloadCrc32 = payloadCrc32;
    facts.payloadSha256 = payloadSha256;
    facts.imageVersion = ImageVersionDigits(version);
    facts.unit = std::to_string(unit);
    facts.port = port;
    return facts;
}

StationImage StationImageOf(const JudgedImage& judged) {
    StationImage image;
    image.payloadBytes = judged.payloadBytes;
    image.version = judged.version;
    image.payloadSha256 = judged.PayloadSha256();
    // An image judged without a payload CRC gets 0 here.
    image.payloadCrc32 = judged.payloadCrc32.value_or(0);
    return image;
}
