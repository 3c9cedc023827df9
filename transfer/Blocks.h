#pragma once

#include <cstdint>

// Every byte the sender puts on the line: YMODEM batch blocks with CRC-16 and 1024-byte data
// blocks. The builders are pure functions; the transfer decides when each is sent. The control
// bytes and sizes are the ones the receivers use too (device-sim, the tests): the one place they
// are written down.
namespace ymodem {

constexpr std::uint8_t SOH = 0x01; // block with 128 data bytes: header block and end block
constexpr std::uint8_t STX = 0x02; // block with 1024 data bytes: every data block
constexpr std::uint8_t EOT = 0x04; // sent alone after the last data block
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t CRC_REQUEST = 'C'; // the receiver asks to go on in CRC-16 mode
constexpr std::uint8_t FILL = 0x1A;       // pads the last data block

constexpr int kShortBlockData = 128;
constexpr int kLongBlockData = 1024;
constexpr int kBlockOverhead = 3 + 2; // first byte, number, complement ... CRC high, CRC low
constexpr int kHeaderBlockSize = kShortBlockData + kBlockOverhead; // 133
constexpr int kEndBlockSize = kHeaderBlockSize;                    // 133
constexpr int kDataBlockSize = kLongBlockData + kBlockOverhead;    // 1029
constexpr int kBlockDataOffset = 3;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR. A length of 0 or
// less gives 0.
std::uint16_t ComputeCrc16(const std::uint8_t* data, std::int32_t length);

// Block 0 naming the file "0" and carrying payloadSize (0 or more) in decimal, no digits for 0.
// Writes kHeaderBlockSize bytes.
void BuildHeaderBlock(std::int32_t payloadSize, std::uint8_t* out);

// Data block for block count blockCount (1 or more; the number on the line is its low 8 bits)
// with count payload bytes (0..1024) and 0x1A fill. Writes kDataBlockSize bytes. payload may
// point at out + 3, where the transfer reads each chunk; the bytes are then left in place.
void BuildDataBlock(std::int32_t blockCount, const std::uint8_t* payload, std::uint32_t count,
                    std::uint8_t* out);

// The empty block 0 that closes the batch. Writes kEndBlockSize bytes.
void BuildEndBlock(std::uint8_t* out);

} // namespace ymodem
