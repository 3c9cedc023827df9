// The real device-sim binary over its pseudo-terminal, driven by a small sender made of the block
// builders: what the device answers, what it writes, what it says, how it exits.
#include "tests/support/ByteChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/SenderLine.h"
#include "tests/support/TempDir.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ymodem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine under the sanitizers; a passing test never waits it out.
constexpr auto kPatience = 10s;
// How long a reply that must not come is waited for. The device answers within a millisecond.
constexpr auto kQuiet = 300ms;

// The device-sim of this build.
class SimProcess : public DeviceSimProcess {
public:
    // DEVICE_SIM_PATH comes from the build as a macro, so the tests run the binary built beside
    // them and not one found on the PATH.
    explicit SimProcess(const std::vector<std::string>& arguments)
        : DeviceSimProcess(DEVICE_SIM_PATH, arguments) {}
};

// The buffer gets its full size first because BuildHeaderBlock is handed a bare pointer and no
// length. The block is 133 bytes, the number the random-line test later expects to be thrown away.
Bytes HeaderBlock(std::int32_t size) {
    Bytes block(kHeaderBlockSize);
    BuildHeaderBlock(size, block.data());
    return block;
}

// Cuts block number count, counted from 1, out of the payload. The caller keeps count between 1
// and BlockCount(payload.size()): a count of 0 would wrap the offset, and a larger one would point
// past the payload's end.
Bytes DataBlock(std::int32_t count, const Bytes& payload) {
    const std::size_t from = static_cast<std::size_t>(count - 1) * 1024;
    // The inner min keeps the subtraction from wrapping when the offset reaches the end. With 3000
    // bytes, block 3 starts at 2048 and carries 952; with 4096 bytes, block 5 starts at 4096 and
    // carries 0, so it holds nothing but fill.
    const std::size_t n =
        std::min<std::size_t>(1024, payload.size() - std::min(from, payload.size()));
    // Sized for a whole block whatever n is, since a short last block still goes out at full
    // length.
    Bytes block(kDataBlockSize);
    BuildDataBlock(count, payload.data() + from, static_cast<std::uint32_t>(n), block.data());
    return block;
}

Bytes EndBlock() {
    Bytes block(kEndBlockSize);
    BuildEndBlock(block.data());
    return block;
}

// The blocks a payload takes: one more, all fill, when it ends exactly at a block's end.
std::int32_t BlockCount(std::size_t size) {
    // 0 bytes give 1 block, 1000 give 1, 1024 give 2 and 3000 give 3. The loops below run count up
    // to and including this number.
    return static_cast<std::int32_t>(size / 1024 + 1);
}

// Ten bytes, which is where the Receive(10) calls below get their length: eight zero bytes, the
// ACK, then the request for data. Without --plain-header-ack this is the device's normal answer to
// a header block.
const Bytes kPaddedHeaderAnswer{0, 0, 0, 0, 0, 0, 0, 0, ACK, CRC_REQUEST};
const Bytes kPlainHeaderAnswer{ACK, CRC_REQUEST};
const Bytes kAck{ACK};
const Bytes kNak{NAK};
const Bytes kAckRequest{ACK, CRC_REQUEST};

// --- whole upgrades ---

struct UpgradeCase {
    const char* name;
    std::size_t payloadSize;
    // Adds --plain-header-ack to the arguments and shortens the expected header answer from ten
    // bytes to two.
    bool plainHeaderAck;
    // GoogleTest finds this by argument lookup and prints the case by its name instead of dumping
    // the bytes of the struct.
    friend void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceSimUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

// Plays a whole upgrade in lockstep, one sending and then its answer, so that a wrong reply is
// caught at the stage where it occurs. The exit status, the verdict and the file written are
// compared once the exchange is through.
TEST_P(DeviceSimUpgrade, AnswersEveryStageAndWritesTheImage) {
    const UpgradeCase& c = GetParam();
    TempDir dir;
    const Bytes payload = Pattern(c.payloadSize);
    std::vector<std::string> arguments{"--out", (dir / "received").string()};
    if (c.plainHeaderAck)
        arguments.push_back("--plain-header-ack");
    SimProcess sim(arguments);
    // A device that failed to start has no terminal to name. Stopping here shows its error output
    // instead of a puzzling failure on the line.
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    SenderLine line(sim.FarEnd());
    ASSERT_TRUE(line.IsOpen());

    // The device speaks first. Its request has to be read before the header block goes out, or it
    // would be taken for the first byte of the header's answer.
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
    line.Send(HeaderBlock(static_cast<std::int32_t>(payload.size())));
    const Bytes& headerAnswer = c.plainHeaderAck ? kPlainHeaderAnswer : kPaddedHeaderAnswer;
    ASSERT_EQ(line.Receive(headerAnswer.size()), headerAnswer);
    for (std::int32_t count = 1; count <= BlockCount(payload.size()); ++count) {
        // The next block waits for the ACK of this one. In the 300-block case the count runs past
        // 255, more than the one-byte block number can hold, so this also checks that both sides
        // wrap it alike.
        line.Send(DataBlock(count, payload));
        ASSERT_EQ(line.Receive(1), kAck) << "data block " << count;
    }
    // One EOT is enough for this device: it acknowledges at once and asks again, and that second
    // request is for the end block.
    line.Send({EOT});
    ASSERT_EQ(line.Receive(2), kAckRequest);
    line.Send(EndBlock());
    ASSERT_EQ(line.Receive(1), kAck);
    EXPECT_TRUE(line.Receive(1, kQuiet).empty()); // nothing more: no stray 'C' or padding
    line.Close();

    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    // Compared whole, so the block count matters too: an image of 1024 bytes is reported as 2
    // blocks, the block of pure fill included.
    EXPECT_EQ(sim.Verdict(), "device-sim: received " + std::to_string(payload.size()) +
                                 " bytes in " + std::to_string(BlockCount(payload.size())) +
                                 " blocks, intact");
    // The fill of the last block must not reach the file. Its length has to be the size announced
    // in the header block, not a multiple of 1024.
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received"), payload)) << "the image written differs";
}

// The sizes sit at the edges of the block arithmetic: nothing at all, one full block plus a block
// of fill, and a part-filled second block. 300 * 1024 - 17 is 307183 bytes, which makes 300 blocks
// with 1007 bytes in the last one.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DeviceSimUpgrade,
    ::testing::Values(UpgradeCase{"empty", 0, false}, UpgradeCase{"one_block_exactly", 1024, false},
                      UpgradeCase{"bytes_1500", 1500, false},
                      UpgradeCase{"bytes_1500_plain_ack", 1500, true},
                      UpgradeCase{"blocks_300_numbers_wrap", 300 * 1024 - 17, false}));

