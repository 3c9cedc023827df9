// Serial numbers as text: the pool's format, an imported list, the time of --since.
#include "linedb/SerialText.h"
#include "linedb/UtcTime.h"

#include <gtest/gtest.h>

namespace {

// Checks the parser and the writer together: a format is parsed first, then used to write one
// number, and the text must match exactly.
TEST(SerialFormat, WritesNumbersAsPythonWould) {
    struct Case {
        const char* format;
        std::uint64_t number;
        const char* written;
    };
    // The width is a least width: 42 in {:06} gets four zeros, while 1234567 has seven digits and
    // is written uncut. Doubled braces stand for one brace, so {{{}}} is a brace, the number and a
    // brace.
    const Case cases[] = {
        {"{}", 42, "42"},
        {"SN-{:06}", 42, "SN-000042"},
        {"SN-{:06d}", 1234567, "SN-1234567"},
        {"{:08X}", 42, "0000002A"},
        {"{:x}-rev", 255, "ff-rev"},
        {"{{{}}}", 7, "{7}"},
        {"{:0}", 0, "0"},
        {"VB{:03}/{{x}}", 5, "VB005/{x}"},
    };
    for (const Case& c : cases) {
        SerialFormat format;
        std::string problem;
        ASSERT_TRUE(ParseSerialFormat(c.format, format, problem)) << c.format << ": " << problem;
        EXPECT_EQ(FormatSerial(format, c.number), c.written) << c.format;
    }
}

// The expected texts are fragments looked for anywhere in the message, so the wording around them
// may change without breaking the test.
TEST(SerialFormat, RefusesWhatItCannotWriteAsOneWord) {
    struct Case {
        const char* format;
        const char* problem;
    };
    // Where only the padding is wrong, the message must also offer the zero-padded format to write
    // instead, as {:05X} for {:5X}.
    const Case cases[] = {
        {"SN-", "has no {} for the number"},
        {"{}-{}", "has more than one {}"},
        {"{:6}", "pads with spaces"},
        {"{:5X}", "pads with spaces, which a serial number cannot hold: write {:05X}"},
        {"{:8x}", "write {:08x}"},
        {"{:06s}", "only d, x and X"},
        {"{:>6}", "not a number layout this program knows"},
        {"{0}", "names an argument"},
        {"{name}", "names an argument"},
        {"SN-{", "without its '}'"},
        {"SN}{}", "a '}' without its '{'"},
        {"SN {}", "holds a space"},
        {"SN\t{}", "holds a space"},
        {"{:099}", "is more than 64"},
    };
    for (const Case& c : cases) {
        SerialFormat format;
        std::string problem;
        EXPECT_FALSE(ParseSerialFormat(c.format, format, problem)) << c.format;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.format << ": " << problem;
    }
}

// The limit is 64 bytes for a written number. {:064} fills it exactly for 0 to 99, and one letter
// in front makes 65.
TEST(SerialFormat, ChecksTheWholeRangeAtOnce) {
    SerialFormat format;
    std::string problem;
    EXPECT_TRUE(CheckPoolRange({"VB", "{:064}", 0, 99}, format, problem)) << problem;
    EXPECT_FALSE(CheckPoolRange({"VB", "x{:064}", 0, 99}, format, problem));
    EXPECT_NE(problem.find("65 bytes, more than 64"), std::string::npos) << problem;
    // A last number below the first is refused. Both ends belong to the range, so 0 to
    // kPoolMostNumbers holds one number too many, while 1 to kPoolMostNumbers holds exactly the
    // most allowed.
    EXPECT_FALSE(CheckPoolRange({"VB", "{}", 10, 9}, format, problem));
    EXPECT_FALSE(CheckPoolRange({"VB", "{}", 0, kPoolMostNumbers}, format, problem));
    EXPECT_TRUE(CheckPoolRange({"VB", "{}", 1, kPoolMostNumbers}, format, problem)) << problem;
}

TEST(SerialList, ReadsOneNumberALine) {
    std::vector<ListedSerial> serials;
    std::string problem;
    ASSERT_TRUE(ParseSerialList("A-1\nA-2\r\n\nA-3", serials, problem)) << problem;
    ASSERT_EQ(serials.size(), 3u);
    EXPECT_EQ(serials[0].value, "A-1");
    EXPECT_EQ(serials[1].value, "A-2");
    EXPECT_EQ(serials[2].value, "A-3");
    EXPECT_EQ(serials[2].line, 4u);
}

TEST(SerialList, RefusesABadLineWithItsNumber) {
    struct Case {
        // A std::string, not a char pointer, because one case holds a zero byte, at which a
        // pointer's text would end. That case gives its length, 8, for the same reason.
        std::string text;
        const char* problem;
    };
    const Case cases[] = {
        {"A-1\nA-2\nA-1\n", "line 3: A-1 is already on line 1"},
        {"A-1\nA 2\n", "line 2: the serial number \"A 2\" holds a space"},
        {"A-1\n\xc3\xa9\n", "line 2: the serial number"},
        {std::string("A-1\nA\0B\n", 8), "line 2: the serial number \"A\\x00B\" holds a space"},
        {"A-1\n" + std::string(65, 'x') + "\n", "line 2: the serial number is longer than 64"},
        {"\n\r\n", "the list holds no number"},
        {"", "the list holds no number"},
    };
    // A list with only empty lines is refused like an empty one, and a number of 65 characters is
    // one over the limit.
    for (const Case& c : cases) {
        std::vector<ListedSerial> serials;
        std::string problem;
        EXPECT_FALSE(ParseSerialList(c.text, serials, problem)) << c.text;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(UtcTime, ReadsWhatAnOperatorWrites) {
    struct Case {
        const char* text;
        const char* normalized; // nullptr: refused
    };
    // Missing parts of the time become zero, down to the milliseconds, and the result ends in Z.
    // February 29 is taken in 2024, a leap year, and refused in 2026. An hour without minutes,
    // hour 24 and an offset from UTC are refused too.
    const Case cases[] = {
        {"2026-12-16", "2026-12-16T00:00:00.000Z"},
        {"2026-12-16T06:45", "2026-12-16T06:45:00.000Z"},
        {"2026-12-16 06:45:12", "2026-12-16T06:45:12.000Z"},
        {"2026-12-16T06:45:12.345Z", "2026-12-16T06:45:12.345Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"2026-02-29", nullptr},
        {"2026-12-16T24:00", nullptr},
        {"2026-12-16T06", nullptr},
        {"16.12.2026", nullptr},
        {"2026-12-16T06:45:12+01:00", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string normalized, problem;
        EXPECT_EQ(ParseUtcTime(c.text, normalized, problem), c.normalized != nullptr) << c.text;
        if (c.normalized) {
            EXPECT_EQ(normalized, c.normalized);
        }
    }
    // The other direction, from a clock's time to text: the last 345 milliseconds become the
    // fraction, and the 24312 whole seconds since midnight become 06:45:12.
    EXPECT_EQ(UtcTimeText(
                  std::chrono::system_clock::time_point{std::chrono::milliseconds{1765867512345}}),
              "2025-12-16T06:45:12.345Z");
}

} // namespace
