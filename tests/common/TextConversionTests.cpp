/*
 * Checks UTF-8 to UTF-16 conversion against known text, and that bytes survive the trip there and
 * back even when they are not valid UTF-8.
 */
#include "common/TextConversion.h"

#include <gtest/gtest.h>

TEST(TextConversion, RoundTripsEveryPathByte) {
    const std::string samples[] = {
        "/tmp/image.bin", "/tmp/\xC3\xA9t\xC3\xA9/fw.bin", "/tmp/\xF0\x9F\x94\xA7.bin",
        "/tmp/latin1-\xE9.bin", // not UTF-8: the byte must survive anyway
        std::string("a\x80\xFF\xC0\xAF", 5)};
    for (const auto& s : samples)
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
}

TEST(TextConversion, DecodesUtf8ToUtf16) {
    EXPECT_EQ(Utf8ToUtf16("File verified!\r\n"), u"File verified!\r\n");
    EXPECT_EQ(Utf8ToUtf16("\xC3\xA9"), u"\u00E9");
    // Above U+FFFF, so two UTF-16 units: D83D DD27.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x94\xA7"), u"\U0001F527");
}