// --- faults: the device answers otherwise, the sender gives up and closes the line ---

enum class Stage { Handshake, Header, Block, Eot, End };

struct FaultCase {
    const char* name;
    // Each entry becomes a --fault option of its own. The list must not be empty, and its first
    // rule must be one that acts, because the test looks for that rule in the verdict.
    std::vector<std::string> faults;
    Stage stage;         // where the device answers otherwise
    std::int32_t block;  // Stage::Block: which data block
    Bytes answer;        // what it answers there, exactly; nothing more follows
    std::string verdict; // the start of the verdict's text
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceSimFault : public ::testing::TestWithParam<FaultCase> {};

// Three data blocks of 1024, 1024 and 952 bytes are enough to reach the stages used by the cases.
// The exchange stops at the stage of the fault, and the closing of the line is what ends the
// device's run.
TEST_P(DeviceSimFault, AnswersAsToldAndFailsTheRun) {
    const FaultCase& c = GetParam();
    const Bytes payload = Pattern(3000);
    std::vector<std::string> arguments{"--quiet"};
    for (const std::string& fault : c.faults) {
        arguments.push_back("--fault");
        arguments.push_back(fault);
    }
    SimProcess sim(arguments);
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    SenderLine line(sim.FarEnd());

    // Runs the upgrade normally up to the stage of the fault; there, takes the answer and then
    // makes sure that nothing follows it.
    Bytes answer;
    // Leaves in answer what the device sent at the faulty stage plus at most one byte too many, so
    // that the comparison further down sees both a missing and a surplus byte.
    auto takeAnswer = [&] {
        // For a silent stage there is nothing to wait for with the long default patience. The
        // quiet wait that follows is the whole check, which keeps such a case at about 300 ms.
        if (!c.answer.empty())
            answer = line.Receive(c.answer.size());
        const Bytes more = line.Receive(1, kQuiet);
        // A stray byte is added to the answer rather than checked here, so the failure message
        // shows it next to what was expected.
        answer.insert(answer.end(), more.begin(), more.end());
    };
    // Sends one piece and returns whether the upgrade goes on: true after the normal answer was
    // checked, false once the stage of the fault has been reached and its answer taken.
    auto exchange = [&](Stage stage, std::int32_t block, const Bytes& sent, const Bytes& normal) {
        line.Send(sent);
        // The block number counts at Stage::Block alone. With the fault set for block 2, block 1
        // goes the normal way, gets its ACK, and the loop continues.
        if (stage == c.stage && (stage != Stage::Block || block == c.block)) {
            takeAnswer();
            return false;
        }
        // A non-fatal check, because GoogleTest's ASSERT macros return without a value and this
        // lambda returns a bool.
        EXPECT_EQ(line.Receive(normal.size()), normal);
        return true;
    };
    // Called on the spot so that a return, or a failed ASSERT inside, leaves the exchange and not
    // the test. The closing of the line and the checks on the verdict still follow.
    [&] {
        // A handshake fault shows in the first thing the device says, before the sender has sent
        // anything, so there is no sending to pair it with.
        if (c.stage == Stage::Handshake) {
            takeAnswer();
            return;
        }
        ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
        if (!exchange(Stage::Header, 0, HeaderBlock(3000), kPaddedHeaderAnswer))
            return;
        for (std::int32_t count = 1; count <= BlockCount(payload.size()); ++count)
            if (!exchange(Stage::Block, count, DataBlock(count, payload), kAck))
                return;
        if (!exchange(Stage::Eot, 0, {EOT}, kAckRequest))
            return;
        // The end block is the last sending, so it does not matter here whether the exchange would
        // go on.
        exchange(Stage::End, 0, EndBlock(), kAck);
    }();
    EXPECT_EQ(answer, c.answer);
    // The device may still be waiting for a block at this point. Closing the line is how it learns
    // that the sender gave up, and the expected verdicts name that as the reason.
    line.Close();

    EXPECT_EQ(sim.Wait(), 1) << sim.Err();
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // verdict begins with this text. The same idiom is used throughout the tests below.
    EXPECT_EQ(sim.Verdict().rfind("device-sim: FAILED: " + c.verdict, 0), 0u) << sim.Verdict();
    // No closing parenthesis in the text looked for: further rules may follow the first one in the
    // list.
    EXPECT_NE(sim.Verdict().find("(faults applied: " + c.faults.front()), std::string::npos)
        << sim.Verdict();
}

// The verdict shows how far the device got. A NAK or silence leaves it waiting for the same piece,
// while an answer with an ACK in it moves it on: header-ack-bad ends up waiting for data block 1,
// eot-no-c for the end block. The 15 in the answer rules is hex for NAK.
INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceSimFault,
    ::testing::Values(FaultCase{"nak_block_2",
                                {"nak-block:2"},
                                Stage::Block,
                                2,
                                kNak,
                                "the sender closed the line (device waiting for data block 2)"},
                      FaultCase{"header_ack_bad",
                                {"header-ack-bad"},
                                Stage::Header,
                                0,
                                {0, 0, 0, 0, 0, 0, 0, 0, ACK, NAK},
                                "the sender closed the line (device waiting for data block 1)"},
                      FaultCase{"eot_without_c",
                                {"eot-no-c"},
                                Stage::Eot,
                                0,
                                kAck,
                                "the sender closed the line (device waiting for the end block)"},
                      FaultCase{"end_nak",
                                {"end-nak"},
                                Stage::End,
                                0,
                                kNak,
                                "the sender closed the line (device waiting for the end block)"},
                      FaultCase{"silent_handshake",
                                {"silent:handshake"},
                                Stage::Handshake,
                                0,
                                {},
                                "the sender closed the line (device waiting for the header block)"},
                      FaultCase{"silent_header",
                                {"silent:header"},
                                Stage::Header,
                                0,
                                {},
                                "the sender closed the line (device waiting for the header block)"},
                      FaultCase{"silent_block_3",
                                {"silent:block:3"},
                                Stage::Block,
                                3,
                                {},
                                "the sender closed the line (device waiting for data block 3)"},
                      FaultCase{"silent_eot",
                                {"silent:eot"},
                                Stage::Eot,
                                0,
                                {},
                                "the sender closed the line (device waiting for EOT)"},
                      FaultCase{"answer_header_with_nak",
                                {"answer:header:15"},
                                Stage::Header,
                                0,
                                kNak,
                                "the sender closed the line (device waiting for the header block)"},
                      FaultCase{
                          "handshake_nak_first",
                          {"answer:handshake:15"},
                          Stage::Handshake,
                          0,
                          kNak,
                          "the sender closed the line (device waiting for the header block)"}));

