/*
 * Checks the built-in device profiles end to end: their text is parsed, their variables checked
 * and their steps expanded for one payload, and the results are compared with the exact strings a
 * board is sent or has to answer. ParseBuiltin supplies the profiles, and WithoutLines strips line
 * numbers wherever steps from different texts are compared. Printing and parsing are held against
 * each other: a built-in profile has to print as its own text, and a profile built by hand has to
 * come back equal after being printed and parsed.
 */
#include "profile/BuiltinProfiles.h"
#include "profile/DeviceProfile.h"
#include "profile/ProfilePrinter.h"
#include "profile/Variables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Uses EXPECT because a GoogleTest ASSERT returns without a value, which does not compile in a
// function that returns a profile. A caller therefore gets a profile back even after a failure,
// and its own checks run on whatever was filled in.
DeviceProfile ParseBuiltin(std::string_view name) {
    DeviceProfile profile;
    ProfileError error;
    const auto text = BuiltinProfileText(name);
    EXPECT_TRUE(text.has_value()) << name;
    // The test of `text` comes first so that an unknown name fails the check instead of
    // dereferencing an empty optional.
    EXPECT_TRUE(text && ParseDeviceProfile(*text, std::string(name), profile, error))
        << error.Message();
    EXPECT_TRUE(CheckProfileVariables(profile, {}, error)) << error.Message();
    return profile;
}

// Step lines tell where a step stood in its file; a printed profile stands elsewhere.
DeviceProfile WithoutLines(DeviceProfile profile) {
    // Works on the by-value parameter, so the caller's profile keeps its line numbers.
    for (auto* pSteps : {&profile.before, &profile.after}) {
        for (ProfileStep& step : *pSteps) {
            step.line = 0;
        }
    }
    if (profile.serial) {
        profile.serial->line = 0;
    }
    return profile;
}

TEST(BuiltinProfiles, EachParsesAndPrintsBackAsItsOwnText) {
    // Compares vectors, so the order of the names counts as well as the set. A new built-in
    // profile has to be added here.
    ASSERT_EQ(BuiltinProfileNames(),
              (std::vector<std::string_view>{"strict", "tolerant", "uboot", "uboot-fast"}));
    for (const std::string_view name : BuiltinProfileNames()) {
        SCOPED_TRACE(std::string(name));
        const DeviceProfile profile = ParseBuiltin(name);
        EXPECT_EQ(profile.name, name);
        // --show-profile prints exactly what runs, and that reads back as the same profile.
        const std::string printed = PrintDeviceProfile(profile);
        EXPECT_EQ(printed, *BuiltinProfileText(name));
        DeviceProfile readBack;
        ProfileError error;
        ASSERT_TRUE(ParseDeviceProfile(printed, std::string(name), readBack, error))
            << error.Message();
        // Line numbers can stay in this comparison: the printed text equals the built-in text, so
        // each step stands on the same line in both.
        EXPECT_EQ(readBack, profile);
    }
    // A near miss in spelling yields no text, not the closest profile.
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
    // ASSERT, because the next line indexes the vector, which is undefined behaviour if it is
    // empty. The size checks on the expanded steps below guard their indexing the same way.
    ASSERT_EQ(uboot.variables.size(), 1u);
    EXPECT_EQ(uboot.variables[0].first, "load_address");

    PayloadFacts facts;
    // 1500 is 0x5dc, the length the crc32 command below has to carry. The checksum has to come out
    // as cbf43926, in lower case and without 0x, to match the expected reply text.
    facts.payloadSize = 1500;
    facts.payloadCrc32 = 0xCBF43926u;
    std::vector<ProfileStep> before;
    std::vector<ProfileStep> after;
    std::string problem;
    // The address given here differs from the 0x41000000 that uboot-fast uses by itself below, so
    // the expected strings show that the given value is the one expanded.
    const CVariables variables = MakeUnitVariables(uboot, facts, {{"load_address", "0x48000000"}});
    ASSERT_TRUE(ExpandSteps(uboot.before, variables, before, problem)) << problem;
    ASSERT_TRUE(ExpandSteps(uboot.after, variables, after, problem)) << problem;

    // A key every 0.1 s until the prompt: a board with a short countdown, or none, is caught.
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].action, StepAction::Send);
    EXPECT_EQ(before[0].text, " ");
    EXPECT_DOUBLE_EQ(before[0].everySeconds, 0.1);
    EXPECT_EQ(before[0].untilText, "=> ");
    EXPECT_DOUBLE_EQ(before[0].timeoutSeconds, 30);
    EXPECT_EQ(before[1].text, "loady 0x48000000\r");
    EXPECT_FALSE(TransferPauses(uboot));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].text, "=> ");
    EXPECT_EQ(after[1].text, "crc32 0x48000000 0x5dc\r");
    EXPECT_EQ(after[2].text, "==> cbf43926");
    // The fail text is the start of the expected text, so a reply line with some other checksum
    // counts as a failure, while the line with cbf43926 matches the expected text.
    EXPECT_EQ(after[2].failTexts, (std::vector<std::string>{"==> "}));
    EXPECT_TRUE(after[2].verify);
}

