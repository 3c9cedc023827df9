/*
 * Checks CCrc32 against known results and checks that Reset drops earlier input. The vector test
 * goes through Crc32Hex, which builds a new CCrc32 for each message and piece size, so no state
 * passes from one case to the next.
 */
#include "common/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string Crc32Hex(const std::string& message, std::size_t pieceSize) {
    CCrc32 crc;
    // An empty message skips the loop, so its expected "00000000" is the value of a CCrc32 that
    // was never updated. pieceSize must be above 0, or the loop would not advance.
    for (std::size_t at = 0; at < message.size(); at += pieceSize) {
        // The last piece may be short: 9 bytes in pieces of 7 go in as 7 and then 2.
        const std::size_t n = std::min(pieceSize, message.size() - at);
        crc.Update(reinterpret_cast<const std::uint8_t*>(message.data() + at), n);
    }
    return CCrc32::ToHex(crc.Value());
}

// The values zlib's crc32() gives (and U-Boot's crc32 command prints).
TEST(Crc32, KnownVectorsWhateverThePieces) {
    struct Vector {
        std::string message;
        const char* crc;
    };
    const Vector vectors[] = {
        {"", "00000000"},
        {"a", "e8b7be43"},
        {"123456789", "cbf43926"},
        {"The quick brown fox jumps over the lazy dog", "414fa339"},
        {std::string(1024, '\0'), "efb5af2e"},
        {std::string(1500, '\xff'), "971e01f8"},
    };
    for (const Vector& v : vectors) {
        // 4096 is longer than every message here, so that round makes at most one Update call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::to_string(v.message.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            EXPECT_EQ(Crc32Hex(v.message, piece), v.crc);
        }
    }
}

TEST(Crc32, ResetStartsAnewAndHexKeepsLeadingZeros) {
    CCrc32 crc;
    const std::string first = "something else first";
    crc.Update(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
    crc.Reset();
    const std::string digits = "123456789";
    crc.Update(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size());
    EXPECT_EQ(crc.Value(), 0xCBF43926u);
    EXPECT_EQ(CCrc32::ToHex(0x00ABCDEFu), "00abcdef");
}

} // namespace
