/*
 * Runs upgrade-cli as a child process and checks what it prints and the code it exits with,
 * without opening a port. One table drives --info: each row's bytes are written to a fresh folder,
 * and standard output must match the row exactly. A second test passes argument lists that must be
 * refused with a pointer to --help, then asks for the help itself.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

struct InfoCase {
    const char* name;
    std::vector<std::uint8_t> bytes; // empty: no file is written
    const char* fileName;
    int exitCode;
    std::string out;
    // Makes gtest name a failing row instead of dumping the struct's bytes.
    friend void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }
};

// The image is taken by value, so the caller's copy stays unchanged; the index must lie inside it.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> bytes, std::size_t at,
                                   std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

class CliInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(CliInfo, PrintsVerdictAndExitCode) {
    const InfoCase& c = GetParam();
    TempDir dir;
    std::string path = (dir / c.fileName).string();
    if (!c.bytes.empty())
        dir.Write(c.fileName, c.bytes);
    if (std::string(c.fileName) == ".")
        path = dir.Path().string(); // a directory

    const CommandResult result = RunCommand(UPGRADE_CLI_PATH, {"--info", path});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
}

// The version is the date as two digits each for year, month and day: 24, 6, 30 prints 240630, and
// 15, 1, 0 prints 150100. An unreadable path exits with 2, a file with bad content with 3.
INSTANTIATE_TEST_SUITE_P(
    Images, CliInfo,
    ::testing::Values(InfoCase{"GoodImage", MakeImageBytes(1500, 1, 24, 6, 30), "good.bin", 0,
                               "File verified!\nVersion: 240630\nPayload: 1500 bytes\n"},
                      InfoCase{"NoVersionDate", MakeImageBytes(16, 0), "noversion.bin", 0,
                               "File verified!\nVersion: none\nPayload: 16 bytes\n"},
                      InfoCase{"EarlyDateKeepsLeadingZero", MakeImageBytes(0, 1, 15, 1, 0),
                               "early.bin", 0,
                               "File verified!\nVersion: 150100\nPayload: 0 bytes\n"},
                      InfoCase{"BadSignature", WithByte(MakeImageBytes(100), 0, 0xD1), "bad.bin", 3,
                               "Invalid File!\n"},
                      InfoCase{"ShortFile", {0xD0, 0x00, 0x01}, "short.bin", 3, "Invalid File!\n"},
                      InfoCase{"MissingFile", {}, "missing.bin", 2, "File NOT found!\n"},
                      InfoCase{"Directory", {}, ".", 2, "File NOT found!\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CliUsage, RefusesWhatItCannotRun) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--info"},
        {"--port", "COM1"},
        {"--port", "COM17", "image.bin"},
        {"--port", "1", "a.bin", "b.bin"},
        {"--frobnicate"},
    };
    for (const auto& args : bad) {
        const CommandResult result = RunCommand(UPGRADE_CLI_PATH, args);
        EXPECT_EQ(result.exitCode, 1) << ::testing::PrintToString(args);
        EXPECT_NE(result.err.find("--help"), std::string::npos);
    }
    // Help that was asked for is a success and goes to standard output, unlike the hint on
    // standard error above.
    const CommandResult help = RunCommand(UPGRADE_CLI_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--port PORT"), std::string::npos);
}

} // namespace
