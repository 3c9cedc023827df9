/*
 * Feeds YMODEM streams to CBlockReceiver one byte at a time and checks the events it reports.
 * Small helpers build whole blocks, intact or deliberately wrong, and Cat joins them into a
 * stream. Trace pushes the stream and writes the events as one line of text, so that a test can
 * compare a whole transfer with a single string. A receiver keeps its stage between calls, so
 * tests that go step by step pass the same one to Trace again, while the table-driven tests start
 * each case with a fresh one.
 */
#include "tools/BlockReceiver.h"

#include "tests/support/Bytes.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ymodem;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// In the traces such a block reads "header:0:1500": the file name is "0" and the size follows it.
// For size 0 the block carries no digits, which Describe shows as "-".
Bytes Header(std::int32_t size) {
    Bytes block(kHeaderBlockSize);
    BuildHeaderBlock(size, block.data());
    return block;
}

// blockCount counts from 1 and may pass 255, although the block has only one byte for its number.
// The payload may be at most 1024 bytes; a shorter one is filled up, and an empty one gives a
// block of nothing but fill.
Bytes Data(std::int32_t blockCount, const Bytes& payload) {
    Bytes block(kDataBlockSize);
    BuildDataBlock(blockCount, payload.data(), static_cast<std::uint32_t>(payload.size()),
                   block.data());
    return block;
}

Bytes End() {
    Bytes block(kEndBlockSize);
    BuildEndBlock(block.data());
    return block;
}

// EOT travels as a single byte, without number, complement or CRC. The braces make a vector
// holding that one value, not a vector of that length.
const Bytes kEot{EOT};

// Puts a fresh CRC on a block whose data bytes were changed, so that only the change is wrong.
Bytes Reseal(Bytes block) {
    // Taken from the block's own length, so the same code serves blocks of 128 and of 1024 data
    // bytes.
    const std::size_t dataSize = block.size() - kBlockOverhead;
    const std::uint16_t crc =
        ComputeCrc16(block.data() + kBlockDataOffset, static_cast<std::int32_t>(dataSize));
    // The CRC follows the data with its high byte first, and it covers the data bytes only, not
    // the start byte or the two number bytes.
    block[kBlockDataOffset + dataSize] = static_cast<std::uint8_t>(crc >> 8);
    block[kBlockDataOffset + dataSize + 1] = static_cast<std::uint8_t>(crc & 0xFF);
    return block;
}

// Block 0 of 128 data bytes that start with text (which may hold NULs), zeros after it.
Bytes BlockZeroWith(const std::string& text) {
    // The zero fill also sets the block number to 0, whose complement is the 0xFF below. Text
    // longer than 128 bytes is cut, so a text of exactly 128 leaves no NUL after the name.
    Bytes block(kHeaderBlockSize, 0);
    block[0] = SOH;
    block[2] = 0xFF;
    std::memcpy(block.data() + kBlockDataOffset, text.data(),
                std::min<std::size_t>(text.size(), 128));
    return Reseal(block);
}

// A data block of 128 bytes (SOH), as lrzsz's sb sends near the end of a file.
Bytes ShortData(std::uint8_t number, Bytes payload) {
    // The payload is taken by value because it is padded here: 72 bytes get 56 bytes of FILL
    // behind them. A payload above 128 bytes would be cut.
    payload.resize(kShortBlockData, FILL);
    // The header block size fits here because both kinds of block carry 128 data bytes.
    Bytes block(kHeaderBlockSize, 0);
    block[0] = SOH;
    block[1] = number;
    block[2] = static_cast<std::uint8_t>(0xFF - number);
    std::copy(payload.begin(), payload.end(), block.begin() + kBlockDataOffset);
    return Reseal(block);
}

// The caller must keep from + count within bytes; nothing here checks it.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

ReceiverEvent EventOfKind(ReceiverEventKind kind) {
    ReceiverEvent event;
    event.kind = kind;
    return event;
}

