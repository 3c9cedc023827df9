#include "serial/PortNames.h"

#include <gtest/gtest.h>

namespace {

struct PortPathCase {
    std::int32_t portNumber;
    const char* portDir;
    const char* expected;
};

// Pure mapping only: nothing here opens a device.
const PortPathCase kPortPathCases[] = {
    // COM1 is the first serial port.
    {1, nullptr, "/dev/ttyS0"},
    {9, nullptr, "/dev/ttyS8"},
    {10, nullptr, "/dev/ttyS9"},
    {16, nullptr, "/dev/ttyS15"},
    {0, nullptr, ""},
    {-1, nullptr, ""},
    // An empty variable counts as unset.
    {3, "", "/dev/ttyS2"},
    {0, "", ""},
    {1, "/tmp/ports", "/tmp/ports/COM1"},
    {9, "/tmp/ports", "/tmp/ports/COM9"},
    {10, "/tmp/ports", "/tmp/ports/COM10"},
    {16, "/tmp/ports", "/tmp/ports/COM16"},
    {0, "/tmp/ports", ""},
    {-5, "/tmp/ports", ""},
    {3, "/tmp/ports/", "/tmp/ports/COM3"},
    {3, "relative", "relative/COM3"},
};

TEST(PortDevicePath, MapsComNumbersWithAndWithoutPortDir) {
    for (const auto& c : kPortPathCases) {
        SCOPED_TRACE(::testing::Message()
                     << "port " << c.portNumber << ", dir " << (c.portDir ? c.portDir : "(unset)"));
        EXPECT_EQ(PortDevicePath(c.portNumber, c.portDir), c.expected);
    }
}

} // namespace
