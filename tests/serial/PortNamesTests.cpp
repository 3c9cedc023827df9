#include "serial/ComDeviceNameWin32.h"
#include "serial/PortNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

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

// The name Windows opens: pure formatting, so it is checked here on every system.
TEST(ComDeviceName, FormsTheDeviceNamespaceNameFromTheNumber) {
    struct Case {
        std::int32_t portNumber;
        std::u16string expected; // empty: does not fit the 13-unit buffer
    };
    const Case cases[] = {
        {0, u"\\\\.\\COM0"},
        {1, u"\\\\.\\COM1"},
        {9, u"\\\\.\\COM9"},
        {10, u"\\\\.\\COM10"},
        {16, u"\\\\.\\COM16"},
        {-1, u"\\\\.\\COM-1"},
        {99999, u"\\\\.\\COM99999"},
        {-9999, u"\\\\.\\COM-9999"},
        {100000, u""},
        {-10000, u""},
        {INT32_MIN, u""},
        {INT32_MAX, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portNumber);
        char16_t name[kComDeviceNameUnits];
        std::fill(std::begin(name), std::end(name), u'x');
        EXPECT_EQ(FormatComDeviceName(c.portNumber, name), !c.expected.empty());
        EXPECT_EQ(std::u16string(name), c.expected);
    }
}

} // namespace