// Gives one word per event, the notation of all expected traces. A header shows "-" when the block
// gave no size, which keeps it apart from a size given as 0: "header:0:-" against "header:0:0". A
// data event shows its running count and how many of its bytes belong to the image, so a pure fill
// block 2 reads "data#2:0".
std::string Describe(const ReceiverEvent& event) {
    switch (event.kind) {
    case ReceiverEventKind::Header:
        return "header:" + event.text + ":" +
               (event.sizeGiven ? std::to_string(event.imageSize) : "-");
    case ReceiverEventKind::Data:
        return "data#" + std::to_string(event.blockCount) + ":" + std::to_string(event.imageBytes);
    case ReceiverEventKind::Eot:
        return "eot";
    case ReceiverEventKind::End:
        // The star marks an end block that was accepted but came with a remark in its text.
        return event.text.empty() ? "end" : "end*";
    case ReceiverEventKind::Error:
        return "error(" + event.text + ")";
    case ReceiverEventKind::Damaged:
        return "damaged";
    case ReceiverEventKind::Repeat:
        // Only the kind of the repeated block is shown. The inner event is otherwise
        // default-built, which is why a repeated data block reads "repeat:data#0:0" whatever its
        // number was.
        return "repeat:" + Describe(EventOfKind(event.repeated));
    case ReceiverEventKind::None:
        break;
    }
    return "?";
}

// Every event the bytes give, in order, as one line.
std::string Trace(CBlockReceiver& receiver, const Bytes& bytes) {
    std::string trace;
    for (const std::uint8_t byte : bytes) {
        const ReceiverEvent event = receiver.Push(byte);
        // Bytes that complete nothing give a None event. Skipping them leaves one entry per
        // finished block, EOT or error.
        if (event.kind == ReceiverEventKind::None)
            continue;
        if (!trace.empty())
            trace += ' ';
        trace += Describe(event);
    }
    return trace;
}

// Starts from a fresh receiver, for streams that hold the whole story.
std::string Trace(const Bytes& bytes) {
    CBlockReceiver receiver;
    return Trace(receiver, bytes);
}

struct StreamCase {
    const char* name;
    Bytes bytes;
    std::string expected; // the whole trace, or its start when it ends in an error
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of
    // dumping thousands of bytes.
    friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class ReceiverStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReceiverStream, GivesTheEventsInOrder) {
    const StreamCase& c = GetParam();
    const std::string trace = Trace(c.bytes);
    // Expected texts with an error are compared only as far as they go, so a table entry can stop
    // before details such as computed CRC values. Traces without an error must match completely.
    if (c.expected.find("error(") == std::string::npos)
        EXPECT_EQ(trace, c.expected);
    else
        EXPECT_EQ(trace.substr(0, c.expected.size()), c.expected) << trace;
}

// 1500 bytes make one full block of 1024 and a second with 476 bytes of payload and 548 of fill.
const Bytes kPayload = Pattern(1500);