// The uboot profile's steps around a transfer at transfer_baud: ENTER once U-Boot has switched,
// ESC once it has switched back, the same crc32 proof.
TEST(BuiltinProfiles, UbootFastSwitchesTheLineAroundTheTransfer) {
    const DeviceProfile fast = ParseBuiltin("uboot-fast");
    const DeviceProfile uboot = ParseBuiltin("uboot");
    EXPECT_EQ(fast.replies, ReplyChecks::Tolerant);
    ProfileError error;
    ASSERT_TRUE(CheckProfileVariables(fast, {}, error)) << error.Message();

    PayloadFacts facts;
    facts.payloadSize = 1500;
    facts.payloadCrc32 = 0xCBF43926u;
    std::vector<ProfileStep> before;
    std::vector<ProfileStep> after;
    std::string problem;
    // Only the speed is given; the 0x41000000 in the expected strings therefore comes from the
    // profile itself.
    const CVariables variables = MakeUnitVariables(fast, facts, {{"transfer_baud", "460800"}});
    ASSERT_TRUE(ExpandSteps(fast.before, variables, before, problem)) << problem;
    ASSERT_TRUE(ExpandSteps(fast.after, variables, after, problem)) << problem;

    // Flattens the steps to strings so that one comparison covers their order and content. A step
    // that carries no text shows up as an empty string.
    std::vector<std::string> said;
    for (const ProfileStep& step : before)
        said.push_back(step.action == StepAction::Baud ? "baud " + step.text : step.text);
    EXPECT_EQ(said,
              (std::vector<std::string>{" ", "loady 0x41000000 460800\r",
                                        "## Switch baudrate to 460800 bps and press ENTER ...",
                                        "baud 460800", "", "\r"}));
    // Compares the steps as parsed, before expansion, so timings and the until text have to agree
    // too.
    EXPECT_EQ(WithoutLines(fast).before[0], WithoutLines(uboot).before[0])
        << "the same catch of the board";
    said.clear();
    // The speed is read from baudRate here but from text in the loop above: the switch back has a
    // fixed number, while the switch to the transfer speed comes from a variable and stays text
    // after expansion.
    for (const ProfileStep& step : after)
        said.push_back(step.action == StepAction::Baud ? "baud " + std::to_string(step.baudRate)
                                                       : step.text);
    EXPECT_EQ(said, (std::vector<std::string>{"## Switch baudrate to 115200 bps and press ESC ...",
                                              "baud 115200", "", "\x1b", "=> ",
                                              "crc32 0x41000000 0x5dc\r", "==> cbf43926"}));
    // The proof is uboot's, step for step.
    const DeviceProfile fastSteps = WithoutLines(fast);
    const DeviceProfile ubootSteps = WithoutLines(uboot);
    // Takes the last three steps of each profile: the wait for the prompt, the crc32 command and
    // the expected checksum. The iterator arithmetic needs at least three steps on both sides.
    EXPECT_EQ(std::vector<ProfileStep>(fastSteps.after.end() - 3, fastSteps.after.end()),
              std::vector<ProfileStep>(ubootSteps.after.end() - 3, ubootSteps.after.end()));
}

// Fills the profile with values that are easy to lose in printing: quotes, backslashes, a
// non-ASCII letter, control bytes, and optional fields set in one step and unset in another. A key
// added to the profile format needs a value here, or its printing goes untested.
TEST(ProfilePrinter, EveryKeyRoundTrips) {
    DeviceProfile profile;
    profile.file = "mine.toml";
    profile.name = "quote \" and \\ and é";
    profile.replies = ReplyChecks::Tolerant;
    profile.baud = 921600;
    // Not in alphabetical order, so a printer that sorted the variables would break the final
    // comparison.
    profile.variables = {{"b_first", "1"}, {"a second", "tab\there"}, {"ctl", "\x01\x7f"}};
    ProfileStep lines;
    lines.action = StepAction::Lines;
    lines.rts = false;
    // One step sets RTS alone and the other sets both lines, so an unset DTR has to stay unset
    // instead of coming back as false.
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
    ProfileStep repeated;
    repeated.text = " ";
    repeated.everySeconds = 0.1;
    repeated.untilText = "=> ";
    repeated.timeoutSeconds = 30;
    repeated.failTexts = {"Starting kernel"};
    ProfileStep baud;
    baud.action = StepAction::Baud;
    baud.baudRate = 921600;
    ProfileStep baudText = baud;
    // The rate is held either as a number or as text with a variable; zero in baudRate goes with
    // the text form.
    baudText.baudRate = 0;
    baudText.text = "${rate}";
    ProfileStep match;
    match.action = StepAction::Match;
    // The raw string needs its own delimiter because the pattern contains `)"`, which would end a
    // plain R"(...)" literal early.
    match.text = R"re(^serial#=(\S+) "(.*)"$)re";
    match.captureNames = {"serial", "rest"};
    match.timeoutSeconds = 3;
    match.failTexts = {"## Error"};
    profile.pauses = true;
    profile.serial = SerialField{.offset = 4096, .size = 4, .format = SerialFieldFormat::U32Be};
    profile.before = {lines, bothLines, pause, repeated, baud, baudText};
    profile.after = {expect, send, match};

    DeviceProfile readBack;
    ProfileError error;
    const std::string printed = PrintDeviceProfile(profile);
    ASSERT_TRUE(ParseDeviceProfile(printed, profile.file, readBack, error))
        << error.Message() << "\n"
        << printed;
    // Only the profile read back is stripped, since the steps built above never had a line
    // assigned.
    EXPECT_EQ(WithoutLines(readBack), profile) << printed;
}

} // namespace
