/*
 * Checks how TOML text becomes a DeviceProfile and how faulty text is refused. Good profiles go
 * through ParseDeviceProfile and have their fields compared. A table of faulty texts goes through
 * the same parse and, where that succeeds, on to CheckProfileVariables, which takes the parsed
 * profile. The last two tests go through LoadDeviceProfileFile instead, where the path on disk
 * takes the place of the file name in the message. On failure each call reports through a
 * ProfileError that holds a file, a line and a text.
 */
#include "profile/DeviceProfile.h"
#include "profile/Variables.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Only a label for the parsed texts: ParseDeviceProfile gets the text itself, and this name comes
// back in profile.file and in the error messages.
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

// The line numbers expected here count from the first line of the raw string, the one with the
// name. A line added to kEveryKey above a step moves that step's number, and the checks on it must
// move too.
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
    // Vectors of pairs compare in order, so swapped entries would fail. The quoted TOML key
    // arrives without its quotes, as odd key with its space.
    EXPECT_EQ(profile.variables, variables);

    // An ASSERT, since the lines below index up to before[3] and a shorter list would be read past
    // its end.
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
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(expect.failTexts, (std::vector<std::string>{"Error", "panic"}));
    // This step has no verify key, so the field must stay false; the step under after sets it.
    EXPECT_FALSE(expect.verify);
    EXPECT_EQ(expect.line, 13);
    EXPECT_EQ(profile.before[3].action, StepAction::Send);
    EXPECT_EQ(profile.before[3].text, "1\x03\r");

    ASSERT_EQ(profile.after.size(), 1u);
    EXPECT_TRUE(profile.after[0].verify);
    // The step under after gives no timeout, so 10 seconds is the default for an expect.
    EXPECT_DOUBLE_EQ(profile.after[0].timeoutSeconds, 10.0);
}

// A name is enough for a valid profile. Replies then fall back to Strict, while baud stays unset
// instead of taking a number, so a caller can tell a missing rate from a given one.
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

TEST(DeviceProfile, ReadsTheBaudRepeatedSendAndMatchSteps) {
    // The match pattern is in single quotes, a TOML literal string, so its backslash reaches the
    // regular expression unchanged. In double quotes \S would be read as an escape.
    const std::string text = R"(name = "keyed"
replies = "tolerant"
pauses = true

[[before]]
send = " "
every = 0.25
until = "=> "
timeout = 20
fail = ["Starting kernel"]
[[before]]
baud = 921600
[[before]]
baud = "${unit}00"
[[before]]
send = "printenv serial#\r"
[[before]]
match = '^serial#=(\S+)$'
into = ["serial"]
timeout = 3
[[before]]
send = "echo ${serial}\r"
)";
    DeviceProfile profile;
    ProfileError error;
    ASSERT_TRUE(ParseDeviceProfile(text, kFile, profile, error)) << error.Message();
    // The variables hold up here because step 5 captures serial before step 6 sends it. The
    // pattern also asks for "serial#=" at the start of a line, which the sent "printenv serial#"
    // does not meet, so the echo of that send is no fault.
    ASSERT_TRUE(CheckProfileVariables(profile, {}, error)) << error.Message();
    EXPECT_EQ(profile.pauses, true);
    // Tolerant replies alone would give false, as the loop at the end of this test shows, so true
    // can only come from the pauses key.
    EXPECT_TRUE(TransferPauses(profile)) << "the key wins over the replies' default";
    ASSERT_EQ(profile.before.size(), 6u);
    const ProfileStep& repeated = profile.before[0];
    EXPECT_EQ(repeated.action, StepAction::Send);
    EXPECT_DOUBLE_EQ(repeated.everySeconds, 0.25);
    EXPECT_EQ(repeated.untilText, "=> ");
    // A send may carry timeout and fail only when it repeats. On a single send both keys are
    // faults, as the table of errors below shows.
    EXPECT_DOUBLE_EQ(repeated.timeoutSeconds, 20);
    EXPECT_EQ(repeated.failTexts, (std::vector<std::string>{"Starting kernel"}));
    EXPECT_TRUE(WaitsForTheDevice(repeated));
    EXPECT_EQ(profile.before[1].action, StepAction::Baud);
    // A whole number goes to baudRate at once, while a rate written as text, as in the next step,
    // is kept in text with its variable not yet filled in.
    EXPECT_EQ(profile.before[1].baudRate, 921600u);
    EXPECT_EQ(profile.before[2].text, "${unit}00") << "checked as the unit runs";
    const ProfileStep& match = profile.before[4];
    EXPECT_EQ(match.action, StepAction::Match);
    EXPECT_EQ(match.text, R"(^serial#=(\S+)$)");
    EXPECT_EQ(match.captureNames, (std::vector<std::string>{"serial"}));
    EXPECT_DOUBLE_EQ(match.timeoutSeconds, 3);
    EXPECT_EQ(match.line, 17);
    // A single send waits for nothing, unlike the repeated send above, which goes on until its
    // text arrives.
    EXPECT_FALSE(WaitsForTheDevice(profile.before[5]));

    // Without the key, strict replies keep the transfer's pauses and tolerant ones drop them.
    for (const auto& [replies, bPauses] :
         {std::pair{"strict", true}, std::pair{"tolerant", false}}) {
        // The same profile object is filled again, and it still holds pauses = true from the text
        // above. The check for no value below therefore also shows that a parse leaves nothing
        // over from the profile before it.
        ASSERT_TRUE(ParseDeviceProfile("name = \"x\"\nreplies = \"" + std::string(replies) + "\"\n",
                                       kFile, profile, error));
        EXPECT_FALSE(profile.pauses.has_value());
        EXPECT_EQ(TransferPauses(profile), bPauses) << replies;
    }
}

