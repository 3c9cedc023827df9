/*
 * Turns a stream of bytes into YMODEM receiver events. Push sends a byte to StartOrControl while
 * no block is open, and otherwise stores it in m_block; the byte that fills the block runs
 * CompleteBlock, which checks it and passes its data to TakeHeader, TakeData or TakeEnd according
 * to m_stage. Those three move the state forward and note in m_lastKind what was taken, which is
 * all RejectLast has to go by when it undoes that step. Bad input ends in Fail, which is final, or
 * in Damaged, which is final only when line damage is not expected.
 */
#include "tools/BlockReceiver.h"

#include "transfer/Blocks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

using namespace ymodem;

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    // Longer results are cut to 255 characters, so text of unbounded length is joined on outside
    // this function.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A file name as it can be shown on one line: anything unprintable as \xNN.
std::string Printable(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The backslash is escaped too, as \x5C, so that a name containing a literal \x41 cannot
        // be mistaken for an escaped byte.
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\')
            text += static_cast<char>(bytes[i]);
        else
            text += Format("\\x%02X", bytes[i]);
    }
    return text;
}

ReceiverEvent EventOf(ReceiverEventKind kind) {
    ReceiverEvent event;
    event.kind = kind;
    return event;
}

bool IsDigit(std::uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

} // namespace

CBlockReceiver::CBlockReceiver() : m_block{} {}

ReceiverEvent CBlockReceiver::Push(std::uint8_t byte) {
    // Bytes after a failure are swallowed without an event, and RejectLast cannot lead out of this
    // stage because Fail clears m_lastKind.
    if (m_stage == Stage::Failed)
        return {};
    // A length of 0 doubles as the mark that no block is open.
    if (m_nBlockLength == 0)
        return StartOrControl(byte);
    m_block[m_nBlockFill++] = byte;
    if (m_nBlockFill < m_nBlockLength)
        return {};
    return CompleteBlock();
}

ReceiverEvent CBlockReceiver::StartOrControl(std::uint8_t byte) {
    switch (byte) {
    case SOH:
    case STX:
        m_block[0] = byte;
        m_nBlockFill = 1;
        // With 5 bytes of overhead an SOH block has 128 + 5 = 133 bytes and an STX block 1024 + 5
        // = 1029, the full size of m_block. The start byte already counts as the first.
        m_nBlockLength = (byte == SOH ? kShortBlockData : kLongBlockData) + kBlockOverhead;
        return {};
    case EOT:
        if (m_stage == Stage::Header)
            return Fail("EOT where the header block was expected");
        // A second EOT on a damaged line means that the answer to the first was lost, so it is
        // reported as a copy.
        if (m_stage == Stage::End)
            return m_bLineDamage ? Repeated(ReceiverEventKind::Eot) : Fail("EOT received twice");
        if (m_stage == Stage::Done)
            return Fail("EOT after the end of the batch");
        // The accepted blocks must cover the declared size: for 300 bytes in blocks of 128, EOT is
        // refused after two blocks (256) and accepted after three (384).
        if (m_nDataCapacity < m_nImageSize)
            return Damaged(Format("EOT after %lld of %lld bytes: the image is short",
                                  static_cast<long long>(m_nDataCapacity),
                                  static_cast<long long>(m_nImageSize)));
        m_stage = Stage::End;
        m_lastKind = ReceiverEventKind::Eot;
        return EventOf(ReceiverEventKind::Eot);
    case CAN:
        return Damaged("the sender cancelled (CAN) while the device waited for " + NextBlockName());
    default:
        return Damaged(
            Format("unexpected byte 0x%02X where %s should begin", byte, NextBlockName().c_str()));
    }
}