// Streams that must pass, from senders with different habits. An image that ends on a block
// boundary may be followed by a block of pure fill, and an empty image may come with such a block
// or with none. The sb style sends 200 bytes as short blocks of 128 and 72. Strings with a NUL
// need an explicit length, and the literal is split after \0 because "\0200" would be read as the
// octal escape \020 and a 0. The last case puts its stray "a" in data byte 128, the very end of
// the block.
INSTANTIATE_TEST_SUITE_P(
    WholeBatches, ReceiverStream,
    ::testing::Values(
        StreamCase{"payload_1500",
                   Cat({Header(1500), Data(1, Slice(kPayload, 0, 1024)),
                        Data(2, Slice(kPayload, 1024, 476)), kEot, End()}),
                   "header:0:1500 data#1:1024 data#2:476 eot end"},
        StreamCase{"empty_payload_has_no_digits_and_one_fill_block",
                   Cat({Header(0), Data(1, {}), kEot, End()}), "header:0:- data#1:0 eot end"},
        StreamCase{"exact_multiple_ends_with_a_fill_block",
                   Cat({Header(1024), Data(1, Slice(kPayload, 0, 1024)), Data(2, {}), kEot, End()}),
                   "header:0:1024 data#1:1024 data#2:0 eot end"},
        StreamCase{"sb_style_header_and_short_blocks",
                   Cat({BlockZeroWith(std::string("fw.bin\0"
                                                  "200 14725271055 100644 0 1 200",
                                                  37)),
                        ShortData(1, Slice(kPayload, 0, 128)),
                        ShortData(2, Slice(kPayload, 128, 72)), kEot, BlockZeroWith("")}),
                   "header:fw.bin:200 data#1:128 data#2:72 eot end"},
        StreamCase{"empty_file_with_no_data_block", Cat({Header(0), kEot, End()}),
                   "header:0:- eot end"},
        StreamCase{"end_block_with_bytes_behind_the_empty_name",
                   Cat({Header(0), kEot, BlockZeroWith(std::string(127, '\0') + "a")}),
                   "header:0:- eot end*"}));

// Changes one byte and leaves the CRC as it was, so a change in the data or CRC bytes makes the
// two disagree.
Bytes WithByte(Bytes block, std::size_t offset, std::uint8_t value) {
    block[offset] = value;
    return block;
}

