/*
 * Covers the serial number field that a profile places in a payload, in three stages: parsing the
 * [serial] table, checking that the field lies inside the payload, and encoding the number into
 * bytes. The first two tests build SerialField by hand, so they need no profile text. The last one
 * feeds faulty tables to ParseDeviceProfile and looks for the reason in the error message.
 */
#include "profile/DeviceProfile.h"
#include "profile/SerialField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SerialField, EachFormatWritesTheNumberOrRefusesOneThatDoesNotFit) {
    struct Case {
        SerialFieldFormat format;
        std::uint32_t size;
        std::string serial;
        std::vector<std::uint8_t> bytes; // empty: refused
    };
    // 305419896 is 0x12345678, so the two byte orders come out as mirror images. 4294967295 is the
    // largest number that fits 32 bits, and one more is refused. An ASCII number shorter than its
    // field is filled up with zero bytes, one that fills it exactly gets no terminator, and one
    // that is longer is refused rather than shortened.
    const std::vector<Case> kCases = {
        {SerialFieldFormat::Ascii, 6, "VB-1", {'V', 'B', '-', '1', 0, 0}},
        {SerialFieldFormat::Ascii, 4, "VB-1", {'V', 'B', '-', '1'}},
        {SerialFieldFormat::Ascii, 3, "VB-1", {}},
        {SerialFieldFormat::U32Le, 4, "305419896", {0x78, 0x56, 0x34, 0x12}},
        {SerialFieldFormat::U32Be, 4, "305419896", {0x12, 0x34, 0x56, 0x78}},
        {SerialFieldFormat::U32Le, 4, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
        {SerialFieldFormat::U32Le, 4, "4294967296", {}},
        {SerialFieldFormat::U32Be, 4, "VB-000001", {}},
        {SerialFieldFormat::U32Be, 4, "-1", {}},
        {SerialFieldFormat::U32Be, 4, "", {}},
    };
    for (const Case& c : kCases) {
        const SerialField field{.offset = 0, .size = c.size, .format = c.format, .line = 0};
        std::vector<std::uint8_t> bytes;
        std::string problem;
        const bool bFits = EncodeSerialField(field, c.serial, bytes, problem);
        EXPECT_EQ(bFits, !c.bytes.empty()) << c.serial << ": " << problem;
        if (bFits)
            EXPECT_EQ(bytes, c.bytes) << c.serial;
        else
            EXPECT_NE(problem.find(c.serial), std::string::npos) << problem;
    }
}

TEST(SerialField, LiesInsideThePayloadOrSaysWhereItFalls) {
    // The field takes bytes 96 to 99, so it just fits a payload of 100 bytes and runs one byte
    // over the end of one of 99.
    const SerialField field{.offset = 96, .size = 4, .format = SerialFieldFormat::U32Le, .line = 0};
    EXPECT_FALSE(SerialFieldOutside(field, 100).has_value());
    EXPECT_TRUE(SerialFieldOutside(field, 99).has_value());
    // The largest 64-bit offset plus the size of 4 wraps round to 3, which would pass as inside
    // 100 bytes if the plain sum were compared.
    const SerialField far{.offset = ~std::uint64_t{0}, .size = 4, .format = {}, .line = 0};
    EXPECT_TRUE(SerialFieldOutside(far, 100).has_value()) << "no wrap-around";
}

TEST(SerialField, ATableWithAFaultIsRefusedAtItsLine) {
    const std::vector<std::pair<std::string, std::string>> kCases = {
        {"[serial]\noffset = 0\nsize = 4\n", "needs offset, size and format"},
        {"[serial]\noffset = -1\nsize = 4\nformat = \"ascii\"\n", "\"offset\" must be"},
        {"[serial]\noffset = 0\nsize = 0\nformat = \"ascii\"\n", "\"size\" must be"},
        {"[serial]\noffset = 0\nsize = 4\nformat = \"bcd\"\n", "\"format\" must be"},
        {"[serial]\noffset = 0\nsize = 8\nformat = \"u32le\"\n", "give size = 4"},
        {"[serial]\noffset = 0\nsize = 4\nformat = \"ascii\"\nwhere = 1\n", "unknown key"},
    };
    for (const auto& [table, what] : kCases) {
        DeviceProfile profile;
        ProfileError error;
        // The name line goes in front so that the [serial] table is the only thing at fault. The
        // text is parsed from memory, and "x.toml" is just the name that the message must carry.
        EXPECT_FALSE(ParseDeviceProfile("name = \"x\"\n" + table, "x.toml", profile, error))
            << table;
        EXPECT_NE(error.Message().find(what), std::string::npos) << error.Message();
        EXPECT_NE(error.Message().find("x.toml:"), std::string::npos) << error.Message();
    }
}

} // namespace
