// upgrade-cli --tolerant against the receivers that answer otherwise than the device the window
// is built for, played by device-sim: U-Boot's loady (ACK alone to the header block and a late
// 'C'; ACK, ACK, 'C' to EOT), receivers that answer the first EOT with NAK, and lrzsz's rb. The
// strict profile must fail against them without claiming success, and the tolerant one must
// never send anything twice but the EOT the receiver asked for again.
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/ByteChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RbFixture.h"
#include "tests/support/SenderLine.h"
#include "tools/DeviceSimOptions.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ymodem;

namespace {

using namespace hardening;

struct ReceiverCase {
    const char* name;
    bool tolerant;
    std::vector<std::string> deviceArguments;
    bool succeeds;
    std::size_t eots;    // how often the device saw EOT
    std::string verdict; // the device's, from its start
    friend void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.name; }
};

class OtherReceivers : public ::testing::TestWithParam<ReceiverCase> {};

TEST_P(OtherReceivers, TolerantCarriesTheImageAndStrictNeverClaimsSuccess) {
    const ReceiverCase& c = GetParam();
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(5000);
    const auto image = dir.Write("fw.bin", imageBytes);
    LinkedDeviceSim device = StartDevice(dir, c.deviceArguments);
    ASSERT_TRUE(device.Ready()) << device.Err();

    ChildProcess cli(UPGRADE_CLI_PATH, CliArguments(device.Link().string(), image, c.tolerant));
    const int exitCode = cli.Wait(kPatience);
    const int deviceExit = device.Wait(kPatience);
    const std::string& deviceSaid = device.Err();
    if (c.succeeds) {
        EXPECT_EQ(exitCode, 0) << cli.Out() << cli.Err();
        EXPECT_EQ(cli.Out(), "File verified!\nConnecting.... Connected.\nInitializing.... "
                             "Complete.\nUpgrading....\nUpgrade successful!\n");
        EXPECT_EQ(deviceExit, 0) << deviceSaid;
        EXPECT_TRUE(SameBytes(ReadFileBytes(device.Received()), PayloadOf(imageBytes)));
    } else {
        EXPECT_EQ(exitCode, 6) << cli.Out() << cli.Err();
        EXPECT_TRUE(cli.Out().ends_with(kErrorLine)) << cli.Out();
        EXPECT_EQ(cli.Out().find("successful"), std::string::npos);
        EXPECT_EQ(deviceExit, 1) << deviceSaid;
    }
    EXPECT_EQ(device.LastErrLine().rfind("device-sim: " + c.verdict, 0), 0u)
        << device.LastErrLine();
    EXPECT_EQ(Occurrences(deviceSaid, "device-sim: EOT after"), c.eots) << deviceSaid;
    EXPECT_EQ(deviceSaid.find("twice"), std::string::npos) << deviceSaid;
}

const std::string kIntact = "received 5000 bytes in 5 blocks, intact";
// Quick stand-ins for U-Boot: its answers, with the 'C' after the header block 0.3 s late
// instead of 4.25 s.
const std::vector<std::string> kQuickUBoot = {"--fault", "late-c:header:300", "--profile", "uboot"};

