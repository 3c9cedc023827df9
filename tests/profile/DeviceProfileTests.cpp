#include "profile/DeviceProfile.h"
#include "profile/Variables.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kFile = "board.toml";

// A profile that uses every key once.
constexpr const char* kEveryKey = R"(name = "board"
replies = "tolerant"
baud = 57600

[variables]
load_address = "0x42000000"
"odd key" = "x"

[[before]]
lines = { dtr = false, rts = true }
[[before]]
pause = 0.5
[[before]]
expect = "Press 1"
timeout = 2.5
fail = ["Error", "panic"]
[[before]]
send = "1\u0003\r"

[[after]]
expect = "OK ${payload_crc32}"
verify = true
)";

TEST(DeviceProfile, ReadsEveryKeyWithItsLine) {
    DeviceProfile profile;
    ProfileError error;
    ASSERT_TRUE(ParseDeviceProfile(kEveryKey, kFile, profile, error)) << error.Message();
    EXPECT_EQ(profile.file, kFile);
    EXPECT_EQ(profile.name, "board");
    EXPECT_EQ(profile.replies, ReplyChecks::Tolerant);
    EXPECT_EQ(profile.baud, 57600u);
    // The file's order, not the parser's sorted one.
    const std::vector<std::pair<std::string, std::string>> variables = {
        {"load_address", "0x42000000"}, {"odd key", "x"}};
    EXPECT_EQ(profile.variables, variables);

    ASSERT_EQ(profile.before.size(), 4u);
    const ProfileStep& lines = profile.before[0];
    EXPECT_EQ(lines.action, StepAction::Lines);
    EXPECT_EQ(lines.dtr, false);
    EXPECT_EQ(lines.rts, true);
    EXPECT_EQ(lines.line, 9);
    EXPECT_EQ(profile.before[1].action, StepAction::Pause);
    EXPECT_DOUBLE_EQ(profile.before[1].pauseSeconds, 0.5);
    const ProfileStep& expect = profile.before[2];
    EXPECT_EQ(expect.action, StepAction::Expect);
    EXPECT_EQ(expect.text, "Press 1");
    EXPECT_DOUBLE_EQ(expect.timeoutSeconds, 2.5);
    EXPECT_EQ(expect.failTexts, (std::vector<std::string>{"Error", "panic"}));
    EXPECT_FALSE(expect.verify);
    EXPECT_EQ(expect.line, 13);
    EXPECT_EQ(profile.before[3].action, StepAction::Send);
    EXPECT_EQ(profile.before[3].text, "1\x03\r");

    ASSERT_EQ(profile.after.size(), 1u);
    EXPECT_TRUE(profile.after[0].verify);
    EXPECT_DOUBLE_EQ(profile.after[0].timeoutSeconds, 10.0);
}

TEST(DeviceProfile, LeavesOutWhatIsOptional) {
    DeviceProfile profile;
    ProfileError error;
    ASSERT_TRUE(ParseDeviceProfile("name = \"bare\"\n", kFile, profile, error)) << error.Message();
    EXPECT_EQ(profile.replies, ReplyChecks::Strict);
    EXPECT_FALSE(profile.baud.has_value());
    EXPECT_TRUE(profile.variables.empty());
    EXPECT_TRUE(profile.before.empty());
    EXPECT_TRUE(profile.after.empty());
}