ReceiverEvent CBlockReceiver::CompleteBlock() {
    const std::size_t dataSize = m_nBlockLength - kBlockOverhead;
    // The block is closed before any check, so every way out leaves the next byte to start a new
    // one. The bytes stay in m_block, where the pointer in a Data event still needs them.
    m_nBlockLength = 0;
    m_nBlockFill = 0;

    const std::uint8_t number = m_block[1];
    const std::uint8_t complement = m_block[2];
    // The CRC covers the data bytes alone, so this is the only check on the number itself: 0x05
    // must come with 0xFA.
    if (complement != static_cast<std::uint8_t>(0xFF - number))
        return Damaged(
            Format("block number 0x%02X with complement 0x%02X (should be 0x%02X) where %s "
                   "was expected",
                   number, complement, 0xFF - number, NextBlockName().c_str()));

    const std::uint8_t* data = m_block + kBlockDataOffset;
    // The CRC follows the data with its high byte first: 0x12 0x34 is 0x1234.
    const unsigned received = (static_cast<unsigned>(data[dataSize]) << 8) | data[dataSize + 1];
    const unsigned computed = ComputeCrc16(data, static_cast<std::int32_t>(dataSize));
    // Numbers wrap at 256, so data block 256 carries number 0. Outside the data stage only block 0
    // can be right.
    const bool expectedNumber =
        (m_stage == Stage::Data) ? number == ((m_nBlockCount + 1) & 0xFF) : number == 0;
    if (received != computed) {
        const std::string name = expectedNumber ? NextBlockName()
                                                : Format("a block numbered 0x%02X (waiting for %s)",
                                                         number, NextBlockName().c_str());
        return Damaged(Format("bad CRC in %s: received 0x%04X, computed 0x%04X", name.c_str(),
                              received, computed));
    }

    switch (m_stage) {
    case Stage::Header:
        if (number != 0)
            return Damaged(Format("block numbered 0x%02X where the header block (block 0) was "
                                  "expected",
                                  number));
        return TakeHeader(data, dataSize);
    case Stage::Data:
        if (expectedNumber)
            return TakeData(data, dataSize);
        // The number of the block taken last: a copy of it. With no data block taken yet that is
        // block 0, and its first byte tells a repeated header, which has a name, from an end block
        // that came without EOT.
        if (number == (m_nBlockCount & 0xFF)) {
            if (m_bLineDamage && (m_nBlockCount > 0 || data[0] != 0))
                return Repeated(m_nBlockCount == 0 ? ReceiverEventKind::Header
                                                   : ReceiverEventKind::Data);
            if (m_nBlockCount == 0)
                return Fail(data[0] != 0 ? "header block received twice"
                                         : "end block where data block 1 or EOT was expected");
            return Fail(Format("block %d received twice", m_nBlockCount));
        }
        return Damaged(Format("data block out of sequence: number 0x%02X where %s (0x%02X) was "
                              "expected",
                              number, NextBlockName().c_str(), (m_nBlockCount + 1) & 0xFF));
    case Stage::End:
        if (number != 0)
            return Fail(Format("block numbered 0x%02X after EOT, where the end block was expected",
                               number));
        return TakeEnd(data, dataSize);
    case Stage::Done:
    case Stage::Failed:
        break;
    }
    // Only the Done stage gets here, since Push drops everything once the receiver has failed.
    const bool emptyBlockZero =
        number == 0 && std::all_of(data, data + dataSize, [](std::uint8_t b) { return b == 0; });
    if (m_bLineDamage && emptyBlockZero)
        return Repeated(ReceiverEventKind::End);
    return Fail(emptyBlockZero
                    ? "end block received twice"
                    : Format("block numbered 0x%02X after the end of the batch", number));
}