// Each stream breaks one rule and must end in an error that names it. Offset 131 of the header is
// the high CRC byte, after 3 leading and 128 data bytes, so flipping its lowest bit turns 0xA6
// into 0xA7. Offset 500 of block 2 is data byte 497, beyond the 476 payload bytes: damage in the
// fill counts too. With size 1000, bytes 1000 to 1023 of block 1 must be fill, so payload there is
// refused. Sizes stop at 18 digits, which always fit a signed 64-bit integer; 19 may not.
INSTANTIATE_TEST_SUITE_P(
    BrokenInput, ReceiverStream,
    ::testing::Values(
        StreamCase{"bad_crc_in_header",
                   WithByte(Header(1500), 131, static_cast<std::uint8_t>(Header(1500)[131] ^ 1)),
                   "error(bad CRC in the header block: received 0xA7D5, computed 0xA6D5)"},
        StreamCase{"bad_crc_in_data_block_2",
                   Cat({Header(1500), Data(1, Slice(kPayload, 0, 1024)),
                        WithByte(Data(2, Slice(kPayload, 1024, 476)), 500, 0x00)}),
                   "header:0:1500 data#1:1024 error(bad CRC in data block 2: "},
        StreamCase{"bad_complement",
                   Cat({Header(1500), WithByte(Data(1, Slice(kPayload, 0, 1024)), 2, 0xFF)}),
                   "header:0:1500 error(block number 0x01 with complement 0xFF (should be 0xFE) "
                   "where data block 1 was expected)"},
        StreamCase{"wrong_sequence",
                   Cat({Header(5000), Data(1, Slice(Pattern(5000), 0, 1024)),
                        Data(3, Slice(Pattern(5000), 2048, 1024))}),
                   "header:0:5000 data#1:1024 error(data block out of sequence: number 0x03 "
                   "where data block 2 (0x02) was expected)"},
        StreamCase{"block_received_twice",
                   Cat({Header(1500), Data(1, Slice(kPayload, 0, 1024)),
                        Data(1, Slice(kPayload, 0, 1024))}),
                   "header:0:1500 data#1:1024 error(block 1 received twice)"},
        StreamCase{"header_received_twice", Cat({Header(1500), Header(1500)}),
                   "header:0:1500 error(header block received twice)"},
        StreamCase{"eot_received_twice", Cat({Header(0), Data(1, {}), kEot, kEot}),
                   "header:0:- data#1:0 eot error(EOT received twice)"},
        StreamCase{"eot_before_the_image_is_complete",
                   Cat({Header(1500), Data(1, Slice(kPayload, 0, 1024)), kEot}),
                   "header:0:1500 data#1:1024 error(EOT after 1024 of 1500 bytes: the image is "
                   "short)"},
        StreamCase{"block_after_the_end_of_the_image",
                   Cat({Header(1500), Data(1, Slice(kPayload, 0, 1024)),
                        Data(2, Slice(kPayload, 1024, 476)), Data(3, {})}),
                   "header:0:1500 data#1:1024 data#2:476 error(data block 3 after the end of the "
                   "image (size 1500))"},
        StreamCase{"payload_where_the_fill_belongs",
                   Cat({Header(1000), Data(1, Slice(kPayload, 0, 1024))}),
                   "header:0:1000 error(data block 1: byte 1000 is 0x"},
        StreamCase{"size_followed_by_a_letter",
                   BlockZeroWith(std::string("0\0"
                                             "15x",
                                             5)),
                   "error(header block: the size is followed by 0x78 instead of a space or NUL)"},
        StreamCase{"junk_where_the_size_belongs", BlockZeroWith(std::string("0\0 15", 5)),
                   "error(header block: byte 0x20 after the file name where the size in decimal "
                   "or NUL should follow)"},
        StreamCase{"size_too_long", BlockZeroWith(std::string("0\0", 2) + std::string(19, '9')),
                   "error(header block: the size has more than 18 digits)"},
        StreamCase{"name_without_nul", BlockZeroWith(std::string(128, 'n')),
                   "error(header block: the file name has no terminating NUL)"},
        StreamCase{"empty_batch", BlockZeroWith(""),
                   "error(an empty block 0 (end of batch) where the header block was expected"},
        StreamCase{"data_block_first", Data(1, Slice(kPayload, 0, 1024)),
                   "error(block numbered 0x01 where the header block (block 0) was expected)"},
        StreamCase{"garbage_first", Bytes{'h', 'e', 'l', 'l', 'o'},
                   "error(unexpected byte 0x68 where the header block should begin)"},
        StreamCase{"cancelled", Cat({Header(1500), Bytes{CAN, CAN}}),
                   "header:0:1500 error(the sender cancelled (CAN) while the device waited for "
                   "data block 1)"},
        StreamCase{"end_block_without_eot", Cat({Header(0), BlockZeroWith("")}),
                   "header:0:- error(end block where data block 1 or EOT was expected)"},
        StreamCase{"second_file_in_the_batch",
                   Cat({Header(0), Data(1, {}), kEot,
                        BlockZeroWith(std::string("next\0"
                                                  "5",
                                                  6))}),
                   "header:0:- data#1:0 eot error(a second file (\"next\") follows in the batch"},
        StreamCase{"end_block_twice", Cat({Header(0), Data(1, {}), kEot, End(), End()}),
                   "header:0:- data#1:0 eot end error(end block received twice)"},
        StreamCase{"nothing_after_an_error", Cat({Bytes{'x'}, Header(0), Data(1, {}), kEot, End()}),
                   "error(unexpected byte 0x78 where the header block should begin)"}));

