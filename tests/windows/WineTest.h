#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TextLines.h"
#include "tests/windows/WineSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The fixture of the tests that run Windows programs: one Wine session for all of them, made
// when the first test starts; every test is skipped, with the reason, when Wine cannot run.
class WineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_problem = s_session.Start(); }

    void SetUp() override {
        if (!s_problem.empty())
            GTEST_SKIP() << s_problem;
    }

    inline static CWineSession s_session;
    inline static std::string s_problem;
};

// Windows programs end their lines with "\r\n"; the texts compared here are the same either way.
inline std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The report of a Windows check program (tests/windows/CheckReport.h): every "not ok" line is a
// failure here, and the program must have run to its summary.
inline void ExpectAllChecksPassed(const CommandResult& result, const std::string& program) {
    const std::vector<std::string> lines = Lines(WithoutCarriageReturns(result.out));
    for (const std::string& line : lines)
        if (line.rfind("not ok", 0) == 0)
            ADD_FAILURE() << program << ": " << line;
    ASSERT_FALSE(lines.empty()) << program << " printed nothing; stderr: " << result.err;
    EXPECT_EQ(lines.back().rfind("checks ", 0), 0u) << program << " did not run to its end:\n"
                                                    << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}
