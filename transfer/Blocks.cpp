#include "transfer/Blocks.h"

#include <array>
#include <cstring>

namespace ymodem {

namespace {

// Eight tables: kCrcTables[0][v] is the CRC register after shifting byte value v through the
// eight steps of the bitwise algorithm; kCrcTables[k][v] is that register after k more zero
// bytes. The CRC is linear, so eight bytes can be taken at once by looking each one up with as
// many zero bytes as follow it within the eight and XOR-ing the results; same results as the
// bit loop, a fraction of the steps.
constexpr int kCrcSlices = 8;
using CrcTables = std::array<std::array<std::uint16_t, 256>, kCrcSlices>;

constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        tables[0][value] = static_cast<std::uint16_t>(crc & 0xFFFF);
    }
    for (int slice = 1; slice < kCrcSlices; ++slice) {
        for (unsigned value = 0; value < 256; ++value) {
            const unsigned crc = tables[slice - 1][value];
            tables[slice][value] =
                static_cast<std::uint16_t>(((crc << 8) ^ tables[0][crc >> 8]) & 0xFFFF);
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

void StoreCrc(std::uint8_t* block, int dataSize) {
    const std::uint16_t crc = ComputeCrc16(block + kBlockDataOffset, dataSize);
    block[kBlockDataOffset + dataSize] = static_cast<std::uint8_t>(crc >> 8);
    block[kBlockDataOffset + dataSize + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

void StoreBlockStart(std::uint8_t* block, std::uint8_t first, std::uint8_t number) {
    block[0] = first;
    block[1] = number;
    block[2] = static_cast<std::uint8_t>(0xFF - number);
}

} // namespace

std::uint16_t ComputeCrc16(const std::uint8_t* data, std::int32_t length) {
    std::uint16_t crc = 0;
    std::int32_t i = 0;
    for (; i + kCrcSlices <= length; i += kCrcSlices) {
        const std::uint8_t* in = data + i;
        // The register's two bytes meet the first two data bytes; after them it is shifted out.
        crc = static_cast<std::uint16_t>(
            kCrcTables[7][in[0] ^ (crc >> 8)] ^ kCrcTables[6][in[1] ^ (crc & 0xFF)] ^
            kCrcTables[5][in[2]] ^ kCrcTables[4][in[3]] ^ kCrcTables[3][in[4]] ^
            kCrcTables[2][in[5]] ^ kCrcTables[1][in[6]] ^ kCrcTables[0][in[7]]);
    }
    for (; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTables[0][((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

void BuildHeaderBlock(std::int32_t payloadSize, std::uint8_t* out) {
    StoreBlockStart(out, SOH, 0x00);
    std::uint8_t* data = out + kBlockDataOffset;
    std::memset(data, 0, kShortBlockData);
    data[0] = '0'; // the file name, then its terminating zero

    char digits[10];
    int digitCount = 0;
    for (std::uint32_t rest = static_cast<std::uint32_t>(payloadSize); rest != 0; rest /= 10)
        digits[digitCount++] = static_cast<char>('0' + rest % 10);
    for (int i = 0; i < digitCount; ++i)
        data[2 + i] = static_cast<std::uint8_t>(digits[digitCount - 1 - i]);

    StoreCrc(out, kShortBlockData);
}

void BuildDataBlock(std::int32_t blockCount, const std::uint8_t* payload, std::uint32_t count,
                    std::uint8_t* out) {
    if (count > kLongBlockData)
        count = kLongBlockData;
    StoreBlockStart(out, STX, static_cast<std::uint8_t>(blockCount & 0xFF));
    std::uint8_t* data = out + kBlockDataOffset;
    if (payload != data && count > 0)
        std::memmove(data, payload, count);
    if (count < kLongBlockData)
        std::memset(data + count, FILL, kLongBlockData - count);
    StoreCrc(out, kLongBlockData);
}

void BuildEndBlock(std::uint8_t* out) {
    StoreBlockStart(out, SOH, 0x00);
    std::memset(out + kBlockDataOffset, 0, kShortBlockData + 2); // data and its CRC, 0x0000
}

} // namespace ymodem
