#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The receiving side of one YMODEM batch with CRC-16, as a device's bootloader runs it, reduced
// to a pure state machine: bytes go in one at a time, events come out, and nothing here reads a
// clock or touches a file. Every block is checked in full (first byte, block number and its
// complement, sequence, CRC-16, the size from the header block, the fill after the image), so a
// broken sender or a damaged line gets a precise reason instead of a crash. Arbitrary input is
// safe: the state machine only ever indexes its own fixed buffer.
//
// One file per batch: header block, data blocks, EOT, end block. The caller decides what to
// answer; a block it does not acknowledge is handed back with RejectLast, so that the sender may
// send it again without it counting as a duplicate.

enum class ReceiverEventKind {
    None,   // the byte was taken; nothing is complete yet
    Header, // block 0 naming the file and its size
    Data,   // the next data block in sequence
    Eot,    // end of the file's data
    End,    // the empty block 0 that closes the batch
    Error,  // the input broke the protocol; text says how. Nothing follows.
    // Only when line damage is expected:
    Damaged, // a block (or the byte where one should begin) came out spoilt; text says how. The
             // receiver waits for it again.
    Repeat,  // a good copy of what was taken last (repeated says which): the sender did not get
             // the answer. Nothing is taken twice.
};

struct ReceiverEvent {
    ReceiverEventKind kind = ReceiverEventKind::None;
    // Header: the file name. End: empty when the block is all zero, else its first non-zero
    // byte. Error: the reason.
    std::string text;
    std::int64_t imageSize = 0;         // Header: the size it declares, 0 when it carries no digits
    bool sizeGiven = false;             // Header: whether it carried any digits
    std::int32_t blockCount = 0;        // Data: 1 for the first data block, counting on past 255
    std::uint8_t blockNumber = 0;       // Data: the number on the line, blockCount modulo 256
    const std::uint8_t* data = nullptr; // Data: the block's data bytes; valid until next Push
    std::size_t dataSize = 0;           // Data: 128 or 1024
    std::size_t imageBytes = 0; // Data: how many of them, from the first, belong to the image
    ReceiverEventKind repeated = ReceiverEventKind::None; // Repeat: Header, Data, Eot or End
};

class CBlockReceiver {
public:
    // What the receiver waits for next.
    enum class Stage { Header, Data, End, Done, Failed };

    static constexpr int kMaxSizeDigits = 18; // keeps the declared size inside 64 bits

    CBlockReceiver();

    // Takes the next byte from the line. At most one event completes per byte.
    ReceiverEvent Push(std::uint8_t byte);

    // On a line that flips bits, a spoilt block is no breach of the protocol: it gives Damaged
    // instead of Error, and a good copy of the last block taken gives Repeat. Off by default.
    void ExpectLineDamage(bool expect) { m_bLineDamage = expect; }

    // The caller did not acknowledge the event that Push returned last (header, data block, EOT
    // or end block): the receiver goes back to waiting for it, as if it had never arrived.
    void RejectLast();

    Stage CurrentStage() const { return m_stage; }
    bool InsideBlock() const { return m_nBlockLength > 0; }
    // How many more bytes Push needs before it can return an event: the rest of the current
    // block, or 1 where a block or EOT may begin.
    std::size_t BytesToNextEvent() const;
    // Where the receiver stands, for a verdict: "waiting for data block 3", "inside data block 3
    // (200 of 1029 bytes)".
    std::string Describe() const;

    std::int64_t ImageSize() const { return m_nImageSize; }
    std::int32_t DataBlockCount() const { return m_nBlockCount; }
    // Bytes of the image carried by the data blocks so far; never more than ImageSize.
    std::int64_t ImageBytesReceived() const;

private:
    ReceiverEvent CompleteBlock();
    ReceiverEvent TakeHeader(const std::uint8_t* data, std::size_t size);
    ReceiverEvent TakeData(const std::uint8_t* data, std::size_t size);
    ReceiverEvent TakeEnd(const std::uint8_t* data, std::size_t size);
    ReceiverEvent StartOrControl(std::uint8_t byte);
    ReceiverEvent Fail(std::string reason);
    ReceiverEvent Damaged(std::string reason);
    ReceiverEvent Repeated(ReceiverEventKind kind);
    std::string NextBlockName() const;

    Stage m_stage = Stage::Header;
    bool m_bLineDamage = false;
    std::uint8_t m_block[3 + 1024 + 2];
    std::size_t m_nBlockLength = 0; // 0 while no block is open, else 133 or 1029
    std::size_t m_nBlockFill = 0;   // bytes of the open block received so far

    std::int64_t m_nImageSize = 0;
    std::int32_t m_nBlockCount = 0;   // data blocks accepted
    std::int64_t m_nDataCapacity = 0; // data bytes of the accepted data blocks, fill included

    // Undo record for RejectLast.
    ReceiverEventKind m_lastKind = ReceiverEventKind::None;
    std::size_t m_nLastDataSize = 0;
};
