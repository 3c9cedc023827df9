// Images on a file system without locks. This program carries its own flock, which the image
// code's call reaches in place of the C library's: while a test says so it fails with the
// error such a file system gives (NFS without its lock daemon: ENOLCK), otherwise it takes the
// real lock through the system call.
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int s_nForcedError = 0; // 0: real locks

} // namespace

extern "C" int flock(int fd, int operation) {
    if (s_nForcedError != 0) {
        errno = s_nForcedError;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

class ImageWithoutLocks : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { s_nForcedError = GetParam(); }
    void TearDown() override { s_nForcedError = 0; }
};

TEST_P(ImageWithoutLocks, OpensTheReadableFileUnlocked) {
    TempDir dir;
    const auto bytes = MakeImageBytes(3000, 1, 24, 6, 30);
    const auto path = dir.Write("image.bin", bytes);
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ASSERT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
    ASSERT_EQ(errno, GetParam()) << "the locks of this program do not fail as planned";
    ::close(probe);

    CFirmwareImage image;
    ASSERT_TRUE(image.Open(Utf8ToUtf16(path.string())));
    image.ReadHeader();
    EXPECT_TRUE(image.CheckHeader());
    EXPECT_EQ(image.VersionNumber(), 240630);
    EXPECT_EQ(image.PayloadSize(), 3000);
    image.RewindToPayload();
    std::vector<std::uint8_t> payload(4000);
    payload.resize(image.ReadPayload(payload.data(), static_cast<std::uint32_t>(payload.size())));
    EXPECT_EQ(payload, PayloadOf(bytes));
}

// ENOLCK: no lock manager; EINVAL: a file that cannot be locked. A lock held by another
// program (EWOULDBLOCK) still refuses the file: FirmwareImageTests shows that.
INSTANTIATE_TEST_SUITE_P(LockFailures, ImageWithoutLocks, ::testing::Values(ENOLCK, EINVAL));

} // namespace