// A rule is used up when it acts. The first copy of block 2 meets the NAK, the second gets the
// ordinary ACK, and the upgrade runs on to an intact image.
TEST(DeviceSimFaults, ARetransmittedBlockAfterNakIsTaken) {
    TempDir dir;
    const Bytes payload = Pattern(2500);
    SimProcess sim({"--quiet", "--fault", "nak-block:2", "--out", (dir / "received").string()});
    SenderLine line(sim.FarEnd());
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
    // 2500 bytes make three blocks, the last with 452 bytes of payload, so the block sent twice is
    // a full one in the middle.
    line.Send(HeaderBlock(2500));
    ASSERT_EQ(line.Receive(10), kPaddedHeaderAnswer);
    line.Send(DataBlock(1, payload));
    ASSERT_EQ(line.Receive(1), kAck);
    line.Send(DataBlock(2, payload));
    ASSERT_EQ(line.Receive(1), kNak);
    line.Send(DataBlock(2, payload)); // a retrying sender: not a block received twice
    ASSERT_EQ(line.Receive(1), kAck);
    line.Send(DataBlock(3, payload));
    ASSERT_EQ(line.Receive(1), kAck);
    line.Send({EOT});
    ASSERT_EQ(line.Receive(2), kAckRequest);
    line.Send(EndBlock());
    ASSERT_EQ(line.Receive(1), kAck);
    line.Close();
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    // A fault that the sender recovers from does not fail the run: the exit status is 0, yet the
    // verdict still lists the rule that acted.
    EXPECT_EQ(sim.Verdict(), "device-sim: received 2500 bytes in 3 blocks, intact (faults "
                             "applied: nak-block:2)");
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received"), payload));
}

