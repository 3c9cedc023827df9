// How a tile drawn by the program itself (the Win32 window's) breaks its texts into lines: at
// spaces only, a number with its unit, nothing cut off. Widths are counted in characters here.
#include "ui/station-model/WordWrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how WrapWords breaks a text into lines no wider than a given width. WrapWords measures
// through a function the caller passes in; here that is Characters, which counts UTF-8 characters
// by skipping continuation bytes (10xxxxxx), so the two-byte middle dot counts as one. Each row of
// the table gives a text, a width and the lines expected.
int Characters(std::string_view text) {
    int count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

struct WrapCase {
    const char* name;
    const char* text;
    int width;
    std::vector<std::string> lines;
};

class WordWrapTest : public testing::TestWithParam<WrapCase> {};

TEST_P(WordWrapTest, BreaksAtSpacesAndKeepsANumberWithItsUnit) {
    const WrapCase& row = GetParam();
    const std::vector<std::string> lines = WrapWords(row.text, row.width, Characters);
    EXPECT_EQ(lines, row.lines);
    // Holds the result to the width independently of the expected lines, so a mistaken row in the
    // table is noticed too.
    for (const std::string& line : lines)
        EXPECT_LE(Characters(line), row.width) << line;
}

// At width 20 two counters, 8 + 4 + 8 characters, just fit and the third moves down. "Upgrading at
// 10.3" would fill 17 exactly, yet the number moves down to stay with its unit. Only when number
// and unit together exceed the width are they parted, and only a word wider than a line is cut
// inside. An empty line between two line ends is kept, while an empty text gives no lines.
const WrapCase kWrapCases[] = {
    {"CountersOnOneLine",
     "Passed 3    Failed 0    Verified 1",
     40,
     {"Passed 3    Failed 0    Verified 1"}},
    {"CountersBreakBetweenTheirPairs",
     "Passed 3    Failed 0    Verified 1",
     20,
     {"Passed 3    Failed 0", "Verified 1"}},
    {"CountersOneAPair",
     "Passed 3    Failed 0    Verified 1",
     12,
     {"Passed 3", "Failed 0", "Verified 1"}},
    {"ProgressKeepsEachSizeWhole",
     "4.0 KiB of 8.0 KiB \u00b7 8.0 KiB/s \u00b7 0:01 left",
     14,
     {"4.0 KiB of", "8.0 KiB \u00b7", "8.0 KiB/s \u00b7", "0:01 left"}},
    {"ARateMovesWithItsNumber", "Upgrading at 10.3 KiB/s", 17, {"Upgrading at", "10.3 KiB/s"}},
    {"SpacesAtABreakGo", "Waiting for a device   ", 11, {"Waiting for", "a device"}},
    {"LineEndsStay",
     "No such file or directory\nLast unit: passed",
     30,
     {"No such file or directory", "Last unit: passed"}},
    {"AnEmptyLineStays", "Failed\n\nRemove", 10, {"Failed", "", "Remove"}},
    {"ANumberAndUnitWiderThanALineBreakBetweenThem", "12345678 bytes", 10, {"12345678", "bytes"}},
    {"AWordWiderThanALineBreaksBetweenCharacters",
     "Port /dev/serial/by-id/usb-FTDI",
     10,
     {"Port", "/dev/seria", "l/by-id/us", "b-FTDI"}},
    {"CharactersStayWhole",
     "\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7\u00b7",
     4,
     {"\u00b7\u00b7\u00b7\u00b7", "\u00b7\u00b7\u00b7\u00b7", "\u00b7\u00b7"}},
    {"NothingToDraw", "", 10, {}},
};

INSTANTIATE_TEST_SUITE_P(Texts, WordWrapTest, testing::ValuesIn(kWrapCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