// Every fault a profile can hold, each reported with the file, the line and what is wrong. The
// texts go through the variables check as well, as a run does before it opens any port.
TEST(DeviceProfile, EveryErrorNamesFileLineAndFault) {
    struct Case {
        const char* fault;
        std::string text;
        int line;
        const char* what; // a part of the message
    };
    const std::string name = "name = \"x\"\n";
    const Case cases[] = {
        {"not TOML", name + "replies = \n", 2, "not TOML"},
        {"not TOML: a string not closed", name + "[[before]]\nsend = \"abc\n", 3, "not TOML"},
        {"unknown key", name + "speed = 1\n", 2, "unknown key \"speed\""},
        {"unknown key in a step", name + "[[before]]\nsend = \"a\"\nretry = 2\n", 4,
         "unknown key \"retry\" in step before 1"},
        {"unknown key in lines", name + "[[after]]\nlines = { dsr = true }\n", 3,
         "unknown key \"dsr\" in lines"},
        {"a step with no action", name + "[[before]]\nsend = \"a\"\n[[before]]\nfail = [\"x\"]\n",
         4, "step before 2 has no action"},
        {"a step with two actions", name + "\n[[after]]\nsend = \"a\"\nexpect = \"b\"\n", 3,
         "step after 1 has 2 actions (send, expect)"},
        {"a timeout of 0", name + "[[before]]\nexpect = \"a\"\ntimeout = 0\n", 4,
         "\"timeout\" must be a number of seconds above 0"},
        {"a negative timeout", name + "[[before]]\nexpect = \"a\"\ntimeout = -1.5\n", 4,
         "\"timeout\" must be a number of seconds above 0"},
        {"a timeout as text", name + "[[before]]\nexpect = \"a\"\ntimeout = \"10\"\n", 4,
         "\"timeout\" must be a number of seconds above 0"},
        {"an endless timeout", name + "[[before]]\nexpect = \"a\"\ntimeout = inf\n", 4,
         "\"timeout\" must be a number of seconds above 0"},
        {"a timeout beyond a day", name + "[[before]]\nexpect = \"a\"\ntimeout = 86401\n", 4,
         "\"timeout\" must be a number of seconds above 0, up to 86400 (a day)"},
        {"a pause beyond a day", name + "[[before]]\npause = 1e9\n", 3,
         "\"pause\" must be a number of seconds, 0 or more, up to 86400 (a day)"},
        {"a timeout on a send", name + "[[before]]\nsend = \"a\"\ntimeout = 3\n", 4,
         "\"timeout\" belongs to an expect step"},
        {"replies neither of the two", name + "replies = \"lenient\"\n", 2,
         "\"replies\" must be \"strict\" or \"tolerant\", not \"lenient\""},
        {"an undefined variable", name + "[[after]]\nsend = \"x\"\n[[after]]\nsend = \"${adr}\"\n",
         4, "${adr} is not defined"},
        {"an undefined variable in a fail text",
         name + "[[after]]\nexpect = \"a\"\nfail = [\"${nope}\"]\n", 2, "${nope} is not defined"},
        {"variables that lead back to themselves",
         name + "[variables]\na = \"x${b}\"\nb = \"${c}\"\nc = \"${a}\"\n[[before]]\nsend = "
                "\"${a}\"\n",
         6, "the variables lead back to themselves: a -> b -> c -> a"},
        {"an undefined variable in a variable's value",
         name + "[variables]\na = \"${adr}\"\n[[before]]\nsend = \"${a}\"\n", 4,
         "${adr} is not defined (in the value of a)"},
        {"an expect that the echo of the send before it holds",
         name + "[[after]]\nsend = \"crc32 ${payload_crc32} && echo CRC-OK\\r\"\n[[after]]\n"
                "pause = 1\n[[after]]\nexpect = \"CRC-OK\"\nfail = [\"==> \"]\nverify = true\n",
         6, "step after 3 expects \"CRC-OK\", which step after 1 sends"},
        {"a fail text that the echo of the send before it holds",
         name + "[[after]]\nsend = \"echo ERROR\\r\"\n[[after]]\nexpect = \"=> \"\nfail = "
                "[\"ERROR\"]\n",
         4, "step after 2 fails on \"ERROR\", which step after 1 sends"},
        {"an expect that a variable puts in the send before it",
         name + "[variables]\nok = \"CRC-OK\"\n[[after]]\nsend = \"echo CRC-OK\\r\"\n[[after]]\n"
                "expect = \"${ok}\"\n",
         6, "step after 2 expects \"CRC-OK\", which step after 1 sends"},
        {"a ${ without its }", name + "[[before]]\nsend = \"loady ${load\"\n", 2,
         "\"${load\" has no closing '}'"},
        {"a nameless profile", "replies = \"strict\"\n", 0, "\"name\" is missing"},
        {"an empty name", "name = \"\"\n", 1, "\"name\" must be a text that is not empty"},
        {"a baud of 0", name + "baud = 0\n", 2, "\"baud\" must be a whole number"},
        {"a baud no port can be set to", name + "baud = 100000\n", 2,
         "\"baud\" = 100000: no serial port here can be set to 100000 bit/s"},
        {"a variable that is no text", name + "[variables]\naddress = 0x41000000\n", 3,
         "variable \"address\" must be a text"},
        {"variables that are no table", name + "variables = 3\n", 2,
         "\"variables\" must be a table"},
        {"steps that are no tables", name + "before = [\"send\"]\n", 2,
         "\"before\" must be a list of steps"},
        {"an empty expect", name + "[[before]]\nexpect = \"\"\n", 3, "must not be empty"},
        {"a fail that is no list", name + "[[before]]\nexpect = \"a\"\nfail = \"x\"\n", 4,
         "\"fail\" must be a list of texts"},
        {"verify that is no bool", name + "[[after]]\nexpect = \"a\"\nverify = \"yes\"\n", 4,
         "\"verify\" must be true or false"},
        {"a negative pause", name + "[[before]]\npause = -1\n", 3,
         "\"pause\" must be a number of seconds, 0 or more"},
        {"lines that set nothing", name + "[[before]]\nlines = {}\n", 3,
         "\"lines\" must set dtr, rts or both"},
        {"a line level that is no bool", name + "[[before]]\nlines = { dtr = 1 }\n", 3,
         "\"lines\" must set dtr, rts or both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceProfile profile;
        ProfileError error;
        const bool bParsed = ParseDeviceProfile(c.text, kFile, profile, error);
        const bool bUsable = bParsed && CheckProfileVariables(profile, {}, error);
        ASSERT_FALSE(bUsable);
        EXPECT_EQ(error.file, kFile);
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
        const std::string where =
            c.line > 0 ? kFile + ":" + std::to_string(c.line) + ": " : kFile + ": ";
        EXPECT_EQ(error.Message(), where + error.what);
    }
}

TEST(DeviceProfile, AFileThatCannotBeReadIsAnError) {
    TempDir dir;
    const std::string missing = (dir / "missing.toml").string();
    DeviceProfile profile;
    ProfileError error;
    EXPECT_FALSE(LoadDeviceProfileFile(missing, profile, error));
    EXPECT_EQ(error.Message(), missing + ": cannot be read: No such file or directory");
}

TEST(DeviceProfile, AFileIsReadWithItsPathInTheErrors) {
    TempDir dir;
    const std::string path = (dir / "mine.toml").string();
    std::ofstream(path) << "name = \"mine\"\n\n[[before]]\nsend = \"a\"\nexpect = \"b\"\n";
    DeviceProfile profile;
    ProfileError error;
    EXPECT_FALSE(LoadDeviceProfileFile(path, profile, error));
    EXPECT_EQ(error.Message(), path + ":3: step before 1 has 2 actions (send, expect): give "
                                      "each step one");
}

} // namespace
