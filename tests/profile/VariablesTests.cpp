/*
 * Checks how texts in a profile get their ${name} parts filled in. MakeUnitVariables layers the
 * payload facts, the profile's own variables and the --set settings into one CVariables, whose
 * Expand then does the substitution. ExpandSteps applies the same expansion to a list of steps,
 * while CheckProfileVariables finds undefined names without needing the payload facts. Failures
 * come back as a false result with a problem text or a ProfileError.
 */
#include "profile/Variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

PayloadFacts SomeFacts() {
    PayloadFacts facts;
    facts.payloadSize = 1500;
    // The leading zeros show whether the number is padded: it must expand to eight lower-case
    // digits, 0012abcd, and not to 12abcd.
    facts.payloadCrc32 = 0x0012ABCDu;
    facts.payloadSha256 = std::string(64, 'e');
    // Built as strings first: GCC 12 at -O2 warns wrongly of a restrict overlap when a string
    // member is assigned a literal here.
    facts.imageVersion = std::string("240131");
    facts.unit = std::string("7");
    facts.port = std::string("COM3");
    return facts;
}

DeviceProfile ProfileWithVariables(std::vector<std::pair<std::string, std::string>> variables) {
    DeviceProfile profile;
    // Errors found in the profile start with this file name, as in "board.toml:5:".
    profile.file = "board.toml";
    profile.name = "board";
    profile.variables = std::move(variables);
    return profile;
}

// A failed expansion is recorded with its problem but does not stop the test, so the caller's
// comparison still runs on whatever text came back.
std::string Expanded(const CVariables& variables, const std::string& text) {
    std::string expanded;
    std::string problem;
    EXPECT_TRUE(variables.Expand(text, expanded, problem)) << text << ": " << problem;
    return expanded;
}

TEST(Variables, BuiltinsTellThePayloadAndTheUnit) {
    const CVariables variables = MakeUnitVariables(ProfileWithVariables({}), SomeFacts(), {});
    const std::pair<const char*, std::string> expected[] = {
        {"${payload_size}", "1500"},
        {"${payload_size_hex}", "0x5dc"},
        {"${payload_crc32}", "0012abcd"},
        {"${payload_sha256}", std::string(64, 'e')},
        {"${image_version}", "240131"},
        {"${unit}", "7"},
        {"${port}", "COM3"},
    };
    // Ties the table to the list of built-ins: adding a built-in without giving it a row here
    // fails the test.
    ASSERT_EQ(std::size(expected), BuiltinVariableNames().size());
    for (const auto& [text, value] : expected) {
        EXPECT_EQ(Expanded(variables, text), value) << text;
    }
}

TEST(Variables, DollarSignsAndNamesInText) {
    // The value of "load" uses a variable listed after it as well as a built-in. Its $${port} must
    // end up as the literal ${port}: what an escape produces is not expanded a second time.
    const CVariables variables = MakeUnitVariables(
        ProfileWithVariables({{"load", "loady ${load_address} on $${port} ${port}"},
                              {"load_address", "0x41000000"}}),
        SomeFacts(), {});
    // Reading goes from left to right and takes $$ as a pair first. In $$${unit} the pair writes $
    // and the rest is a variable, giving $7. In $$$${unit} two pairs use up all the dollar signs,
    // so {unit} is plain text.
    const std::pair<const char*, const char*> cases[] = {
        {"loady ${load_address}\r", "loady 0x41000000\r"},
        {"${load}\r", "loady 0x41000000 on ${port} COM3\r"}, // values expand as texts do
        {"crc32 ${load_address} ${payload_size_hex}", "crc32 0x41000000 0x5dc"},
        {"go $$loadaddr", "go $loadaddr"},       // $$ writes one $
        {"go $loadaddr", "go $loadaddr"},        // a lone $ is itself
        {"cost: 5$", "cost: 5$"},                // also at the end
        {"$${load_address}", "${load_address}"}, // $$ before { is no variable
        {"$$${unit}", "$7"},                     // pairs go first, left to right
        {"$$$${unit}", "$${unit}"},
        {"${unit}${unit}", "77"},
        {"no variables", "no variables"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Expanded(variables, text), expected) << text;
    }
}