// The payload would take five blocks and the device leaves after two, so the sender is in the
// middle of its work when the line goes.
TEST(DeviceSimFaults, HangUpAfterABlockClosesTheLineAndTheLink) {
    TempDir dir;
    const Bytes payload = Pattern(5000);
    const std::filesystem::path link = dir / "COM1";
    SimProcess sim({"--fault", "hangup-after:2", "--link", link.string()});
    // The link has to be in place as soon as the process object is constructed, since the sender
    // opens the line through it right away.
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    // Opened by the link instead of the terminal's own name, which shows that the link leads to
    // the device.
    SenderLine line(link.string());
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
    line.Send(HeaderBlock(5000));
    ASSERT_EQ(line.Receive(10), kPaddedHeaderAnswer);
    for (std::int32_t count = 1; count <= 2; ++count) {
        line.Send(DataBlock(count, payload));
        ASSERT_EQ(line.Receive(1), kAck) << count; // the last ACK still gets through
    }
    // The count of bytes sent is not checked: the line may be gone before or during this write.
    line.Send(DataBlock(3, payload));
    EXPECT_TRUE(line.Receive(1).empty());
    // An empty Receive could also mean a device that is merely silent. This tells a closed line
    // from a quiet one.
    EXPECT_TRUE(line.HungUp());
    EXPECT_EQ(sim.Wait(), 1) << sim.Err();
    EXPECT_EQ(sim.Verdict(), "device-sim: FAILED: hung up the line after data block 2, as the "
                             "fault asked (faults applied: hangup-after:2)");
    // symlink_status looks at the link itself. A plain exists(link) follows it, and would report
    // false for a link left behind that points to a terminal already gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// --- a device that stops reading: the line takes nothing more from the sender ---

// The sender's sendings of a whole upgrade of payload, each with the device's normal answer.
std::vector<std::pair<Bytes, Bytes>> Sendings(const Bytes& payload) {
    const auto size = static_cast<std::int32_t>(payload.size());
    // The order gives the indexes the tests below rely on: 0 is the header block, 1 to n the data
    // blocks, n + 1 the EOT and n + 2 the end block. For 3000 bytes that is six entries, with the
    // EOT at 4 and the end block at 5.
    std::vector<std::pair<Bytes, Bytes>> sendings{{HeaderBlock(size), kPaddedHeaderAnswer}};
    for (std::int32_t count = 1; count <= BlockCount(payload.size()); ++count)
        sendings.emplace_back(DataBlock(count, payload), kAck);
    sendings.emplace_back(Bytes{EOT}, kAckRequest);
    sendings.emplace_back(EndBlock(), kAck);
    return sendings;
}

struct StopReadingCase {
    const char* name;
    std::string fault;
    // Also the index of the first sending that must be refused, as the entries before it were all
    // answered.
    std::size_t answered;     // sendings answered as usual before the stop
    std::string stoppedAfter; // as the verdict names the stage
    friend void PrintTo(const StopReadingCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceSimStopReading : public ::testing::TestWithParam<StopReadingCase> {};

// Up to its stage the device answers as usual. Then the sender's next sending goes nowhere: not
// one byte of it is taken however long the sender waits, and the device neither asks nor
// answers again. It ends as soon as the sender lets go of the line, long before its idle
// time-out.
TEST_P(DeviceSimStopReading, TakesNotOneByteMoreAndEndsWhenTheSenderLetsGo) {
    const StopReadingCase& c = GetParam();
    const auto sendings = Sendings(Pattern(3000));
    // The idle time-out is set to 600 s, far above the 10 s the test waits for the exit, so an
    // exit in time can come from the closed line but not from the time-out.
    SimProcess sim({"--quiet", "--fault", c.fault, "--idle-timeout", "600"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    SenderLine line(sim.FarEnd());
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
    for (std::size_t i = 0; i < c.answered; ++i) {
        line.Send(sendings[i].first);
        ASSERT_EQ(line.Receive(sendings[i].second.size()), sendings[i].second) << i;
    }
    // Send returns how many bytes the line took. Zero is demanded, not merely fewer than the whole
    // block: a device that read even a little would let some through.
    EXPECT_EQ(line.Send(sendings[c.answered].first), 0u) << "the line still took bytes";
    // Longer than the second after which a device that reads nothing would ask again.
    EXPECT_TRUE(line.Receive(1, 1500ms).empty()) << "the device spoke again";
    line.Close();

    EXPECT_EQ(sim.Wait(kPatience), 1) << sim.Err();
    // The text ends just after the words about the sender. What follows there depends on the stage
    // and is not compared.
    EXPECT_EQ(sim.Verdict().rfind("device-sim: FAILED: stopped reading after " + c.stoppedAfter +
                                      ", as the fault asked; the sender closed the line ",
                                  0),
              0u)
        << sim.Verdict();
    EXPECT_NE(sim.Verdict().find("(faults applied: " + c.fault + ")"), std::string::npos)
        << sim.Verdict();
}

// The number is the count of answered sendings. After data block 2 it is 3, header block and two
// data blocks, so data block 3 is the one refused; after the EOT it is 5, so the end block is
// refused.
INSTANTIATE_TEST_SUITE_P(
    StopReading, DeviceSimStopReading,
    ::testing::Values(
        StopReadingCase{"after_the_handshake", "stop-reading:handshake", 0, "the handshake"},
        StopReadingCase{"after_the_header_block", "stop-reading:header", 1, "the header block"},
        StopReadingCase{"after_data_block_2", "stop-reading:block:2", 3, "data block 2"},
        StopReadingCase{"after_eot", "stop-reading:eot", 5, "EOT"}));

// With --units the line is let go of with the device that stopped reading: the next device on
// it asks and takes a whole upgrade.
TEST(DeviceSimFaults, AfterADeviceThatStoppedReadingTheNextOneIsServed) {
    TempDir dir;
    // The fault rule belongs to the whole run of two devices, not to one of them. The first uses
    // it up, and the gap of 0.3 s lies between the two.
    SimProcess sim({"--units", "2", "--gap", "0.3", "--fault", "stop-reading:block:2", "--out",
                    (dir / "received").string()});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    {
        // Kept in a scope of its own so that the line is closed at the end of it, before the wait
        // for the device's message.
        const auto sendings = Sendings(Pattern(3000));
        SenderLine line(sim.FarEnd());
        ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
        for (std::size_t i = 0; i < 3; ++i) {
            line.Send(sendings[i].first);
            ASSERT_EQ(line.Receive(sendings[i].second.size()), sendings[i].second) << i;
        }
        // Index 3 is data block 3, the first sending after the stage at which the device stops
        // reading.
        ASSERT_EQ(line.Send(sendings[3].first), 0u);
    }
    // A sender that opened the line before the first device saw it closed would be taken for
    // the same one.
    ASSERT_TRUE(sim.WaitForErr("the sender closed the line", kPatience)) << sim.Err();

    // One data block: the rule, which waits for block 2, does not act on this device.
    const Bytes small = Pattern(700);
    SenderLine line(sim.FarEnd());
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
    // 700 bytes take four sendings: header block, one data block, EOT and end block.
    for (const auto& [sent, answer] : Sendings(small)) {
        line.Send(sent);
        ASSERT_EQ(line.Receive(answer.size()), answer);
    }
    line.Close();
    // One failed device is enough for exit status 1, even though the last one took its image
    // intact.
    EXPECT_EQ(sim.Wait(), 1) << sim.Err(); // the first device failed
    // With more than one unit the images are kept apart: the second device writes to the --out
    // path with .2 added.
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received.2"), small));
}

// --- a line of random bytes ---

struct RandomLineCase {
    const char* name;
    // Bytes per second, not bits: the test divides the byte count by it to get the shortest time
    // allowed.
    std::uint32_t rate;
    std::uint64_t seed;
    friend void PrintTo(const RandomLineCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceSimRandomLine : public ::testing::TestWithParam<RandomLineCase> {};

// A board at the wrong line speed: bytes that depend on the seed alone, never more than the
// rate, while what the sender writes is taken and thrown away; no payload byte is ever kept.
TEST_P(DeviceSimRandomLine, SendsTheSeedsBytesAtItsRateAndKeepsNothing) {
    const RandomLineCase& c = GetParam();
    TempDir dir;
    // Builds the RATE:SEED value of the option, 20000:713 for the second case, so that the three
    // devices differ in the seed alone.
    const auto rule = [&c](std::uint64_t seed) {
        return std::to_string(c.rate) + ":" + std::to_string(seed);
    };
    // Three devices run side by side: the one under test, a twin with the same seed, and one with
    // the next seed. Just the first has an output file, which is looked at in the end.
    SimProcess sim({"-q", "--random-line", rule(c.seed), "--out", (dir / "received").string()});
    SimProcess twin({"-q", "--random-line", rule(c.seed)});
    SimProcess other({"-q", "--random-line", rule(c.seed + 1)});
    // Long enough for the rate to show: 2048 bytes take 1.024 s at 2000 a second and still 10.24
    // ms at 200000.
    constexpr std::size_t kBytes = 2048;

    SenderLine line(sim.FarEnd());
    const auto opened = Clock::now();
    const Bytes heard = line.Receive(kBytes);
    const auto elapsed = Clock::now() - opened;
    ASSERT_EQ(heard.size(), kBytes);
    // The device counts its rate from when it saw the line open, a little after this.
    EXPECT_GE(elapsed, std::chrono::microseconds(kBytes * 1'000'000 / c.rate))
        << "faster than its rate";
    for (SimProcess* peer : {&twin, &other}) {
        SenderLine peerLine(peer->FarEnd());
        const Bytes peerHeard = peerLine.Receive(kBytes);
        // One comparison covers both peers. The twin's bytes must equal those heard first, and the
        // bytes of the device with the other seed must differ.
        EXPECT_EQ(peerHeard == heard, peer == &twin) << "the same seed, the same bytes";
    }

    // A well-formed header block, which a listening device would acknowledge. Here its 133 bytes
    // have to appear in the verdict as thrown away.
    line.Send(HeaderBlock(1000));
    line.Close();
    EXPECT_EQ(sim.Wait(), 1) << sim.Err();
    const std::string verdict = sim.Verdict();
    EXPECT_EQ(
        verdict.rfind("device-sim: FAILED: random bytes only, the sender closed the line: ", 0), 0u)
        << verdict;
    EXPECT_NE(verdict.find(", 133 received and thrown away, 0 payload bytes kept"),
              std::string::npos)
        << verdict;
    // The output file is created all the same, and stays empty. An absent file would fail here
    // before the content is looked at.
    EXPECT_TRUE(std::filesystem::exists(dir / "received"));
    EXPECT_TRUE(ReadFileBytes(dir / "received").empty());
}

INSTANTIATE_TEST_SUITE_P(RandomLine, DeviceSimRandomLine,
                         ::testing::Values(RandomLineCase{"slow_2000_seed_1", 2000, 1},
                                           RandomLineCase{"bytes_20000_seed_713", 20000, 713},
                                           RandomLineCase{"fast_200000_seed_42", 200000, 42}));

TEST(DeviceSimRandomLine, GivesUpOnASilentSenderAndWithoutOne) {
    // The flag says whether a sender opens the line without sending anything. The two time-outs
    // carry different reasons, and with nobody on the line the device must not have sent a byte.
    const std::pair<bool, std::string> cases[] = {
        {true, "nothing from the sender for 0.5 s: "},
        {false, "no sender opened the line within 0.5 s: 0 bytes sent, "},
    };
    for (const auto& [senderOpens, reason] : cases) {
        SCOPED_TRACE(reason);
        SimProcess sim({"-q", "--random-line", "20000", "--idle-timeout", "0.5"});
        ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
        // Declared outside the condition so that an opened line stays open during the wait. Closed
        // earlier, the device would report a sender that left instead of a silent one.
        std::optional<SenderLine> line;
        if (senderOpens)
            line.emplace(sim.FarEnd());
        EXPECT_EQ(sim.Wait(kPatience), 1) << sim.Err();
        EXPECT_EQ(sim.Verdict().rfind("device-sim: FAILED: random bytes only, " + reason, 0), 0u)
            << sim.Verdict();
        // The space before the 0 matters: without it, a count such as 10 would match as well.
        EXPECT_NE(sim.Verdict().find(" 0 received and thrown away, 0 payload bytes kept"),
                  std::string::npos)
            << sim.Verdict();
    }
}

// --- broken input from the sender: NAK, a verdict that names it, exit 1 ---

struct BrokenCase {
    const char* name;
    Bytes afterHeader; // sent after the header block of a 3000-byte payload was acknowledged
    // Compared with the tail of what was received, since the ACKs of the good blocks come before
    // it.
    Bytes answer;      // the device's last answer
    std::string verdict;
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceSimBrokenInput : public ::testing::TestWithParam<BrokenCase> {};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Takes the block by value, so the caller's copy stays whole. Flipping the one bit 0x40 guarantees
// a changed byte; the offset must lie inside the block.
Bytes Damaged(Bytes block, std::size_t offset) {
    block[offset] ^= 0x40;
    return block;
}

// The whole faulty sequence goes out in one write, without waiting for the answers between blocks.
// The device has to find the block boundaries in the stream by itself.
TEST_P(DeviceSimBrokenInput, NaksAndNamesTheFault) {
    const BrokenCase& c = GetParam();
    SimProcess sim({"--quiet"});
    SenderLine line(sim.FarEnd());
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
    line.Send(HeaderBlock(3000));
    ASSERT_EQ(line.Receive(10), kPaddedHeaderAnswer);
    line.Send(c.afterHeader);
    // Every complete block before the broken one is acknowledged; the broken one gets the answer.
    const Bytes received = line.Receive(16, kQuiet);
    ASSERT_FALSE(received.empty());
    // The subtraction needs at least as many bytes received as the answer has. The answers in the
    // table are one byte long, and the check above rules out an empty reception.
    EXPECT_EQ(Bytes(received.end() - static_cast<std::ptrdiff_t>(c.answer.size()), received.end()),
              c.answer);
    line.Close();
    EXPECT_EQ(sim.Wait(), 1) << sim.Err();
    EXPECT_EQ(sim.Verdict().rfind("device-sim: FAILED: " + c.verdict, 0), 0u) << sim.Verdict();
}

const Bytes kPayload3000 = Pattern(3000);

// Offset 2 is the complement of the block number: 0xFE with bit 0x40 flipped is 0xBE, as the
// verdict says. Offset 700 falls among the data, where the CRC alone reveals the damage. In the
// garbage case the verdict names 0x68, the 'h', which is the first byte that cannot start a block.
INSTANTIATE_TEST_SUITE_P(
    Broken, DeviceSimBrokenInput,
    ::testing::Values(BrokenCase{"bad_crc_in_block_2",
                                 Concat({DataBlock(1, kPayload3000),
                                         Damaged(DataBlock(2, kPayload3000), 700)}),
                                 kNak, "bad CRC in data block 2"},
                      BrokenCase{"block_1_twice",
                                 Concat({DataBlock(1, kPayload3000), DataBlock(1, kPayload3000)}),
                                 kNak, "block 1 received twice"},
                      BrokenCase{"bad_complement", Damaged(DataBlock(1, kPayload3000), 2), kNak,
                                 "block number 0x01 with complement 0xBE (should be 0xFE)"},
                      BrokenCase{"garbage",
                                 {'h', 'e', 'l', 'l', 'o'},
                                 kNak,
                                 "unexpected byte 0x68 where data block 1 should begin"},
                      BrokenCase{"eot_too_early", Concat({DataBlock(1, kPayload3000), Bytes{EOT}}),
                                 kNak, "EOT after 1024 of 3000 bytes: the image is short"}));

// A block cut short is not an error while the line is open, as the rest may still come. The device
// stays quiet over it, and the closing of the line turns it into a failure.
TEST(DeviceSimBrokenInput, ATruncatedBlockIsNamedWhenTheSenderLeaves) {
    SimProcess sim({"--quiet"});
    SenderLine line(sim.FarEnd());
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});
    line.Send(HeaderBlock(3000));
    ASSERT_EQ(line.Receive(10), kPaddedHeaderAnswer);
    const Bytes block = DataBlock(1, kPayload3000);
    line.Send(Bytes(block.begin(), block.begin() + 500));
    EXPECT_TRUE(line.Receive(1, kQuiet).empty());
    line.Close();
    EXPECT_EQ(sim.Wait(), 1);
    // 1029 is the full length of a data block: three bytes in front, 1024 of data and two of CRC.
    EXPECT_EQ(sim.Verdict(), "device-sim: FAILED: the sender closed the line (device inside data "
                             "block 1 (500 of 1029 bytes))");
}

// --- the line itself ---

TEST(DeviceSimLine, RequestsOnlyWhileTheSenderListensAndRepeatsEverySecond) {
    SimProcess sim({"--quiet"});
    ASSERT_FALSE(sim.FarEnd().empty());
    // Longer than the one-second interval between requests. A device that asked an unopened line
    // would have left at least one extra request waiting here.
    std::this_thread::sleep_for(1300ms); // a real line loses what is sent to nobody
    SenderLine line(sim.FarEnd());
    const auto opened = Clock::now();
    // Room for four bytes but exactly one expected, so requests piled up during the sleep would
    // show.
    EXPECT_EQ(line.Receive(4, kQuiet), Bytes{CRC_REQUEST});
    EXPECT_EQ(line.Receive(1, 3s), Bytes{CRC_REQUEST});
    // 900 ms and not a full second, because the clock is started after the line was opened and the
    // first request may already have gone out by then.
    EXPECT_GE(Clock::now() - opened, 900ms); // the second one a second after the first
    line.Close();
    // A sender that opens the line and leaves without an upgrade makes a failed run.
    EXPECT_EQ(sim.Wait(), 1);
}

TEST(DeviceSimLine, PacedLineTakesTheLineTimeOfEveryByte) {
    const Bytes payload = Pattern(4096); // five data blocks, the last all fill
    SimProcess sim({"--quiet", "--baud", "115200"});
    SenderLine line(sim.FarEnd());
    ASSERT_EQ(line.Receive(1), Bytes{CRC_REQUEST});

    // Started after the first request was read, so that byte is not part of the time computed
    // below.
    const auto start = Clock::now();
    line.Send(HeaderBlock(4096));
    ASSERT_EQ(line.Receive(10), kPaddedHeaderAnswer);
    // The header block and the answer, 143 bytes of ten bits, cannot take less on the line.
    EXPECT_GE(Clock::now() - start, 143 * 10 * 1'000'000'000LL / 115200 * 1ns);
    for (std::int32_t count = 1; count <= 5; ++count) {
        line.Send(DataBlock(count, payload));
        ASSERT_EQ(line.Receive(1), kAck);
    }
    line.Send({EOT});
    ASSERT_EQ(line.Receive(2), kAckRequest);
    line.Send(EndBlock());
    ASSERT_EQ(line.Receive(1), kAck);
    const auto elapsed = Clock::now() - start;
    line.Close();

    // In order: the header block and its ten-byte answer, five data blocks with an ACK each, the
    // EOT and its two-byte answer, the end block and its ACK. That makes 5430 bytes, or about 471
    // ms at ten bits a byte.
    const long long lineBytes = 133 + 10 + 5 * (1029 + 1) + 1 + 2 + 133 + 1;
    // Just a lower bound is checked. A loaded machine may take longer, but nothing can make a
    // paced line faster.
    EXPECT_GE(elapsed, lineBytes * 10 * 1'000'000'000LL / 115200 * 1ns)
        << "answered faster than a 115200 bit/s line carries";
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
}

TEST(DeviceSimLine, LinkIsMadeReplacesAStaleOneAndGoesOnSigterm) {
    TempDir dir;
    const std::filesystem::path link = dir / "COM1";
    // Left as by an earlier run: a symlink whose target is not there. The device has to replace it
    // instead of refusing the name as taken.
    std::filesystem::create_symlink("/dev/pts/does-not-exist", link);
    SimProcess sim({"--link", link.string()});
    ASSERT_FALSE(sim.FarEnd().empty());
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    // read_symlink gives the stored target without opening it, which must be the very name the
    // device announced.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.FarEnd());

    ::kill(sim.Pid(), SIGTERM);
    // An exit status of 1 means that the device caught the signal and ended by itself, which is
    // what lets it print a verdict and remove the link.
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_NE(sim.Verdict().find("FAILED: interrupted by signal"), std::string::npos)
        << sim.Verdict();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// A regular file under the link's name stops the device before it serves anybody. Exit status 3
// sets this apart from a failed run, 1, and a usage error, 2.
TEST(DeviceSimLine, LeavesAnythingButASymlinkAlone) {
    TempDir dir;
    const auto file = dir.Write("COM1", {1, 2, 3});
    const CommandResult result = RunCommand(DEVICE_SIM_PATH, {"--link", file.string()});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find("is not a symlink"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFileBytes(file), (Bytes{1, 2, 3}));
}

TEST(DeviceSimLine, GivesUpWhenNoSenderComes) {
    // RunCommand waits for the program to end, so the device's own time-out is what finishes this
    // test.
    const CommandResult result = RunCommand(DEVICE_SIM_PATH, {"--idle-timeout", "0.3", "-q"});
    EXPECT_EQ(result.exitCode, 1);
    // Compared whole, newline included: with -q the verdict is the one thing written to the error
    // output. The name of the terminal goes to the standard output instead.
    EXPECT_EQ(result.err, "device-sim: FAILED: no sender opened the line within 0.3 s\n");
    EXPECT_EQ(result.out.rfind("/dev/pts/", 0), 0u) << result.out;
}

TEST(DeviceSimCommandLine, HelpNamesEveryOptionAndFault) {
    const CommandResult help = RunCommand(DEVICE_SIM_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The help text is searched for each word by itself, so its layout and order are free to
    // change. A new option or fault needs an entry here to be covered.
    for (const char* word : {"--link",
                             "--out",
                             "--baud",
                             "--plain-header-ack",
                             "--idle-timeout",
                             "--fault",
                             "--quiet",
                             "nak-block:N",
                             "silent:STAGE",
                             "header-ack-bad",
                             "hangup-after:N",
                             "eot-no-c",
                             "end-nak",
                             "answer:STAGE:HEX",
                             "delay:STAGE:MS",
                             "--noise BER[:SEED]",
                             "--noise-back BER[:SEED]",
                             "--console uboot",
                             "--console menu",
                             "--countdown SECS",
                             "crc-wrong",
                             "stop-reading:STAGE",
                             "--random-line RATE[:SEED]",
                             "Exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    // A rule that cannot be read is a usage error, found before the device sets up its line.
    const CommandResult wrong = RunCommand(DEVICE_SIM_PATH, {"--fault", "nak-block:0"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("counted from 1"), std::string::npos) << wrong.err;
    EXPECT_TRUE(wrong.out.empty()); // no pseudo-terminal made
}

// --- a real YMODEM sender: lrzsz's sb, through socat ---

TEST(DeviceSimPeer, LrzszSbSendsAFile) {
    const std::string socat = FindProgram("socat");
    // Missing programs skip the test instead of failing it, so the rest of the suite runs on a
    // machine without them.
    if (socat.empty() || FindProgram("sb").empty())
        GTEST_SKIP() << "needs socat and lrzsz (make test installs them)";
    TempDir dir;
    const Bytes file = Pattern(5000);
    const auto source = dir.Write("fw.bin", file);
    // sb takes 0x00 before the ACK to its header block for garbage, so the device answers plainly.
    SimProcess sim({"--plain-header-ack", "--out", (dir / "received").string(), "-q"});
    ASSERT_FALSE(sim.FarEnd().empty());
    // socat joins the device's terminal to the standard input and output of sb. The raw and echo=0
    // settings keep the terminal from altering or repeating bytes, cd lets sb announce the bare
    // file name, and -k asks for blocks of 1024 bytes.
    const CommandResult sender =
        RunCommand(socat, {"FILE:" + sim.FarEnd() + ",raw,echo=0",
                           "SYSTEM:cd " + dir.Path().string() + " && exec sb --ymodem -k fw.bin"});
    EXPECT_EQ(sender.exitCode, 0) << sender.err;
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    // sb sends the tail of a file in 128-byte blocks, so the block count is its own.
    EXPECT_EQ(sim.Verdict().rfind("device-sim: received 5000 bytes in ", 0), 0u) << sim.Verdict();
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received"), file));
}

} // namespace