INSTANTIATE_TEST_SUITE_P(
    Profiles, OtherReceivers,
    ::testing::Values(
        ReceiverCase{
            "LateCAfterTheHeader", true, {"--fault", "late-c:header:300"}, true, 1, kIntact},
        ReceiverCase{"LateCAfterEot", true, {"--fault", "late-c:eot:300"}, true, 1, kIntact},
        ReceiverCase{"NakToTheFirstEot", true, {"--fault", "answer:eot:15"}, true, 2, kIntact},
        ReceiverCase{"AckAckCAfterEot", true, {"--fault", "answer:eot:060643"}, true, 1, kIntact},
        ReceiverCase{"NakEotProfile", true, {"--profile", "nak-eot"}, true, 2, kIntact},
        ReceiverCase{"QuickUBoot", true, kQuickUBoot, true, 1, kIntact},
        ReceiverCase{
            "QuickUBootWithNakToTheFirstEot",
            true,
            {"--fault", "late-c:header:300", "--fault", "answer:eot:15", "--profile", "uboot"},
            true,
            2,
            kIntact},
        // U-Boot's own timing, the 'C' 4.25 s after the header block's ACK: about 5 s.
        ReceiverCase{"UBoot", true, {"--profile", "uboot"}, true, 1, kIntact},
        // The strict profile: ACK and the late 'C' fall into one read of the header stage (it
        // waits out that read, 4 s), then ACK, ACK where ACK, 'C' belongs fails EOT.
        ReceiverCase{"QuickUBootStrict", false, kQuickUBoot, false, 1,
                     "FAILED: the sender closed the line (device waiting for the end block)"},
        ReceiverCase{"NakToTheFirstEotStrict",
                     false,
                     {"--profile", "nak-eot"},
                     false,
                     1,
                     "FAILED: the sender closed the line (device waiting for EOT)"},
        ReceiverCase{"AckAckCAfterEotStrict",
                     false,
                     {"--fault", "answer:eot:060643"},
                     false,
                     1,
                     "FAILED: the sender closed the line (device waiting for the end block)"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- lrzsz's rb, which the strict profile serves, still served by the tolerant one ---

class TolerantAgainstRb : public AgainstRb {};

TEST_P(TolerantAgainstRb, RbReceivesTheImage) {
    ChildProcess cli(UPGRADE_CLI_PATH, CliArguments(m_rb->Line().string(), m_image, true));
    EXPECT_EQ(cli.Wait(kPatience), 0) << cli.Out() << cli.Err();
    EXPECT_TRUE(cli.Out().ends_with(kSuccessLine)) << cli.Out();
    EXPECT_EQ(m_rb->Wait(), 0) << m_rb->Err();
    // An empty payload carries no size digits, which rb takes for an unknown size: it keeps the
    // one block of fill that such a payload takes.
    const Bytes expected = GetParam() == 0 ? Bytes(1024, FILL) : PayloadOf(m_imageBytes);
    EXPECT_TRUE(SameBytes(m_rb->Received(), expected));
}

INSTANTIATE_TEST_SUITE_P(Payloads, TolerantAgainstRb, ::testing::Values(0u, 70u * 1024u));

// --- device-sim's receiver profiles themselves ---

TEST(DeviceSimProfiles, ReadLateRequestsAndProfiles) {
    DeviceSimOptions options;
    std::string error;
    ASSERT_TRUE(ParseDeviceSimOptions(
        {"--profile", "uboot", "--fault", "late-c:header:300", "--fault", "late-c:eot"}, options,
        error))
        << error;
    const auto& rules = options.faults.Rules();
    ASSERT_EQ(rules.size(), 4u);
    // The rules given on their own come first, so they win over the profile's.
    EXPECT_EQ(rules[0].ruleText, "late-c:header:300");
    EXPECT_EQ(rules[0].stage, FaultStage::Header);
    EXPECT_EQ(rules[0].action, FaultAction::LateRequest);
    EXPECT_EQ(rules[0].delay, 300ms);
    EXPECT_EQ(rules[1].stage, FaultStage::Eot);
    EXPECT_EQ(rules[1].delay, CFaultPlan::kDefaultLateRequest);
    EXPECT_EQ(rules[2].ruleText, "late-c:header");
    EXPECT_EQ(rules[2].delay, 4250ms);
    EXPECT_EQ(rules[3].ruleText, "answer:eot:060643");
    EXPECT_EQ(options.requestInterval, 4750ms);
    EXPECT_EQ(options.endBlockDeadline, 2000ms);

    DeviceSimOptions plain;
    ASSERT_TRUE(ParseDeviceSimOptions({}, plain, error));
    EXPECT_EQ(plain.requestInterval, 1000ms);
    EXPECT_EQ(plain.endBlockDeadline, 0ms);

    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--fault", "late-c:block:2"}, "late-c applies to header or eot"},
        {{"--fault", "late-c:end"}, "late-c applies to header or eot"},
        {{"--fault", "late-c"}, "unknown fault"},
        {{"--fault", "late-c:header:"}, "a delay is 0 to"},
        {{"--fault", "late-c:eot:soon"}, "a delay is 0 to"},
        {{"--profile", "minicom"}, "unknown profile \"minicom\""},
        {{"--profile", "uboot", "--profile", "uboot"}, "--profile given twice"},
    };
    for (const auto& [arguments, reason] : refused) {
        DeviceSimOptions options2;
        EXPECT_FALSE(ParseDeviceSimOptions(arguments, options2, error)) << arguments[1];
        EXPECT_NE(error.find(reason), std::string::npos) << arguments[1] << ": " << error;
    }

    const CommandResult help = RunCommand(DEVICE_SIM_PATH, {"--help"});
    for (const char* word : {"late-c:STAGE[:MS]", "--profile NAME", "uboot", "nak-eot"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

Bytes Block(void (*build)(std::uint8_t*), std::size_t size) {
    Bytes block(size);
    build(block.data());
    return block;
}

TEST(DeviceSimProfiles, UBootAsksSeldomAnswersLateAndGivesUpOnALateEndBlock) {
    TempDir dir;
    const Bytes payload = PayloadOf(MakeImageBytes(100));
    LinkedDeviceSim device =
        StartDevice(dir, {"--fault", "late-c:header:200", "--profile", "uboot"});
    ASSERT_TRUE(device.Ready()) << device.Err();
    SenderLine line(device.FarEnd());
    ASSERT_TRUE(line.IsOpen());

    EXPECT_EQ(line.Receive(1, 5s), Bytes{CRC_REQUEST});
    EXPECT_TRUE(line.Receive(1, 1500ms).empty()) << "asks every 4.75 s, not every second";
    Bytes header(kHeaderBlockSize);
    BuildHeaderBlock(100, header.data());
    line.Send(header);
    EXPECT_EQ(line.Receive(2, 5s), (Bytes{ACK, CRC_REQUEST})) << "ACK alone, then the late 'C'";
    Bytes data(kDataBlockSize);
    BuildDataBlock(1, payload.data(), 100, data.data());
    line.Send(data);
    EXPECT_EQ(line.Receive(1, 5s), Bytes{ACK});
    line.Send({EOT});
    EXPECT_EQ(line.Receive(3, 5s), (Bytes{ACK, ACK, CRC_REQUEST}));
    std::this_thread::sleep_for(2500ms); // longer than U-Boot waits for the end block
    line.Send(Block(BuildEndBlock, kEndBlockSize));
    EXPECT_TRUE(line.Receive(1, 500ms).empty()) << "a receiver that gave up answers nothing";

    EXPECT_EQ(device.Wait(kPatience), 1);
    EXPECT_EQ(device.LastErrLine().rfind(
                  "device-sim: FAILED: the end block did not begin within 2 s of the 'C' after "
                  "EOT",
                  0),
              0u)
        << device.LastErrLine();
}

} // namespace