TEST(Variables, SetOverridesProfileAndBuiltins) {
    // One setting replaces a profile variable, one replaces a built-in, and one adds a new name
    // whose value is empty but still defined.
    const std::vector<VariableSetting> settings = {
        {"load_address", "0x48000000"}, {"payload_crc32", "deadbeef"}, {"extra", ""}};
    // The order of strength is built-in, then profile, then --set. The profile's "unit" therefore
    // hides the 7 from the facts, since no setting names it.
    const CVariables variables = MakeUnitVariables(
        ProfileWithVariables({{"load_address", "0x41000000"}, {"unit", "from profile"}}),
        SomeFacts(), settings);
    EXPECT_EQ(Expanded(variables, "${load_address}"), "0x48000000");
    EXPECT_EQ(Expanded(variables, "${payload_crc32}"), "deadbeef");
    EXPECT_EQ(Expanded(variables, "[${extra}]"), "[]");
    EXPECT_EQ(Expanded(variables, "${unit}"), "from profile");
}

TEST(Variables, UndefinedOrUnclosedNamesFail) {
    const CVariables variables = MakeUnitVariables(ProfileWithVariables({}), SomeFacts(), {});
    // An empty name is reported as undefined like any other, while a missing brace has a message
    // of its own that quotes the text from the ${ onwards.
    const std::pair<const char*, const char*> cases[] = {
        {"loady ${load_address}", "${load_address} is not defined"},
        {"${}", "${} is not defined"},
        {"${PORT}", "${PORT} is not defined"}, // names keep their case
        {"loady ${unit", "\"${unit\" has no closing '}'"},
    };
    for (const auto& [text, problemPart] : cases) {
        std::string expanded;
        std::string problem;
        EXPECT_FALSE(variables.Expand(text, expanded, problem)) << text;
        EXPECT_NE(problem.find(problemPart), std::string::npos) << problem;
    }
}

TEST(Variables, SettingsSplitAtTheFirstEquals) {
    struct Case {
        const char* argument;
        bool bOk;
        const char* name;
        const char* value;
    };
    // Only the first equals sign splits, so "cmd=a=b" gives the value "a=b". An empty value is
    // allowed, but an empty name or a missing equals sign is refused.
    const Case cases[] = {
        {"load_address=0x48000000", true, "load_address", "0x48000000"},
        {"empty=", true, "empty", ""},
        {"cmd=a=b", true, "cmd", "a=b"},
        {"load_address", false, "", ""},
        {"=0x48000000", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        VariableSetting setting;
        std::string problem;
        ASSERT_EQ(ParseVariableSetting(c.argument, setting, problem), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(setting.name, c.name);
            EXPECT_EQ(setting.value, c.value);
        } else {
            EXPECT_EQ(problem, "--set \"" + std::string(c.argument) + "\": give it as NAME=VALUE");
        }
    }
}

TEST(Variables, CheckAcceptsWhatASetDefines) {
    DeviceProfile profile = ProfileWithVariables({});
    ProfileStep send;
    send.text = "loady ${load_address}\r";
    // The line is set by hand, as no file is parsed here; it is the 5 in the expected message.
    send.line = 5;
    profile.before.push_back(send);
    ProfileError error;
    EXPECT_FALSE(CheckProfileVariables(profile, {}, error));
    EXPECT_EQ(error.Message(), "board.toml:5: ${load_address} is not defined: not in "
                               "[variables], not a built-in, not given by --set");
    // The same profile passes once a setting names the variable.
    EXPECT_TRUE(CheckProfileVariables(profile, {{"load_address", "0x1"}}, error));
}

TEST(Variables, ExpandStepsExpandsSendExpectAndFailTexts) {
    ProfileStep expect;
    expect.action = StepAction::Expect;
    expect.text = "==> ${payload_crc32}";
    // The first fail text holds a variable and the second holds none, so each entry must be
    // expanded on its own and plain ones kept as they are.
    expect.failTexts = {"${port} failed", "==> "};
    ProfileStep pause;
    pause.action = StepAction::Pause;
    pause.pauseSeconds = 1;
    const CVariables variables = MakeUnitVariables(ProfileWithVariables({}), SomeFacts(), {});
    std::vector<ProfileStep> expanded;
    std::string problem;
    ASSERT_TRUE(ExpandSteps({expect, pause}, variables, expanded, problem)) << problem;
    ASSERT_EQ(expanded.size(), 2u);
    EXPECT_EQ(expanded[0].text, "==> 0012abcd");
    EXPECT_EQ(expanded[0].failTexts, (std::vector<std::string>{"COM3 failed", "==> "}));
    // A pause has no text to expand, so the whole step must come out equal to the one put in.
    EXPECT_EQ(expanded[1], pause);

    // The earlier calls worked on copies of the step, so it can be changed and used again. One
    // undefined name makes the whole call fail.
    expect.text = "${nothing}";
    EXPECT_FALSE(ExpandSteps({expect}, variables, expanded, problem));
    EXPECT_NE(problem.find("${nothing} is not defined"), std::string::npos);
}

} // namespace
