#include "profile/BuiltinProfiles.h"
#include "profile/DeviceProfile.h"
#include "profile/ProfilePrinter.h"
#include "profile/Variables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

DeviceProfile ParseBuiltin(std::string_view name) {
    DeviceProfile profile;
    ProfileError error;
    const auto text = BuiltinProfileText(name);
    EXPECT_TRUE(text.has_value()) << name;
    EXPECT_TRUE(text && ParseDeviceProfile(*text, std::string(name), profile, error))
        << error.Message();
    EXPECT_TRUE(CheckProfileVariables(profile, {}, error)) << error.Message();
    return profile;
}

// Step lines tell where a step stood in its file; a printed profile stands elsewhere.
DeviceProfile WithoutLines(DeviceProfile profile) {
    for (auto* pSteps : {&profile.before, &profile.after}) {
        for (ProfileStep& step : *pSteps) {
            step.line = 0;
        }
    }
    return profile;
}

TEST(BuiltinProfiles, EachParsesAndPrintsBackAsItsOwnText) {
    ASSERT_EQ(BuiltinProfileNames(),
              (std::vector<std::string_view>{"strict", "tolerant", "uboot"}));
    for (const std::string_view name : BuiltinProfileNames()) {
        SCOPED_TRACE(std::string(name));
        const DeviceProfile profile = ParseBuiltin(name);
        EXPECT_EQ(profile.name, name);
        // --show-profile prints exactly what runs.
        EXPECT_EQ(PrintDeviceProfile(profile), *BuiltinProfileText(name));
    }
    EXPECT_FALSE(BuiltinProfileText("u-boot").has_value());
}

TEST(BuiltinProfiles, StrictAndTolerantHaveNoSteps) {
    const DeviceProfile strict = ParseBuiltin("strict");
    const DeviceProfile tolerant = ParseBuiltin("tolerant");
    EXPECT_EQ(strict.replies, ReplyChecks::Strict);
    EXPECT_EQ(tolerant.replies, ReplyChecks::Tolerant);
    for (const DeviceProfile* pProfile : {&strict, &tolerant}) {
        EXPECT_TRUE(pProfile->before.empty());
        EXPECT_TRUE(pProfile->after.empty());
        EXPECT_FALSE(pProfile->baud.has_value());
    }
}

TEST(BuiltinProfiles, UbootStopsAutobootLoadsAndVerifiesTheCrc) {
    const DeviceProfile uboot = ParseBuiltin("uboot");
    EXPECT_EQ(uboot.replies, ReplyChecks::Tolerant);
    ASSERT_EQ(uboot.variables.size(), 1u);
    EXPECT_EQ(uboot.variables[0].first, "load_address");

    PayloadFacts facts;
    facts.payloadSize = 1500;
    facts.payloadCrc32 = 0xCBF43926u;
    std::vector<ProfileStep> before;
    std::vector<ProfileStep> after;
    std::string problem;
    const CVariables variables = MakeUnitVariables(uboot, facts, {{"load_address", "0x48000000"}});
    ASSERT_TRUE(ExpandSteps(uboot.before, variables, before, problem)) << problem;
    ASSERT_TRUE(ExpandSteps(uboot.after, variables, after, problem)) << problem;

    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[0].text, "Hit any key to stop autoboot");
    EXPECT_DOUBLE_EQ(before[0].timeoutSeconds, 30);
    EXPECT_EQ(before[1].text, " ");
    EXPECT_EQ(before[2].text, "=> ");
    EXPECT_EQ(before[3].text, "loady 0x48000000\r");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].text, "=> ");
    EXPECT_EQ(after[1].text, "crc32 0x48000000 0x5dc\r");
    EXPECT_EQ(after[2].text, "==> cbf43926");
    EXPECT_EQ(after[2].failTexts, (std::vector<std::string>{"==> "}));
    EXPECT_TRUE(after[2].verify);
}

TEST(ProfilePrinter, EveryKeyRoundTrips) {
    DeviceProfile profile;
    profile.file = "mine.toml";
    profile.name = "quote \" and \\ and é";
    profile.replies = ReplyChecks::Tolerant;
    profile.baud = 921600;
    profile.variables = {{"b_first", "1"}, {"a second", "tab\there"}, {"ctl", "\x01\x7f"}};
    ProfileStep lines;
    lines.action = StepAction::Lines;
    lines.rts = false;
    ProfileStep bothLines = lines;
    bothLines.dtr = true;
    ProfileStep pause;
    pause.action = StepAction::Pause;
    pause.pauseSeconds = 0.1;
    ProfileStep expect;
    expect.action = StepAction::Expect;
    expect.text = "Ready\r\n";
    expect.timeoutSeconds = 2.25;
    expect.failTexts = {"a", "\"b\""};
    expect.verify = true;
    ProfileStep send;
    send.text = "\x03${x}$$";
    profile.before = {lines, bothLines, pause};
    profile.after = {expect, send};

    DeviceProfile readBack;
    ProfileError error;
    const std::string printed = PrintDeviceProfile(profile);
    ASSERT_TRUE(ParseDeviceProfile(printed, profile.file, readBack, error))
        << error.Message() << "\n"
        << printed;
    EXPECT_EQ(WithoutLines(readBack), profile) << printed;
}

} // namespace
