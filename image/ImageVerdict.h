#pragma once

#include "common/Sha256.h"
#include "image/FirmwareImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What Browse tells of an image file, and what every other judge of an image (the command
// line, the station, the station window) tells the same way.
enum class ImageVerdict { NotFound, Invalid, Verified };

// The status text of a verdict, without a line ending: "File NOT found!", "Invalid File!",
// "File verified!".
std::string_view ImageVerdictText(ImageVerdict verdict);

// Whether JudgeImage reads the whole payload for its SHA-256 and CRC-32. The dialog's Browse shows
// no digest and must not wait for a large file to be read.
enum class PayloadHash { Skip, Compute };

// An image as judged. version, payloadBytes and payloadDigest mean something only when the
// verdict is Verified; payloadDigest and payloadCrc32 only when they were computed.
struct JudgedImage {
    ImageVerdict verdict = ImageVerdict::NotFound;
    std::optional<int> version; // YYMMDD, when the header carries a date
    std::uint64_t payloadBytes = 0;
    std::optional<CSha256::Digest> payloadDigest;
    std::optional<std::uint32_t> payloadCrc32; // as zlib and U-Boot's crc32 compute it

    bool Verified() const { return verdict == ImageVerdict::Verified; }
    // 64 lower-case hex digits; empty when the digest was not computed.
    std::string PayloadSha256() const;
};

// Opens image on path and judges it in the order Browse does: a file that does not open is
// NotFound and leaves the image closed; a header that fails the rules is Invalid and closes the
// image again; a Verified image stays open. With PayloadHash::Compute the payload is read
// through once as the transfer reads it, and a payload that reads shorter than the file's size
// promised (the file shrank meanwhile) is Invalid too.
JudgedImage JudgeImage(CFirmwareImage& image, std::u16string_view path, PayloadHash hash);

// The same for a file that nobody keeps open afterwards.
JudgedImage JudgeImage(std::u16string_view path, PayloadHash hash = PayloadHash::Compute);
