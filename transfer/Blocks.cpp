#include "transfer/Blocks.h"

#include <array>
#include <cstring>

namespace ymodem {

namespace {

// One entry per byte value: the CRC register after shifting that byte through eight steps of
// the bitwise algorithm. Gives the same results as the bit loop, eight times fewer steps.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        table[value] = static_cast<std::uint16_t>(crc & 0xFFFF);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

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
    for (std::int32_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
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