// Reads the name up to its NUL, then the decimal size: for "fw.bin", NUL, "300", pos starts at 7
// and imageSize becomes 300. A name whose NUL is the block's last byte leaves no room for a size,
// which counts as none given.
ReceiverEvent CBlockReceiver::TakeHeader(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* nameEnd = std::find(data, data + size, 0);
    if (nameEnd == data + size)
        return Fail("header block: the file name has no terminating NUL");
    if (nameEnd == data)
        return Fail("an empty block 0 (end of batch) where the header block was expected: no "
                    "file was sent");

    std::size_t pos = static_cast<std::size_t>(nameEnd - data) + 1;
    std::int64_t imageSize = 0;
    int digits = 0;
    for (; pos < size && IsDigit(data[pos]); ++pos) {
        // Checked before the multiplication, so imageSize cannot overflow: 18 nines are still
        // below 2^63. Leading zeros count as digits too.
        if (++digits > kMaxSizeDigits)
            return Fail(Format("header block: the size has more than %d digits", kMaxSizeDigits));
        imageSize = imageSize * 10 + (data[pos] - '0');
    }
    // The size may end at the block's end, at a NUL or at a space; without digits a space is
    // refused. What follows the space is not read.
    if (pos < size && data[pos] != 0 && (digits == 0 || data[pos] != ' '))
        return Fail(digits == 0
                        ? Format("header block: byte 0x%02X after the file name where the size "
                                 "in decimal or NUL should follow",
                                 data[pos])
                        : Format("header block: the size is followed by 0x%02X instead of a space "
                                 "or NUL",
                                 data[pos]));

    // The block counters need no reset, because the header stage can only come back by undoing the
    // header itself, before a data block was counted.
    m_stage = Stage::Data;
    m_nImageSize = imageSize;
    m_lastKind = ReceiverEventKind::Header;
    ReceiverEvent event = EventOf(ReceiverEventKind::Header);
    event.text = Printable(data, static_cast<std::size_t>(nameEnd - data));
    event.imageSize = imageSize;
    event.sizeGiven = digits > 0;
    return event;
}

ReceiverEvent CBlockReceiver::TakeData(const std::uint8_t* data, std::size_t size) {
    const std::int32_t blockCount = m_nBlockCount + 1;
    // Only the block that ends exactly at the image's end may be followed by another, and that
    // one holds nothing but fill (a sender that reads until a short chunk sends it).
    if (m_nDataCapacity > m_nImageSize)
        return Fail(Format("data block %d after the end of the image (size %lld)", blockCount,
                           static_cast<long long>(m_nImageSize)));
    // Never negative after the check above. With a size of 300 and 256 bytes taken, a block of 128
    // holds 44 image bytes, and bytes 44 to 127 must be fill.
    const std::size_t imageBytes = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size), m_nImageSize - m_nDataCapacity));
    for (std::size_t i = imageBytes; i < size; ++i) {
        if (data[i] != FILL)
            return Fail(Format("data block %d: byte %zu is 0x%02X where the fill 0x1A should "
                               "follow the end of the image",
                               blockCount, i, data[i]));
    }

    // Counted only once the fill has passed. The size is kept for RejectLast because short and
    // long blocks may be mixed in one file.
    m_nBlockCount = blockCount;
    m_nDataCapacity += static_cast<std::int64_t>(size);
    m_lastKind = ReceiverEventKind::Data;
    m_nLastDataSize = size;
    ReceiverEvent event = EventOf(ReceiverEventKind::Data);
    event.blockCount = blockCount;
    event.blockNumber = static_cast<std::uint8_t>(blockCount & 0xFF);
    event.data = data;
    event.dataSize = size;
    event.imageBytes = imageBytes;
    return event;
}

ReceiverEvent CBlockReceiver::TakeEnd(const std::uint8_t* data, std::size_t size) {
    if (data[0] != 0) {
        const std::uint8_t* nameEnd = std::find(data, data + size, 0);
        // Joined by hand because 128 escaped bytes can take 512 characters, more than Format
        // holds.
        return Fail("a second file (\"" +
                    Printable(data, static_cast<std::size_t>(nameEnd - data)) +
                    "\") follows in the batch; the device takes one file");
    }
    // A batch ends with an empty file name; the bytes behind it mean nothing, and some senders
    // (lrzsz's sb) leave a few there. The event says whether the block was all zero.
    const std::uint8_t* nonZero =
        std::find_if(data, data + size, [](std::uint8_t b) { return b != 0; });
    m_stage = Stage::Done;
    m_lastKind = ReceiverEventKind::End;
    ReceiverEvent event = EventOf(ReceiverEventKind::End);
    if (nonZero != data + size)
        event.text =
            Format("byte %zu is 0x%02X", static_cast<std::size_t>(nonZero - data), *nonZero);
    return event;
}

