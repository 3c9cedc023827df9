// A port that did not open, in the operator's words: the kind each system code stands for, and
// the system's reason with the hint that helps.
#include "serial/PortError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// One row for each system code, with the full text expected, so a change of wording has to be made
// here too.
struct ErrorCase {
    int osCode;
    PortErrorKind kind;
    const char* words;
};

class PortErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(PortErrorTest, SaysTheSystemsReasonAndWhatHelps) {
    const PortError error = PortErrorOf(GetParam().osCode);
    // The whole struct is compared, so the original system code must be kept beside the kind:
    // EACCES and EPERM share a kind but not a code.
    EXPECT_EQ(error, (PortError{GetParam().kind, GetParam().osCode}));
    // The text begins with the C library's own message for the code, so the rows hold for its
    // English wording. The hint in brackets follows from the kind, and the kind Other adds none.
    EXPECT_EQ(DescribePortError(error), GetParam().words);
}

// The last argument names each case after its number, for example Errno13 for EACCES on Linux.
// GoogleTest needs these names to be unique and free of spaces and punctuation, so the message
// text could not serve. Two rows with the same code would clash.
INSTANTIATE_TEST_SUITE_P(
    Codes, PortErrorTest,
    testing::Values(
        ErrorCase{EACCES, PortErrorKind::NoPermission,
                  "Permission denied (add yourself to the dialout group, then log in again)"},
        ErrorCase{EPERM, PortErrorKind::NoPermission,
                  "Operation not permitted (add yourself to the dialout group, then log in "
                  "again)"},
        ErrorCase{EBUSY, PortErrorKind::Busy,
                  "Device or resource busy (another program is using it)"},
        ErrorCase{ENOENT, PortErrorKind::NotFound,
                  "No such file or directory (no such device; is the adapter plugged in?)"},
        ErrorCase{ENXIO, PortErrorKind::NotFound,
                  "No such device or address (no such device; is the adapter plugged in?)"},
        ErrorCase{ENOTTY, PortErrorKind::NotASerialPort,
                  "Inappropriate ioctl for device (not a serial device)"},
        ErrorCase{EINVAL, PortErrorKind::SettingRefused,
                  "Invalid argument (the port refuses these line settings, such as the line "
                  "speed)"},
        ErrorCase{EIO, PortErrorKind::Other, "Input/output error"}),
    [](const auto& row) { return "Errno" + std::to_string(row.param.osCode); });

TEST(PortError, NoCodeIsNoError) {
    // Code 0 must equal a default PortError, so that a default object can stand for success.
    EXPECT_EQ(PortErrorOf(0), PortError{});
    EXPECT_EQ(PortError{}.kind, PortErrorKind::None);
}

} // namespace