TEST(ReceiverSize, DecimalSizeFromTheHeader) {
    struct Row {
        std::string data;
        std::string expected;
    };
    // The size is read as decimal up to a space or NUL, so leading zeros are harmless and further
    // fields are ignored: "42 0 0" gives 42. The name ends only at its NUL and may hold spaces;
    // unprintable bytes in it are reported as \x escapes. The 18-digit row shows that sizes beyond
    // 32 bits are kept whole. Splitting the literals matters here too: "\0007" would be one NUL
    // and a 7, losing two zeros.
    const Row rows[] = {
        {std::string("0\0", 2), "header:0:-"},
        {std::string("0\0"
                     "0",
                     3),
         "header:0:0"},
        {std::string("0\0"
                     "2147483647",
                     12),
         "header:0:2147483647"},
        {std::string("0\0"
                     "007",
                     5),
         "header:0:7"},
        {std::string("0\0"
                     "123456789012345678",
                     20),
         "header:0:123456789012345678"},
        {std::string("name with spaces\0"
                     "42 0 0",
                     23),
         "header:name with spaces:42"},
        {std::string("\x01\x7F\0"
                     "9",
                     4),
         "header:\\x01\\x7F:9"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Trace(BlockZeroWith(row.data)), row.expected) << row.expected;
}

// The block's number byte holds the count modulo 256: block 255 carries 0xFF, block 256 carries
// 0x00 and block 300 carries 44. The receiver must follow the wrap and still report the full
// count.
TEST(ReceiverSequence, BlockNumbersWrapAfter255) {
    const std::int32_t kBlocks = 300;
    // Five bytes short of 300 full blocks, 307195 in all, so the last block ends with 1019 bytes
    // of image and 5 of fill.
    const Bytes payload = Pattern(static_cast<std::size_t>(kBlocks) * 1024 - 5);
    CBlockReceiver receiver;
    ASSERT_EQ(Trace(receiver, Header(static_cast<std::int32_t>(payload.size()))),
              "header:0:" + std::to_string(payload.size()));
    for (std::int32_t count = 1; count <= kBlocks; ++count) {
        const std::size_t from = static_cast<std::size_t>(count - 1) * 1024;
        const Bytes block =
            Data(count, Slice(payload, from, std::min<std::size_t>(1024, payload.size() - from)));
        ReceiverEvent last;
        // The Data event comes with the last CRC byte, so last holds it once the block is through.
        for (const std::uint8_t byte : block)
            last = receiver.Push(byte);
        // Fatal on failure, because the lines below read fields that are meaningful only for a
        // Data event.
        ASSERT_EQ(last.kind, ReceiverEventKind::Data) << count << " " << last.text;
        EXPECT_EQ(last.blockCount, count);
        EXPECT_EQ(last.blockNumber, count & 0xFF);
        // Compares imageBytes and not 1024: in the last block only 1019 bytes are left in payload,
        // and a full block's length would read past its end.
        EXPECT_EQ(0, std::memcmp(last.data, payload.data() + from, last.imageBytes));
    }
    EXPECT_EQ(receiver.ImageBytesReceived(), static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(Trace(receiver, Cat({kEot, End()})), "eot end");
}

// RejectLast takes back the event just reported, for a caller that did not accept the block. The
// receiver returns to the stage before it, so the same block is then taken as new. Without the
// call, a second copy is an error, as the "received twice" cases show. This is tried for the
// header, a data block, EOT and the end block in turn.
TEST(ReceiverReject, AnUnacknowledgedStageMayComeAgain) {
    CBlockReceiver receiver;
    EXPECT_EQ(Trace(receiver, Header(1500)), "header:0:1500");
    receiver.RejectLast();
    EXPECT_EQ(receiver.CurrentStage(), CBlockReceiver::Stage::Header);
    EXPECT_EQ(Trace(receiver, Header(1500)), "header:0:1500");

    const Bytes first = Data(1, Slice(kPayload, 0, 1024));
    EXPECT_EQ(Trace(receiver, first), "data#1:1024");
    receiver.RejectLast();
    // The rejected block's 1024 bytes are taken off the total again, or the image would seem
    // longer than it is when the block comes back.
    EXPECT_EQ(receiver.ImageBytesReceived(), 0);
    EXPECT_EQ(Trace(receiver, first), "data#1:1024"); // not "received twice"
    EXPECT_EQ(Trace(receiver, Data(2, Slice(kPayload, 1024, 476))), "data#2:476");

    EXPECT_EQ(Trace(receiver, kEot), "eot");
    receiver.RejectLast();
    EXPECT_EQ(Trace(receiver, kEot), "eot");
    EXPECT_EQ(Trace(receiver, End()), "end");
    receiver.RejectLast();
    EXPECT_EQ(Trace(receiver, End()), "end");
    EXPECT_EQ(receiver.CurrentStage(), CBlockReceiver::Stage::Done);
}

// On a line that flips bits, a spoilt block is waited for again and a block the sender repeats
// because it missed the answer is recognised and not kept twice.
TEST(ReceiverLineDamage, WaitsForASpoiltBlockAgainAndKeepsARepeatOnce) {
    const Bytes block1 = Data(1, Slice(kPayload, 0, 1024));
    const Bytes block2 = Data(2, Slice(kPayload, 1024, 476));
    // One flipped data bit under an unchanged CRC.
    Bytes badCrc = block1;
    badCrc[500] ^= 0x10;
    // Byte 2 is the complement of the block number: for block 2 it should be 0xFD and becomes
    // 0xFC.
    Bytes badNumber = block2;
    badNumber[2] ^= 0x01;
    Bytes badStart = block1;
    badStart[0] ^= 0x40;
    // In each stream the transfer must go on after the damage or the repeat. A spoilt block gives
    // "damaged" and leaves the expected block number as it was; a repeat is reported as such and
    // does not advance it either.
    const struct {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"bad CRC, then the block again", Cat({Header(1500), badCrc, block1, block2, kEot, End()}),
         "header:0:1500 damaged data#1:1024 data#2:476 eot end"},
        {"bad complement", Cat({Header(1500), block1, badNumber, block2}),
         "header:0:1500 data#1:1024 damaged data#2:476"},
        // The receiver stays out of the block until its start byte comes: the rest of a block
        // whose first byte was spoilt is the caller's to skip (device-sim waits for silence).
        {"spoilt first byte", Cat({Header(1500), Slice(badStart, 0, 1), block1}),
         "header:0:1500 damaged data#1:1024"},
        {"spoilt EOT", Cat({Header(1500), block1, block2, Bytes{EOT ^ 0x20}, kEot}),
         "header:0:1500 data#1:1024 data#2:476 damaged eot"},
        {"header again", Cat({Header(1500), Header(1500), block1}),
         "header:0:1500 repeat:header::- data#1:1024"},
        {"data block again", Cat({Header(1500), block1, block1, block2}),
         "header:0:1500 data#1:1024 repeat:data#0:0 data#2:476"},
        {"EOT again", Cat({Header(1500), block1, block2, kEot, kEot, End()}),
         "header:0:1500 data#1:1024 data#2:476 eot repeat:eot end"},
        {"end block again", Cat({Header(1500), block1, block2, kEot, End(), End()}),
         "header:0:1500 data#1:1024 data#2:476 eot end repeat:end"},
    };
    for (const auto& c : cases) {
        CBlockReceiver receiver;
        // Set before the first byte, since it decides whether a bad or repeated block is an event
        // to go on from or an error that ends the batch.
        receiver.ExpectLineDamage(true);
        EXPECT_EQ(Trace(receiver, c.bytes), c.expected) << c.name;
        // Block 1 sent twice would bring the total to 2524 if its bytes were counted again.
        EXPECT_LE(receiver.ImageBytesReceived(), 1500) << c.name;
    }

    // Without line damage expected, the same spoilt block ends the batch.
    EXPECT_EQ(Trace(Cat({Header(1500), badCrc})).substr(0, 20), "header:0:1500 error(");
}

// BytesToNextEvent tells a caller how many bytes it can read before the receiver may have
// something to report. Describe names the stage in words.
TEST(ReceiverProgress, SaysWhereItStands) {
    CBlockReceiver receiver;
    // Between blocks the answer is 1, because the first byte alone can already be an event, such
    // as EOT or an error.
    EXPECT_EQ(receiver.BytesToNextEvent(), 1u);
    EXPECT_EQ(receiver.Describe(), "waiting for the header block");
    Trace(receiver, Header(2048));
    const Bytes block = Data(1, Slice(Pattern(2048), 0, 1024));
    Trace(receiver, Slice(block, 0, 500));
    EXPECT_TRUE(receiver.InsideBlock());
    // A data block is 3 + 1024 + 2 = 1029 bytes, and 500 of them are in.
    EXPECT_EQ(receiver.BytesToNextEvent(), 529u);
    EXPECT_EQ(receiver.Describe(), "inside data block 1 (500 of 1029 bytes)");
    Trace(receiver, Slice(block, 500, 529));
    EXPECT_EQ(receiver.Describe(), "waiting for data block 2");
    Trace(receiver, Data(2, Slice(Pattern(2048), 1024, 1024)));
    // All 2048 bytes have arrived on a block boundary, so both a closing fill block and an
    // immediate EOT are allowed. Once the fill block has come, only EOT is left.
    EXPECT_EQ(receiver.Describe(), "waiting for data block 3 or EOT");
    Trace(receiver, Data(3, {}));
    EXPECT_EQ(receiver.Describe(), "waiting for EOT");
    Trace(receiver, kEot);
    EXPECT_EQ(receiver.Describe(), "waiting for the end block");
}

// Whatever arrives, the receiver neither crashes nor reads outside its block, reports at most
// one error and nothing after it, and never claims more of the image than the header declared.
TEST(ReceiverRobustness, DamagedStreamsGiveAtMostOneErrorAndNothingAfter) {
    const Bytes payload = Pattern(3000);
    const Bytes good =
        Cat({Header(3000), Data(1, Slice(payload, 0, 1024)), Data(2, Slice(payload, 1024, 1024)),
             Data(3, Slice(payload, 2048, 952)), kEot, End()});
    // The fixed seed gives the same damage on every run, so the round number in a failure message
    // is enough to find the stream again.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = good;
        // One to four changes a round, each overwriting, removing or inserting a byte. The last
        // two shift everything behind them, so the receiver also meets blocks that are too short
        // or too long.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % damaged.size();
            switch (random() % 3) {
            case 0:
                damaged[at] = static_cast<std::uint8_t>(random());
                break;
            case 1:
                damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at),
                               static_cast<std::uint8_t>(random()));
                break;
            }
        }
        if (round % 10 == 0) // now and then nothing but noise
            for (std::uint8_t& byte : damaged)
                byte = static_cast<std::uint8_t>(random());

        // Line damage is not announced to this receiver, so the first fault it finds must end the
        // batch.
        CBlockReceiver receiver;
        int errors = 0;
        bool afterError = false;
        for (const std::uint8_t byte : damaged) {
            const ReceiverEvent event = receiver.Push(byte);
            // Fatal, so that one receiver talking on after its error does not report a failure for
            // each remaining byte.
            if (afterError) {
                ASSERT_EQ(event.kind, ReceiverEventKind::None) << "round " << round;
            }
            if (event.kind == ReceiverEventKind::Error) {
                ++errors;
                afterError = true;
                EXPECT_FALSE(event.text.empty());
            }
            if (event.kind == ReceiverEventKind::Data) {
                // A block cannot contribute more image bytes than it carries data.
                ASSERT_LE(event.imageBytes, event.dataSize);
            }
        }
        EXPECT_LE(errors, 1);
        EXPECT_LE(receiver.ImageBytesReceived(), receiver.ImageSize());
        // A damaged stream can still reach the end without an error, for example when a byte was
        // overwritten with its old value. Then the header's size must have come through intact.
        if (errors == 0 && receiver.CurrentStage() == CBlockReceiver::Stage::Done) {
            EXPECT_EQ(receiver.ImageSize(), 3000) << "round " << round; // a wrong size never passes
        }
    }
}

} // namespace