ReceiverEvent CBlockReceiver::Fail(std::string reason) {
    m_stage = Stage::Failed;
    m_nBlockLength = 0;
    m_lastKind = ReceiverEventKind::None;
    ReceiverEvent event = EventOf(ReceiverEventKind::Error);
    event.text = std::move(reason);
    return event;
}

// Without line damage expected, what a spoilt block shows is the sender's fault, and fatal.
ReceiverEvent CBlockReceiver::Damaged(std::string reason) {
    if (!m_bLineDamage)
        return Fail(std::move(reason));
    m_nBlockLength = 0;
    m_nBlockFill = 0;
    // With this cleared, a RejectLast after a spoilt block does nothing, instead of undoing the
    // good block before it.
    m_lastKind = ReceiverEventKind::None;
    ReceiverEvent event = EventOf(ReceiverEventKind::Damaged);
    event.text = std::move(reason);
    return event;
}

// Leaves the stage, the counts and m_lastKind alone, since a copy adds nothing to what was taken.
ReceiverEvent CBlockReceiver::Repeated(ReceiverEventKind kind) {
    m_nBlockLength = 0;
    m_nBlockFill = 0;
    ReceiverEvent event = EventOf(ReceiverEventKind::Repeat);
    event.repeated = kind;
    return event;
}

void CBlockReceiver::RejectLast() {
    switch (m_lastKind) {
    case ReceiverEventKind::Header:
        m_stage = Stage::Header;
        m_nImageSize = 0;
        break;
    case ReceiverEventKind::Data:
        // After three blocks of 128 this goes back to 2 blocks and 256 bytes, so the block sent
        // again with number 3 is the expected one.
        --m_nBlockCount;
        m_nDataCapacity -= static_cast<std::int64_t>(m_nLastDataSize);
        break;
    case ReceiverEventKind::Eot:
        m_stage = Stage::Data;
        break;
    case ReceiverEventKind::End:
        m_stage = Stage::End;
        break;
    default:
        break;
    }
    // Only one step can be undone; a second call must not subtract the same block again.
    m_lastKind = ReceiverEventKind::None;
}

std::size_t CBlockReceiver::BytesToNextEvent() const {
    return m_nBlockLength > 0 ? m_nBlockLength - m_nBlockFill : 1;
}

std::int64_t CBlockReceiver::ImageBytesReceived() const {
    // The capacity includes fill: 384 bytes taken for an image of 300 count as 300.
    return std::min(m_nDataCapacity, m_nImageSize);
}

std::string CBlockReceiver::NextBlockName() const {
    switch (m_stage) {
    case Stage::Header:
        return "the header block";
    case Stage::Data:
        // The running count, not the number on the line: block 256 is named 256 although it
        // carries 0.
        return Format("data block %d", m_nBlockCount + 1);
    case Stage::End:
        return "the end block";
    case Stage::Done:
        return "nothing more (the batch is complete)";
    case Stage::Failed:
        break;
    }
    return "nothing (after a protocol error)";
}

std::string CBlockReceiver::Describe() const {
    if (m_nBlockLength > 0)
        return Format("inside %s (%zu of %zu bytes)", NextBlockName().c_str(), m_nBlockFill,
                      m_nBlockLength);
    // A block with fill has been taken, so TakeData would refuse another. When the capacity equals
    // the size exactly, one block of pure fill may still come before EOT.
    if (m_stage == Stage::Data && m_nDataCapacity > m_nImageSize)
        return "waiting for EOT";
    if (m_stage == Stage::Data && m_nDataCapacity == m_nImageSize)
        return Format("waiting for data block %d or EOT", m_nBlockCount + 1);
    return "waiting for " + NextBlockName();
}
