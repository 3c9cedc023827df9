/*
 * Tests how a port argument is read and where it then opens. PortAddress::Parse turns text into
 * either a COM number or a device path, and gives nothing for other text. ResolvePortPath turns
 * the address into the path to open, using the folder in UPGRADE_PORT_DIR for COM numbers.
 */
#include "serial/PortAddress.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(PortAddress, ParsesComNumbersAndPaths) {
    // Numbers run from 1 to 16, with or without a COM prefix in either case, and a leading zero is
    // refused, so "01" and "COM03" fail. A path is known by its slash: "./COM1" is a device path,
    // while "ttyUSB0" is refused.
    const struct {
        const char* text;
        bool ok;
        int number; // 0: a device path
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
        {"COM17", false, 0, ""},
        {"COM", false, 0, ""},
        {"01", false, 0, ""},
        {"COM03", false, 0, ""},
        {"-1", false, 0, ""},
        {"", false, 0, ""},
        {"COM1x", false, 0, ""},
        {"ttyUSB0", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<PortAddress> address = PortAddress::Parse(c.text);
        ASSERT_EQ(address.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(address->IsCom(), c.number != 0);
        EXPECT_EQ(address->ComNumber(), c.number);
        EXPECT_EQ(address->DevicePath(), c.path);
    }
}

// The one resolver: a COM number through the session folder, a path as it stands.
TEST(PortAddress, ResolvesWhereThePortOpens) {
    TempDir dir;
    const char* previous = std::getenv("UPGRADE_PORT_DIR");
    // The value is copied into a string because the setenv below may invalidate the pointer from
    // getenv.
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("UPGRADE_PORT_DIR", dir.Path().c_str(), 1);

    // The temporary folder holds no such entry, so the path is made from the number alone, without
    // asking whether it exists. The name is in upper case even when the text was "com16".
    EXPECT_EQ(ResolvePortPath(PortAddress::Com(3)), (dir / "COM3").string());
    EXPECT_EQ(ResolvePortPath(*PortAddress::Parse("com16")), (dir / "COM16").string());
    EXPECT_EQ(ResolvePortPath(PortAddress::Com(0)), "");
    EXPECT_EQ(ResolvePortPath(PortAddress::Device("/dev/ttyUSB0")), "/dev/ttyUSB0");

    // A variable that was unset before is removed again, not left empty, so that later tests in
    // the same process see the old environment.
    if (saved)
        ::setenv("UPGRADE_PORT_DIR", saved->c_str(), 1);
    else
        ::unsetenv("UPGRADE_PORT_DIR");
}

} // namespace
