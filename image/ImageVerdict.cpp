/*
 * Judges a firmware image file by its header and, on request, by one pass over its payload that
 * feeds SHA-256 and CRC-32 together. The result starts as NotFound, and each later step replaces
 * the verdict only once it has decided, so an early return already carries the right one. The
 * overload without an image argument runs the same steps on a local image.
 */
#include "image/ImageVerdict.h"

#include "common/Crc32.h"

#include <array>
#include <cstddef>

namespace {

// Indexed by ImageVerdict.
constexpr std::array<std::string_view, 3> kVerdictTexts{"File NOT found!", "Invalid File!",
                                                        "File verified!"};

// Reads the payload from its first byte to the end, as the transfer would, into both checks in
// one pass. Gives how many bytes it read.
std::uint64_t HashPayload(CFirmwareImage& image, CSha256& hash, CCrc32& crc) {
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::uint64_t nRead = 0;
    image.RewindToPayload();
    for (;;) {
        const std::uint32_t count =
            image.ReadPayload(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        hash.Update(chunk.data(), count);
        crc.Update(chunk.data(), count);
        nRead += count;
        // Only a short read ends the loop, so a payload of exactly 65536 bytes takes a second
        // read, which gives 0.
        if (count < chunk.size())
            return nRead;
    }
}

} // namespace

std::string_view ImageVerdictText(ImageVerdict verdict) {
    // The enum's order must match the table: Verified is 2 and picks the third text. The index is
    // not checked.
    return kVerdictTexts[static_cast<std::size_t>(verdict)];
}

std::string JudgedImage::PayloadSha256() const {
    return payloadDigest ? CSha256::ToHex(*payloadDigest) : std::string();
}

JudgedImage JudgeImage(CFirmwareImage& image, std::u16string_view path, PayloadHash hash) {
    JudgedImage judged;
    if (!image.Open(path))
        return judged;
    image.ReadHeader();
    if (!image.CheckHeader()) {
        image.Close();
        judged.verdict = ImageVerdict::Invalid;
        return judged;
    }
    if (image.Header().hasVersion != 0)
        judged.version = image.VersionNumber();
    judged.payloadBytes = static_cast<std::uint64_t>(image.PayloadSize());
    if (hash == PayloadHash::Compute) {
        CSha256 sha256;
        CCrc32 crc32;
        // Compared before either result is stored, so an image that fails here leaves both
        // optionals empty, though payloadBytes is already set.
        if (HashPayload(image, sha256, crc32) != judged.payloadBytes) {
            image.Close();
            judged.verdict = ImageVerdict::Invalid;
            return judged;
        }
        judged.payloadDigest = sha256.Finish();
        judged.payloadCrc32 = crc32.Value();
    }
    judged.verdict = ImageVerdict::Verified;
    return judged;
}

JudgedImage JudgeImage(std::u16string_view path, PayloadHash hash) {
    CFirmwareImage image;
    return JudgeImage(image, path, hash);
}
