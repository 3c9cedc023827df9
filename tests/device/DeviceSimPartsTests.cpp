/*
 * Checks the building blocks of the device simulator directly, without starting the program or
 * opening a terminal. The line pacer gets invented time points and answers with the moment a byte
 * has been carried, so hours of line time would cost no waiting. Fault rules and command lines go
 * in as text, and the tests compare the parsed fields or look for a telling part of the error
 * message. The last group passes bytes through a model of a serial line whose ends run at
 * different speeds. Most tests walk a table, with a fresh object for each row so that no row
 * depends on another.
 */
#include "tools/DeviceSimFaults.h"
#include "tools/DeviceSimOptions.h"
#include "tools/LinePacer.h"
#include "tools/LineSpeedMismatch.h"

#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace ymodem;

namespace {

using namespace std::chrono_literals;
using TimePoint = CLinePacer::Clock::time_point;

// A fixed moment well after the clock's epoch, so that a time one second earlier, as used below,
// is still a valid later moment than the epoch.
const TimePoint kStart = TimePoint() + 1000s;

// The bytes are ready at the same moment, so each has to wait for the one before it and the
// finishing times add up.
TEST(LinePacer, BackToBackBytesTakeTenBitTimesEach) {
    CLinePacer pacer(115200);
    EXPECT_EQ(pacer.Carry(kStart) - kStart, 86805ns); // 10 / 115200 s, rounded down
    TimePoint last{};
    // Starts at 1 because the first byte was carried above, which makes 11520 in all. Adding up
    // the rounded 86805 ns would end 6400 ns short of the second, so the pacer must not round byte
    // by byte.
    for (int i = 1; i < 11520; ++i)
        last = pacer.Carry(kStart);
    EXPECT_EQ(last - kStart, 1s); // 11520 bytes of 10 bits at 115200 bit/s, to the nanosecond
}

TEST(LinePacer, NoDriftOverLongRuns) {
    CLinePacer pacer(115200);
    TimePoint last{};
    // 345607 bytes. Rounding each byte down would lose 192 microseconds over the thirty seconds,
    // which the exact comparison would show.
    const int kBytes = 115200 * 3 + 7; // thirty seconds of line, and seven bytes
    // Each byte is ready a nanosecond after the one before, while one takes about 86.8
    // microseconds to carry. The line therefore stays busy and the end depends on the byte count
    // alone.
    for (int i = 0; i < kBytes; ++i)
        last = pacer.Carry(kStart + std::chrono::nanoseconds(i)); // always ready before its turn
    EXPECT_EQ(last - kStart, 30s + std::chrono::nanoseconds(7LL * 10 * 1'000'000'000 / 115200));
}

// A pause must not be saved up as credit: after five idle seconds the next byte still takes its
// full time, counted from when it was ready.
TEST(LinePacer, AnIdleLineStartsAgainWhenTheNextByteIsReady) {
    CLinePacer pacer(9600);
    EXPECT_EQ(pacer.Carry(kStart) - kStart, std::chrono::nanoseconds(1'041'666));
    const TimePoint later = kStart + 5s;
    EXPECT_EQ(pacer.Carry(later) - later, std::chrono::nanoseconds(1'041'666));
    // Ready while the byte before is still on the line: it waits its turn.
    EXPECT_EQ(pacer.Carry(later) - later, std::chrono::nanoseconds(2'083'333));
}

TEST(LinePacer, UnpacedCarriesAtOnceButKeepsOrder) {
    // A rate of 0 stands for no pacing, and it is also the default baudRate of the options tested
    // below.
    CLinePacer pacer(0);
    EXPECT_FALSE(pacer.Paced());
    EXPECT_EQ(pacer.Carry(kStart), kStart);
    EXPECT_EQ(pacer.Carry(kStart - 1s), kStart); // never before a byte that went earlier
    EXPECT_EQ(pacer.Carry(kStart + 1s), kStart + 1s);
}

struct FaultCase {
    const char* ruleText;
    FaultStage stage;
    // Compared for rules of the block stage alone; the rows for other stages put 0 here.
    std::int32_t blockCount;
    FaultAction action;
    std::vector<std::uint8_t> answer;
    std::chrono::milliseconds delay;
};

// Goes through the rule texts one at a time, each in a plan of its own, and compares the fields
// the parser filled in.
TEST(FaultPlan, ReadsEveryRule) {
    const std::vector<std::uint8_t> none;
    // The short names are special cases of the general actions: nak-block, header-ack-bad,
    // eot-no-c and end-nak all become an Answer with fixed bytes. In answer:header:43064315 the
    // digits are read in pairs as 0x43, 0x06, 0x43 and 0x15. An answer without digits is valid and
    // sends nothing, and a delay of 0 is valid too.
    const FaultCase cases[] = {
        {"nak-block:3", FaultStage::Block, 3, FaultAction::Answer, {NAK}, 0ms},
        {"nak-block:300", FaultStage::Block, 300, FaultAction::Answer, {NAK}, 0ms},
        {"silent:handshake", FaultStage::Handshake, 0, FaultAction::Silent, none, 0ms},
        {"silent:header", FaultStage::Header, 0, FaultAction::Silent, none, 0ms},
        {"silent:block:2", FaultStage::Block, 2, FaultAction::Silent, none, 0ms},
        {"silent:eot", FaultStage::Eot, 0, FaultAction::Silent, none, 0ms},
        {"silent:end", FaultStage::End, 0, FaultAction::Silent, none, 0ms},
        {"header-ack-bad",
         FaultStage::Header,
         0,
         FaultAction::Answer,
         {0, 0, 0, 0, 0, 0, 0, 0, ACK, NAK},
         0ms},
        {"hangup-after:4", FaultStage::Block, 4, FaultAction::HangUp, none, 0ms},
        {"hangup:eot", FaultStage::Eot, 0, FaultAction::HangUp, none, 0ms},
        {"stop-reading:block:2", FaultStage::Block, 2, FaultAction::StopReading, none, 0ms},
        {"stop-reading:handshake", FaultStage::Handshake, 0, FaultAction::StopReading, none, 0ms},
        {"eot-no-c", FaultStage::Eot, 0, FaultAction::Answer, {ACK}, 0ms},
        {"end-nak", FaultStage::End, 0, FaultAction::Answer, {NAK}, 0ms},
        {"answer:header:43064315",
         FaultStage::Header,
         0,
         FaultAction::Answer,
         {'C', ACK, 'C', NAK},
         0ms},
        {"answer:block:7:", FaultStage::Block, 7, FaultAction::Answer, none, 0ms},
        {"answer:handshake:15", FaultStage::Handshake, 0, FaultAction::Answer, {NAK}, 0ms},
        {"delay:eot:1500", FaultStage::Eot, 0, FaultAction::Delay, none, 1500ms},
        {"delay:block:2:0", FaultStage::Block, 2, FaultAction::Delay, none, 0ms},
    };
    for (const FaultCase& c : cases) {
        CFaultPlan plan;
        std::string error;
        ASSERT_TRUE(plan.Add(c.ruleText, error)) << c.ruleText << ": " << error;
        // Ends the test on a wrong count, because the next line takes the first rule by index.
        ASSERT_EQ(plan.Rules().size(), 1u);
        const FaultRule& rule = plan.Rules()[0];
        // The rule keeps its text as it was written, which is what a verdict can quote later.
        EXPECT_EQ(rule.ruleText, c.ruleText);
        EXPECT_EQ(rule.stage, c.stage) << c.ruleText;
        EXPECT_EQ(rule.action, c.action) << c.ruleText;
        if (c.stage == FaultStage::Block) {
            EXPECT_EQ(rule.blockCount, c.blockCount) << c.ruleText;
        }
        EXPECT_EQ(rule.answer, c.answer) << c.ruleText;
        EXPECT_EQ(rule.delay, c.delay) << c.ruleText;
    }
}

TEST(FaultPlan, RefusesMalformedRulesAndSaysWhy) {
    // A missing colon and a missing number are told apart: nak-block is an unknown fault,
    // nak-block: a bad count. 99999999999 does not fit a 32-bit count and must be refused rather
    // than cut down, and 3x must not pass as 3.
    const std::pair<const char*, const char*> cases[] = {
        {"nak-block:0", "counted from 1"},
        {"nak-block:", "counted from 1"},
        {"nak-block:-2", "counted from 1"},
        {"nak-block:3x", "counted from 1"},
        {"nak-block:99999999999", "counted from 1"},
        {"nak-block", "unknown fault"},
        {"silent:sometime", "unknown stage"},
        {"stop-reading:block:0", "counted from 1"},
        {"stop-reading", "unknown fault"},
        {"silent:block:", "counted from 1"},
        {"answer:header:0", "pairs of hex digits"},
        {"answer:header:zz", "not a hex byte"},
        {"answer:header", "needs a stage and a value"},
        {"delay:eot:soon", "a delay is 0 to"},
        {"delay:eot:600001", "a delay is 0 to"},
        {"explode", "unknown fault"},
        {"", "unknown fault"},
    };
    for (const auto& [ruleText, reason] : cases) {
        CFaultPlan plan;
        std::string error;
        EXPECT_FALSE(plan.Add(ruleText, error)) << ruleText;
        EXPECT_NE(error.find(reason), std::string::npos) << ruleText << ": " << error;
        // A refused rule leaves the plan as it was, with no half-read entry in it.
        EXPECT_TRUE(plan.Rules().empty()) << ruleText;
    }
}

// Take hands out a rule that matches stage, block and action together and uses it up; otherwise it
// returns null. Two equal rules therefore act twice.
TEST(FaultPlan, EachRuleActsOnceAndOnlyAtItsBlock) {
    CFaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Add("nak-block:2", error));
    ASSERT_TRUE(plan.Add("nak-block:2", error));
    ASSERT_TRUE(plan.Add("silent:eot", error));
    EXPECT_EQ(plan.Take(FaultStage::Block, 1, FaultAction::Answer), nullptr);
    // Asking for a different action must not use the rule up: both rules for block 2 are still
    // there for the two calls that follow.
    EXPECT_EQ(plan.Take(FaultStage::Block, 2, FaultAction::Silent), nullptr);
    EXPECT_NE(plan.Take(FaultStage::Block, 2, FaultAction::Answer), nullptr);
    EXPECT_NE(plan.Take(FaultStage::Block, 2, FaultAction::Answer), nullptr); // the second rule
    EXPECT_EQ(plan.Take(FaultStage::Block, 2, FaultAction::Answer), nullptr);
    EXPECT_EQ(plan.Take(FaultStage::Eot, 0, FaultAction::Answer), nullptr);
    EXPECT_NE(plan.Take(FaultStage::Eot, 0, FaultAction::Silent), nullptr);
}

// Mixes the two ways of writing a value, as the next argument and after an equals sign, and
// repeats --fault, whose rules are kept in the order given.
TEST(DeviceSimOptions, ReadsTheCommandLine) {
    DeviceSimOptions options;
    std::string error;
    ASSERT_TRUE(ParseDeviceSimOptions({"--link", "/tmp/x/COM1", "--out=/tmp/img", "--baud",
                                       "115200", "--idle-timeout", "0.25", "--plain-header-ack",
                                       "--fault", "nak-block:2", "--fault=end-nak", "-q", "--noise",
                                       "1e-5:7", "--noise-back=2e-4"},
                                      options, error))
        << error;
    EXPECT_EQ(options.linkPath, "/tmp/x/COM1");
    EXPECT_EQ(options.outPath, "/tmp/img");
    EXPECT_EQ(options.baudRate, 115200u);
    // Seconds with a fraction on the command line, milliseconds in the options.
    EXPECT_EQ(options.idleTimeout, 250ms);
    EXPECT_TRUE(options.plainHeaderAck);
    EXPECT_TRUE(options.quiet);
    EXPECT_FALSE(options.help);
    ASSERT_EQ(options.faults.Rules().size(), 2u);
    EXPECT_EQ(options.faults.Rules()[1].ruleText, "end-nak");
    // Exact comparison of floating-point numbers works here because the text and the literal stand
    // for the same decimal number and both become the nearest double.
    EXPECT_EQ(options.noise.bitErrorRate, 1e-5);
    EXPECT_EQ(options.noise.seed, 7u);
    EXPECT_EQ(options.noiseBack.bitErrorRate, 2e-4);
    // No seed was given for this direction, so it gets the default and not the 7 given for the
    // other one.
    EXPECT_EQ(options.noiseBack.seed, CLineNoise::kDefaultSeed);

    // An empty command line is valid. A fresh object is needed, since the first one is full of
    // parsed values.
    DeviceSimOptions defaults;
    ASSERT_TRUE(ParseDeviceSimOptions({}, defaults, error));
    EXPECT_EQ(defaults.baudRate, 0u);
    EXPECT_EQ(defaults.idleTimeout, DeviceSimOptions::kDefaultIdleTimeout);
    EXPECT_FALSE(defaults.plainHeaderAck);
    EXPECT_EQ(defaults.noise.bitErrorRate, 0);
    EXPECT_EQ(defaults.noiseBack.bitErrorRate, 0);
    EXPECT_EQ(defaults.console, DeviceSimOptions::Console::None);
    EXPECT_EQ(defaults.countdown, DeviceSimOptions::kDefaultCountdown);
    EXPECT_EQ(defaults.randomLine.bytesPerSecond, 0u);
}

TEST(DeviceSimOptions, ReadsTheRandomLine) {
    // Without a seed the value is 1. The second row has the largest 64-bit seed, which a parser
    // going through a signed or a floating-point number would spoil.
    const std::tuple<std::vector<std::string>, std::uint32_t, std::uint64_t> cases[] = {
        {{"--random-line", "20000"}, 20000u, 1u},
        {{"--random-line=1:18446744073709551615"}, 1u, 18446744073709551615u},
        {{"--units", "2", "--random-line", "300:9"}, 300u, 9u},
    };
    for (const auto& [args, rate, seed] : cases) {
        DeviceSimOptions options;
        std::string error;
        ASSERT_TRUE(ParseDeviceSimOptions(args, options, error)) << args.back() << ": " << error;
        EXPECT_EQ(options.randomLine.bytesPerSecond, rate) << args.back();
        EXPECT_EQ(options.randomLine.seed, seed) << args.back();
    }
}

TEST(DeviceSimOptions, ReadsTheConsoles) {
    const std::pair<std::vector<std::string>, DeviceSimOptions::Console> cases[] = {
        {{"--console", "uboot"}, DeviceSimOptions::Console::UBoot},
        {{"--console=menu"}, DeviceSimOptions::Console::Menu},
    };
    for (const auto& [args, console] : cases) {
        DeviceSimOptions options;
        std::string error;
        ASSERT_TRUE(ParseDeviceSimOptions(args, options, error)) << error;
        EXPECT_EQ(options.console, console) << args[0];
    }
    DeviceSimOptions options;
    std::string error;
    ASSERT_TRUE(
        ParseDeviceSimOptions({"--countdown", "0.25", "--fault", "crc-wrong"}, options, error))
        << error;
    EXPECT_EQ(options.countdown, 250ms);
    EXPECT_NE(options.faults.Take(FaultStage::Check, 0, FaultAction::Lie), nullptr);
    EXPECT_EQ(options.faults.Take(FaultStage::Check, 0, FaultAction::Lie), nullptr); // once

    DeviceSimOptions board;
    ASSERT_TRUE(ParseDeviceSimOptions({"--console", "uboot", "--bootdelay", "0", "--env",
                                       "serial#=VB123", "--env=ethaddr=52:54:00:12:34:56", "--env",
                                       "bootargs=console=ttyAMA0 quiet"},
                                      board, error))
        << error;
    // --bootdelay sets the same field as --countdown but accepts 0, which --countdown refuses in
    // the table of usage errors.
    EXPECT_EQ(board.countdown, 0ms);
    // Name and value are parted at the first equals sign, so bootargs keeps the second one in its
    // value, along with the space. The variables stay in the order of the command line.
    const std::vector<std::pair<std::string, std::string>> environment{
        {"serial#", "VB123"},
        {"ethaddr", "52:54:00:12:34:56"},
        {"bootargs", "console=ttyAMA0 quiet"}};
    EXPECT_EQ(board.environment, environment);
}

TEST(DeviceSimOptions, RefusesUsageErrors) {
    // The text on the right is part of the expected message. Among the rows are values that a
    // number parser may well accept, such as nan and -1, values just past a limit, such as
    // 1000001, and options that are fine alone but clash in pairs.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--baud"}, "needs a value"},
        {{"--baud", "fast"}, "--baud takes"},
        {{"--baud", "-1"}, "--baud takes"},
        {{"--baud", "20000000"}, "--baud takes"},
        {{"--baud", "100000"}, "--baud takes"}, // no port here can be set to it
        {{"--idle-timeout", "0"}, "--idle-timeout takes"},
        {{"--idle-timeout", "nan"}, "--idle-timeout takes"},
        {{"--fault", "boom"}, "--fault: unknown fault"},
        {{"--out="}, "needs a path"},
        {{"--count", "2"}, "unknown argument \"--count\""},
        {{"--noise", "loud"}, "--noise: the bit error rate"},
        {{"--noise-back", "1e-5:x"}, "--noise-back: the seed"},
        {{"COM1"}, "unknown argument"},
        {{"--console", "redboot"}, "--console takes uboot or menu"},
        {{"--console"}, "needs a value"},
        {{"--countdown", "0"}, "--countdown takes"},
        {{"--random-line", "0"}, "--random-line takes"},
        {{"--random-line", "1000001"}, "--random-line takes"},
        {{"--random-line", "fast"}, "--random-line takes"},
        {{"--random-line", "20000:"}, "--random-line takes"},
        {{"--random-line", "20000:-1"}, "--random-line takes"},
        {{"--random-line", "20000", "--fault", "end-nak"}, "takes no --fault"},
        {{"--profile", "uboot", "--random-line", "20000"}, "takes no --fault, --profile"},
        {{"--random-line", "20000", "--console", "uboot"}, "or --console"},
        {{"--console", "uboot", "--bootdelay", "0.5"}, "--bootdelay takes whole seconds"},
        {{"--console", "uboot", "--bootdelay", "-1"}, "--bootdelay takes whole seconds"},
        {{"--console", "uboot", "--bootdelay", ""}, "--bootdelay takes whole seconds"},
        {{"--console", "uboot", "--bootdelay", "0", "--countdown", "1"}, "give one"},
        {{"--bootdelay", "0"}, "--bootdelay belongs to the U-Boot-like console"},
        {{"--console", "menu", "--env", "a=b"}, "--env belongs to the U-Boot-like console"},
        {{"--console", "uboot", "--env", "serial#"}, "--env takes NAME=VALUE"},
        {{"--console", "uboot", "--env", "=VB1"}, "--env takes NAME=VALUE"},
        {{"--console", "uboot", "--env", "serial#="}, "--env takes NAME=VALUE"},
        {{"--console", "uboot", "--env", "my var=1"}, "--env takes NAME=VALUE"},
        {{"--console", "uboot", "--env", "baudrate=9600"}, "--env baudrate: set by --baud"},
        {{"--console", "uboot", "--env", "a=1", "--env", "a=2"}, "--env a given twice"},
    };
    for (const auto& [args, reason] : cases) {
        DeviceSimOptions options;
        std::string error;
        EXPECT_FALSE(ParseDeviceSimOptions(args, options, error)) << args[0];
        // The option at fault need not be the first argument, so the message is searched for the
        // reason, while args[0] just labels the row.
        EXPECT_NE(error.find(reason), std::string::npos) << args[0] << ": " << error;
    }
}

// --- a line whose two ends disagree on the speed ---

std::vector<std::uint8_t> Misread(const std::vector<std::uint8_t>& sent, std::uint32_t sentAt,
                                  std::uint32_t readAt) {
    // One pair of speeds holds for the whole run of bytes: first the speed they were sent at, then
    // the one the receiver samples with.
    return ReadAtOtherSpeed(sent.data(), sent.size(), sentAt, readAt);
}

// The base case for the tests below: with equal speeds the model must be transparent, for the 256
// byte values sent back to back.
TEST(LineSpeedMismatch, AtTheSameSpeedEveryByteValuePasses) {
    std::vector<std::uint8_t> every(256);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint8_t>(i);
    for (const std::uint32_t rate : {9600U, 115200U, 921600U})
        EXPECT_EQ(Misread(every, rate, rate), every) << rate;
}

struct MismatchCase {
    const char* name;
    std::vector<std::uint8_t> sent;
    std::uint32_t sentAt;
    std::uint32_t readAt;
    std::vector<std::uint8_t> read; // worked out bit by bit
};

TEST(LineSpeedMismatch, AtAnotherSpeedBytesMergeOrSplitIntoGarbage) {
    // The slow rows can be worked out in receiver bits, eight to a sender bit. The carriage return
    // ends in four low bits, 32 receiver bits. With the next start bit looked for from the middle
    // of the low stop bit, a byte takes 9.5, so three zero bytes use 28.5. The remaining 3.5 cover
    // a start bit and two low data bits, which gives 0xFC.
    const MismatchCase cases[] = {
        // Eight times faster: the receiver's start bit is sampled in the sender's fourth data
        // bit, its data bits after the byte, on the idle line.
        {"CAtEightTimesTheSpeed", {'C'}, 921600, 115200, {0xFF}},
        // Its data bit 3 is high: no start bit in the middle, nothing received at all.
        {"CrAtEightTimesTheSpeed", {'\r'}, 921600, 115200, {}},
        // Eight times slower: each low stretch starts a byte whose first seven data bits fall
        // in it and whose eighth sees what follows; a long low stretch, taken with its stop
        // bit low, starts byte after byte until the line rises.
        {"CrAtAnEighthOfTheSpeed", {'\r'}, 115200, 921600, {0x80, 0x80, 0x00, 0x00, 0x00, 0xFC}},
        {"EscAtAnEighthOfTheSpeed", {0x1B}, 115200, 921600, {0x80, 0x80, 0x00, 0x00, 0xF0}},
    };
    for (const MismatchCase& c : cases)
        EXPECT_EQ(Misread(c.sent, c.sentAt, c.readAt), c.read) << c.name;
}

TEST(LineSpeedMismatch, ABlockSentFasterShrinksToAnEighthAndNeverStartsABlock) {
    std::vector<std::uint8_t> block(1029);
    // The front of data block 1 as it goes over the line: the start byte, the number 1 and its
    // complement 0xFE.
    block[0] = STX;
    block[1] = 1;
    block[2] = 0xFE;
    // Fills the rest with changing values. As 37 is odd, 256 neighbouring positions give 256
    // different bytes, so long runs of one value cannot shape the result.
    for (std::size_t i = 3; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 37);
    const std::vector<std::uint8_t> read = Misread(block, 921600, 115200);
    // At most 129 bytes for the 1029 sent: the receiver is still busy with one of its long bytes
    // while about eight go past.
    EXPECT_LE(read.size(), block.size() / 8 + 1);
    EXPECT_GT(read.size(), 0U);
    // SOH and STX are the bytes that open a block. With neither in front, a receiver does not take
    // the garbage for the beginning of one.
    EXPECT_NE(read.front(), STX);
    EXPECT_NE(read.front(), SOH);
}

} // namespace
