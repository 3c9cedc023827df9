// What every program says of itself: --version with the name and version of the one product
// description, and a --help that fits an 80-column terminal and whose usage forms help2man
// turns into the man page's SYNOPSIS, one entry each.
#include "common/ProductInfo.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Program {
    std::string name;
    std::string path;
};

std::vector<Program> Programs() {
    std::vector<Program> programs = {{"upgrade-cli", UPGRADE_CLI_PATH},
                                     {"device-sim", DEVICE_SIM_PATH},
                                     {"make-image", MAKE_IMAGE_PATH}};
#ifdef UPGRADE_UTILITY_PATH
    programs.push_back({"upgrade-utility", UPGRADE_UTILITY_PATH});
#endif
#ifdef UPGRADE_STATION_PATH
    programs.push_back({"upgrade-station", UPGRADE_STATION_PATH});
#endif
    return programs;
}

TEST(CliUsage, EveryProgramTellsItsNameAndTheProductVersion) {
    for (const Program& program : Programs()) {
        SCOPED_TRACE(program.name);
        // No display: the window programs answer before any window.
        const CommandResult result =
            RunCommand(program.path, {"--version"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, ProductInfo::VersionLine(program.name));
        EXPECT_TRUE(result.out.starts_with(program.name + " (")) << result.out;
        EXPECT_TRUE(result.out.ends_with(") " + std::string(ProductInfo::kVersionText) + "\n"));
    }
}

TEST(CliUsage, HelpFitsEightyColumnsAndEveryUsageFormReachesTheManPage) {
    struct Case {
        Program program;
        std::vector<std::string> forms; // as the SYNOPSIS must list them
    };
    const Case cases[] = {
        {{"upgrade-cli", UPGRADE_CLI_PATH},
         {"--info IMAGE", "--port PORT [--tolerant] [--verbose] IMAGE",
          "--port PORT --profile NAME|FILE [--set NAME=VALUE]... IMAGE",
          "--profile NAME|FILE [--set NAME=VALUE]... --show-profile",
          "--port PORT... [--watch [--count N]] [OPTION]... IMAGE", "--list-ports",
          "--map-port COM<n> DEVICE|none", "--help | --version"}},
        {{"device-sim", DEVICE_SIM_PATH}, {"[OPTION]...", "--help | --version"}},
        {{"make-image", MAKE_IMAGE_PATH},
         {"OUT --size BYTES [--version YYMMDD | --no-version] [--seed N]", "--help | --version"}},
    };
    const std::string help2man = FindProgram("help2man");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.name);
        const CommandResult help = RunCommand(c.program.path, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
        if (help2man.empty())
            continue; // the man page is checked where help2man is installed
        const CommandResult man =
            RunCommand(help2man, {"--no-info", "--no-discard-stderr", c.program.path});
        ASSERT_EQ(man.exitCode, 0) << man.err;
        const std::size_t begin = man.out.find(".SH SYNOPSIS\n");
        const std::size_t end = man.out.find(".SH DESCRIPTION\n");
        ASSERT_NE(begin, std::string::npos) << man.out;
        ASSERT_NE(end, std::string::npos) << man.out;
        // Each form: ".B program", then its words with help2man's font changes.
        std::string synopsis = man.out.substr(begin, end - begin);
        synopsis = std::regex_replace(synopsis, std::regex(R"(\\f[A-Z]|\\[,/]|\\(?=-))"), "");
        std::vector<std::string> forms;
        std::istringstream manLines(synopsis);
        for (std::string line; std::getline(manLines, line);) {
            if (line == ".B " + c.program.name && std::getline(manLines, line))
                forms.push_back(std::regex_replace(line, std::regex(R"(\s+$)"), ""));
        }
        EXPECT_EQ(forms, c.forms) << man.out;
    }
}

} // namespace
