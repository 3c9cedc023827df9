/*
 * Runs ParsePortArgument over a table of texts: a bare number or a COM name in either letter case
 * gives a port number, and a text with a slash is kept whole as a device path with number 0.
 */
#include "cli/PortArgument.h"

#include <gtest/gtest.h>

TEST(PortArgument, AcceptsComNumbersAndPaths) {
    const struct {
        const char* text;
        bool ok;
        int number;
        const char* path;
    } cases[] = {
        {"1", true, 1, ""},
        {"16", true, 16, ""},
        {"COM1", true, 1, ""},
        {"com16", true, 16, ""},
        {"Com3", true, 3, ""},
        {"/dev/ttyUSB0", true, 0, "/dev/ttyUSB0"},
        {"./COM1", true, 0, "./COM1"},
        {"0", false, 0, ""},
        {"17", false, 0, ""},
        {"COM0", false, 0, ""},
        {"COM", false, 0, ""},
        {"01", false, 0, ""},
        {"-1", false, 0, ""},
        {"", false, 0, ""},
        {"COM1x", false, 0, ""},
        {"ttyUSB0", false, 0, ""},
    };
    for (const auto& c : cases) {
        // A new object for each row, so nothing carries over; a refused text is judged by the
        // return value alone.
        PortArgument port;
        EXPECT_EQ(ParsePortArgument(c.text, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port.portNumber, c.number) << c.text;
            EXPECT_EQ(port.devicePath, c.path) << c.text;
        }
    }
}