// Every fault a profile can hold, each reported with the file, the line and what is wrong. The
// texts go through the variables check as well, as a run does before it opens any port.
TEST(DeviceProfile, EveryErrorNamesFileLineAndFault) {
    // One faulty text and the error it must give. The fault field serves only as the trace label
    // when a case fails.
    struct Case {
        const char* fault;
        std::string text;
        // Counted from 1, with 0 for a fault that has no line to point at, such as a name that is
        // missing altogether. A fault in one key's value gives that key's line, while a fault of
        // the step as a whole gives the line of its header.
        int line;
        // Only a part, so the rest of a message can be reworded without touching the table. The
        // searched part must still be distinct enough to tell one fault from another.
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
        // The line speed from a step on.
        {"a baud step no port can take", name + "[[before]]\nbaud = 100000\n", 3,
         "\"baud\" = 100000: no serial port here can be set to 100000 bit/s"},
        {"a baud step of 0", name + "[[before]]\nbaud = 0\n", 3,
         "\"baud\" must be a whole number of bit/s above 0"},
        {"a baud step as text with no number", name + "[[before]]\nbaud = \"fast\"\n", 3,
         "\"baud\" = \"fast\" is no whole number of bit/s above 0"},
        {"a baud step whose variable gives a rate no port can take",
         name + "[variables]\nrate = \"250000\"\n[[before]]\nsend = \"x\"\n[[before]]\nbaud = "
                "\"${rate}\"\n",
         6, "\"baud\" = \"250000\": no serial port here can be set to 250000 bit/s"},
        {"a baud step with a timeout", name + "[[before]]\nbaud = 9600\ntimeout = 2\n", 4,
         "\"timeout\" does not belong to \"baud\""},
        // The repeated send.
        {"every without until", name + "[[before]]\nsend = \" \"\nevery = 0.1\n", 2,
         "\"every\" needs \"until\""},
        {"until without every", name + "[[before]]\nsend = \" \"\nuntil = \"=> \"\n", 2,
         "\"until\" needs \"every\""},
        {"every of 0", name + "[[before]]\nsend = \" \"\nevery = 0\nuntil = \"=> \"\n", 4,
         "\"every\" must be a number of seconds above 0"},
        {"every as text", name + "[[before]]\nsend = \" \"\nevery = \"0.1\"\nuntil = \"=> \"\n", 4,
         "\"every\" must be a number of seconds above 0"},
        {"an empty until", name + "[[before]]\nsend = \" \"\nevery = 1\nuntil = \"\"\n", 5,
         "\"until\" must be a text that is not empty"},
        {"every on an expect", name + "[[before]]\nexpect = \"a\"\nevery = 1\n", 4,
         "\"every\" does not belong to \"expect\""},
        {"a fail on a single send", name + "[[before]]\nsend = \"a\"\nfail = [\"x\"]\n", 4,
         "\"fail\" belongs to an expect step, a match or a repeated send"},
        {"an until that the repeated text holds",
         name + "[[before]]\nsend = \"=> \"\nevery = 1\nuntil = \"=>\"\n", 2,
         "step before 1 expects \"=>\", which it sends itself"},
        {"an undefined variable in until",
         name + "[[before]]\nsend = \" \"\nevery = 1\nuntil = \"${prompt}\"\n", 2,
         "${prompt} is not defined"},
        // Captures.
        {"a match that does not compile",
         name + "[[after]]\nmatch = \"serial#=(\"\ninto = [\"s\"]\n", 2,
         "\"match\" = \"serial#=(\" is no regular expression"},
        {"a match with more groups than names",
         name + "[[after]]\nmatch = \"(a)(b)\"\ninto = [\"s\"]\n", 2,
         "has 2 group(s) and \"into\" names 1"},
        {"a match with names and no group", name + "[[after]]\nmatch = \"ab\"\ninto = [\"s\"]\n", 2,
         "has 0 group(s) and \"into\" names 1"},
        {"into with a name ${} cannot take",
         name + "[[after]]\nmatch = \"(a)\"\ninto = [\"serial#\"]\n", 4,
         "\"into\" must be a list of variable names"},
        {"into naming a built-in", name + "[[after]]\nmatch = \"(a)\"\ninto = [\"unit\"]\n", 4,
         "\"into\" names \"unit\", a built-in variable"},
        {"into naming one variable twice",
         name + "[[after]]\nmatch = \"(a)(b)\"\ninto = [\"s\", \"s\"]\n", 4,
         "\"into\" names \"s\" twice"},
        {"into on an expect", name + "[[after]]\nexpect = \"a\"\ninto = [\"s\"]\n", 4,
         "\"into\" does not belong to \"expect\""},
        {"a capture used before the step that makes it",
         name + "[[before]]\nsend = \"id ${serial}\\r\"\n[[after]]\nmatch = \"serial#=(.*)\"\ninto "
                "= [\"serial\"]\n",
         2, "${serial} is captured only by step after 1, which comes later"},
        {"a capture used in a variable before the step that makes it",
         name + "[variables]\nid = \"board-${serial}\"\n[[after]]\nsend = \"${id}\\r\"\n"
                "[[after]]\nmatch = \"serial#=(.*)\"\ninto = [\"serial\"]\n",
         4, "${serial} is captured only by step after 2, which comes later"},
        {"a match that the echo of the send before it meets",
         name +
             "[[after]]\nsend = \"printenv serial#\\r\"\n[[after]]\nmatch = \"serial#(.*)\"\ninto "
             "= [\"serial\"]\n",
         4, "step after 2 matches \"serial#(.*)\", and the text that step after 1 sends"},
        {"pauses that is no bool", name + "pauses = \"yes\"\n", 2,
         "\"pauses\" must be true or false"},
    };
    // Each round has its own profile and error, so a message left by one case cannot satisfy the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        DeviceProfile profile;
        ProfileError error;
        const bool bParsed = ParseDeviceProfile(c.text, kFile, profile, error);
        // The check runs only on a profile that parsed, so an error from the parse is not
        // overwritten. The table does not say which of the two calls must refuse a text, only that
        // one does.
        const bool bUsable = bParsed && CheckProfileVariables(profile, {}, error);
        // A text that is accepted leaves no error to compare, so this ends the whole test and the
        // cases after it do not run. The EXPECT checks below let the loop go on.
        ASSERT_FALSE(bUsable);
        EXPECT_EQ(error.file, kFile);
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
        const std::string where =
            c.line > 0 ? kFile + ":" + std::to_string(c.line) + ": " : kFile + ": ";
        // Built from the error's own text, because the table holds only part of it. This pins the
        // prefix and shows that nothing follows the text.
        EXPECT_EQ(error.Message(), where + error.what);
    }
}

TEST(DeviceProfile, AFileThatCannotBeReadIsAnError) {
    TempDir dir;
    // Nothing creates this file, so opening it has to fail.
    const std::string missing = (dir / "missing.toml").string();
    DeviceProfile profile;
    ProfileError error;
    EXPECT_FALSE(LoadDeviceProfileFile(missing, profile, error));
    // There is no line number, since no text was read. The reason after the second colon is the
    // system's wording for a missing file, so this check depends on the platform.
    EXPECT_EQ(error.Message(), missing + ": cannot be read: No such file or directory");
}

TEST(DeviceProfile, AFileIsReadWithItsPathInTheErrors) {
    TempDir dir;
    const std::string path = (dir / "mine.toml").string();
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before it is loaded. A named stream would still be open then, perhaps with
    // the text in its buffer.
    std::ofstream(path) << "name = \"mine\"\n\n[[before]]\nsend = \"a\"\nexpect = \"b\"\n";
    DeviceProfile profile;
    ProfileError error;
    EXPECT_FALSE(LoadDeviceProfileFile(path, profile, error));
    EXPECT_EQ(error.Message(), path + ":3: step before 1 has 2 actions (send, expect): give "
                                      "each step one");
}

} // namespace
