/*
 * Holds the block builders and the CRC behind them to exact bytes. A slow bit-by-bit CRC serves as
 * the independent reference: the table-driven routine is compared with it first, and the header
 * and short-chunk tests then use it to work out the check bytes they expect. Literal CRCs in some
 * cases pin the result without relying on that reference. Buffers for header and end blocks start
 * out filled with a non-zero pattern, so a byte the builder forgets to write shows up as a
 * mismatch.
 */
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace ymodem;

namespace {

// CRC-16/XMODEM computed bit by bit, straight from its polynomial 0x1021; the table-driven one
// must agree with it.
std::uint16_t BitwiseCrc16(const std::uint8_t* data, int length) {
    unsigned crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        // The 0x8000 test looks at bit 15 alone, so bits shifted above it do no harm within a byte
        // and clearing them once per byte is enough.
        crc &= 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits. The register starts
// at zero with no final inversion, so no input, a negative length and a run of zeros all give 0.
TEST(Crc16, KnownValues) {
    const auto* check = reinterpret_cast<const std::uint8_t*>("123456789");
    EXPECT_EQ(ComputeCrc16(check, 9), 0x31C3);
    EXPECT_EQ(ComputeCrc16(check, 0), 0x0000);
    EXPECT_EQ(ComputeCrc16(check, -5), 0x0000);
    const std::array<std::uint8_t, 128> zeros{};
    EXPECT_EQ(ComputeCrc16(zeros.data(), 128), 0x0000);
}

TEST(Crc16, TableAgreesWithTheBitLoop) {
    std::array<std::uint8_t, 1024> data{};
    // The odd multiplier makes any 256 consecutive bytes take all 256 values, so the longer
    // lengths feed in varied data.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (int length : {1, 2, 3, 127, 128, 1023, 1024})
        EXPECT_EQ(ComputeCrc16(data.data(), length), BitwiseCrc16(data.data(), length)) << length;
}

struct HeaderCase {
    std::int32_t size;
    std::vector<std::uint8_t> digits;
    int crcHigh, crcLow; // -1: checked against the bit loop only
    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.size; }
};

class HeaderBlock : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderBlock, CarriesNameAndDecimalSize) {
    const HeaderCase& c = GetParam();
    std::array<std::uint8_t, kHeaderBlockSize> block;
    block.fill(0xEE); // whatever was there before must be overwritten
    BuildHeaderBlock(c.size, block.data());

    // Marker, block number 0 and its complement, then the name "0" with its terminating zero. The
    // size digits therefore start at offset 5: for 1500 they fill offsets 5 to 8, and zeros run on
    // to offset 130.
    std::vector<std::uint8_t> expected = Bytes({0x01, 0x00, 0xFF, 0x30, 0x00});
    expected.insert(expected.end(), c.digits.begin(), c.digits.end());
    expected.resize(131, 0x00);
    // The CRC covers the 128 bytes after the three-byte prefix and goes out high byte first, which
    // brings the block to 133 bytes.
    const std::uint16_t crc = BitwiseCrc16(expected.data() + 3, 128);
    expected.push_back(static_cast<std::uint8_t>(crc >> 8));
    expected.push_back(static_cast<std::uint8_t>(crc & 0xFF));

    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), expected);
    if (c.crcHigh >= 0) {
        EXPECT_EQ(block[131], c.crcHigh);
        EXPECT_EQ(block[132], c.crcLow);
    }
}

// Size 0 must leave the digits out altogether rather than write a "0"; 2147483647 is the largest
// size the type holds and needs ten digits.
INSTANTIATE_TEST_SUITE_P(Sizes, HeaderBlock,
                         ::testing::Values(HeaderCase{0, {}, 0xD8, 0xAA},
                                           HeaderCase{1500, Bytes({0x31, 0x35, 0x30, 0x30}), 0xA6,
                                                      0xD5},
                                           HeaderCase{7, Bytes({0x37}), -1, -1},
                                           HeaderCase{2147483647,
                                                      Bytes({0x32, 0x31, 0x34, 0x37, 0x34, 0x38,
                                                             0x33, 0x36, 0x34, 0x37}),
                                                      -1, -1}));

// With a count of 0 the null pointer must not be read; offsets 3 to 1026 are all fill and the CRC
// follows at 1027.
TEST(DataBlock, EmptyChunkIsAllFill) {
    std::array<std::uint8_t, kDataBlockSize> block{};
    BuildDataBlock(1, nullptr, 0, block.data());
    EXPECT_EQ(block[0], 0x02);
    EXPECT_EQ(block[1], 0x01);
    EXPECT_EQ(block[2], 0xFE);
    for (int i = 3; i < 1027; ++i)
        ASSERT_EQ(block[i], 0x1A) << i;
    EXPECT_EQ(block[1027], 0xFC);
    EXPECT_EQ(block[1028], 0x96);
}

TEST(DataBlock, BlockNumberIsTheCountModulo256) {
    const struct {
        std::int32_t count;
        std::uint8_t number, complement;
    } cases[] = {{1, 0x01, 0xFE}, {255, 0xFF, 0x00}, {256, 0x00, 0xFF}, {257, 0x01, 0xFE}};
    for (const auto& c : cases) {
        std::array<std::uint8_t, kDataBlockSize> block{};
        BuildDataBlock(c.count, nullptr, 0, block.data());
        EXPECT_EQ(block[1], c.number) << c.count;
        EXPECT_EQ(block[2], c.complement) << c.count;
    }
}

// 476 is what remains of a 1500-byte payload after one full block, so fill runs from offset 479 to
// 1026.
TEST(DataBlock, ShortChunkIsFilledAndCrcCoversTheFill) {
    std::vector<std::uint8_t> payload(476);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i); // holds 0x1A itself, which must stay data
    std::array<std::uint8_t, kDataBlockSize> block{};
    BuildDataBlock(2, payload.data(), 476, block.data());

    EXPECT_EQ(std::memcmp(block.data() + 3, payload.data(), 476), 0);
    for (int i = 3 + 476; i < 1027; ++i)
        ASSERT_EQ(block[i], 0x1A) << i;
    const std::uint16_t crc = BitwiseCrc16(block.data() + 3, 1024);
    EXPECT_EQ(block[1027], crc >> 8);
    EXPECT_EQ(block[1028], crc & 0xFF);
}

TEST(DataBlock, PayloadAlreadyInPlaceIsKept) {
    std::array<std::uint8_t, kDataBlockSize> inPlace{};
    std::array<std::uint8_t, kDataBlockSize> copied{};
    std::vector<std::uint8_t> payload(1024);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    std::memcpy(inPlace.data() + 3, payload.data(), 1024);

    // The source here is the block's own payload area, so building must not disturb it before or
    // while writing the rest. Comparing whole blocks also checks the prefix and CRC.
    BuildDataBlock(9, inPlace.data() + 3, 1024, inPlace.data());
    BuildDataBlock(9, payload.data(), 1024, copied.data());
    EXPECT_EQ(inPlace, copied);
}

TEST(EndBlock, IsSohZeroFfAndZeros) {
    std::array<std::uint8_t, kEndBlockSize> block;
    block.fill(0x55);
    BuildEndBlock(block.data());
    EXPECT_EQ(block[0], 0x01);
    EXPECT_EQ(block[1], 0x00);
    EXPECT_EQ(block[2], 0xFF);
    // The loop runs through the two CRC bytes as well, since the CRC of 128 zeros is itself 0.
    for (int i = 3; i < kEndBlockSize; ++i)
        ASSERT_EQ(block[i], 0x00) << i;
}

} // namespace
