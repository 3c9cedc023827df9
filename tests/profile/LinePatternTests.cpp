// A match step's expression: what it takes, what it refuses, how it searches a device's line.
#include "profile/LinePattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<CLinePattern> Compiled(const std::string& text) {
    std::string problem;
    std::optional<CLinePattern> pattern = CLinePattern::Compile(text, problem);
    EXPECT_TRUE(pattern) << text << ": " << problem;
    return pattern;
}

// The expressions that profiles write (the ECMAScript that std::regex took before), each with a
// line it must find in and the groups it must give, or with a line it must not find in.
TEST(LinePattern, TakesTheSyntaxProfilesWrite) {
    struct Case {
        const char* expression;
        std::string line;
        bool bFound;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {R"(^serial#=(\S+)$)", "serial#=VB24-0001", true, {"VB24-0001"}},
        {R"(^serial#=(\S+)$)", "xserial#=VB24-0001", false, {}},
        {R"(^serial#=(\S+)$)", "serial#=VB24 0001", false, {}},
        {R"(==> ([0-9a-f]{8}))",
         "crc32 for 41000000 ... 41001387 ==> cbf43926",
         true,
         {"cbf43926"}},
        {R"(\d{2,4}-(\d+))", "rev 2024-17", true, {"17"}},
        {R"(^ethaddr=([0-9a-fA-F:]+))", "ethaddr=52:54:00:12:34:56", true, {"52:54:00:12:34:56"}},
        {R"(([^=]+)=(.*))", "bootdelay=2", true, {"bootdelay", "2"}},
        {R"((?:ab)+(c))", "xxababc", true, {"c"}},
        {R"(<(.*?)>)", "<a><b>", true, {"a"}},
        {R"(<(.*)>)", "<a><b>", true, {"a><b"}},
        {R"(\bboard\b (\w+))", "the board VB1 is up", true, {"VB1"}},
        {R"(\bboard\b)", "keyboard", false, {}},
        {R"(\x41(\x42))", "AB", true, {"B"}},
        {R"(a\/b\.(c))", "a/b.c", true, {"c"}},
        {R"((yes)|(no))", "no", true, {"", "no"}},
        {R"([[:digit:]]+)", "abc123", true, {}},
        {R"(^\s*(\w+):\s+(.*)$)", "  Model:  VB24 rev B", true, {"Model", "VB24 rev B"}},
        {R"(a|b|c)", "zzc", true, {}},
        {R"(\t(x))", "\tx", true, {"x"}},
        // A line is bytes: one that is no UTF-8 is searched all the same, "." takes one byte.
        {R"(id=(.)(.)$)", "id=\xff\xfe", true, {"\xff", "\xfe"}},
        {"caf\xc3\xa9=(\\d)", "caf\xc3\xa9=7", true, {"7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " in " + c.line);
        const std::optional<CLinePattern> pattern = Compiled(c.expression);
        ASSERT_TRUE(pattern);
        std::vector<CLinePattern::Group> groups;
        std::size_t end = 0;
        ASSERT_EQ(pattern->Search(c.line, groups, end), c.bFound);
        if (!c.bFound)
            continue;
        ASSERT_EQ(groups.size(), c.groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].text, c.groups[i]) << "group " << i + 1;
            EXPECT_FALSE(groups[i].bCut);
        }
    }
}

// What a linear-time engine cannot do is refused with a reason, never searched wrongly.
TEST(LinePattern, RefusesBackReferencesLookAroundAndHugeExpressions) {
    struct Case {
        const char* fault;
        std::string expression;
        const char* problem; // a part of the reason
    };
    const Case cases[] = {
        {"a back-reference", R"((a)\1)", "escape"},
        {"a look-ahead", R"(serial(?=#))", "(?="},
        {"a negative look-ahead", R"(serial(?!#))", "(?!"},
        {"a look-behind", R"((?<=#)serial)", "(?<"},
        {"an open group", "serial#=(", "missing )"},
        {"a repetition over RE2's 1000", "a{1001}", "repetition"},
        {"an expression over the size taken", R"(\d{1,1000})", "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string problem;
        EXPECT_FALSE(CLinePattern::Compile(c.expression, problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// Nested repetition over a line that almost matches is where a backtracking engine takes time
// exponential in the line; here every search ends, with no find.
TEST(LinePattern, NestedRepetitionEndsOnLinesThatAlmostMatch) {
    const char* expressions[] = {"(a+)+b", "(a|aa)+b", "(a*)*b", "^(\\w+\\s?)*$"};
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        const std::optional<CLinePattern> pattern = Compiled(expression);
        ASSERT_TRUE(pattern);
        // Up to the last byte searched of a line.
        for (const std::size_t count :
             {std::size_t{34}, std::size_t{1000}, CLinePattern::kMaxLineBytes - 1}) {
            std::string line(count, 'a');
            line += '!';
            EXPECT_FALSE(pattern->Search(line)) << count << " a's";
        }
    }
}

// A line longer than the most searched of it: a group that runs to that end is marked cut, one
// that ends before it is not, nor one in a line that ends at it exactly.
TEST(LinePattern, MarksAGroupCutAtTheSearchedEnd) {
    const std::size_t kMax = CLinePattern::kMaxLineBytes;
    const std::string prefix = "serial#=";
    struct Case {
        const char* name;
        std::string expression;
        std::string line;
        std::vector<std::pair<std::size_t, bool>> groups; // each group's length and cut
    };
    const Case cases[] = {
        {"a group over the end",
         R"(serial#=(x+))",
         prefix + std::string(5000, 'x'),
         {{kMax - prefix.size(), true}}},
        {"a line exactly as long as searched",
         R"(serial#=(x+))",
         prefix + std::string(kMax - prefix.size(), 'x'),
         {{kMax - prefix.size(), false}}},
        {"a group that ends before",
         R"(serial#=(\w+) (x+))",
         prefix + "VB1 " + std::string(5000, 'x'),
         {{3, false}, {kMax - prefix.size() - 4, true}}},
        {"a group that took no part",
         R"(serial#=(x+)|(y))",
         prefix + std::string(5000, 'x'),
         {{kMax - prefix.size(), true}, {0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CLinePattern> pattern = Compiled(c.expression);
        ASSERT_TRUE(pattern);
        std::vector<CLinePattern::Group> groups;
        std::size_t end = 0;
        ASSERT_TRUE(pattern->Search(c.line, groups, end));
        ASSERT_EQ(groups.size(), c.groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].text.size(), c.groups[i].first) << "group " << i + 1;
            EXPECT_EQ(groups[i].bCut, c.groups[i].second) << "group " << i + 1;
        }
    }
}

} // namespace
