/*
 * Checks CFirmwareImage against real files that each test writes into its own TempDir. A file is a
 * 16-byte header followed by the payload, and the usual order of calls is Open, ReadHeader,
 * CheckHeader, RewindToPayload, then ReadPayload until it falls short. ReadHeader's result is not
 * looked at here, so a file that is too short or too large shows up as a false CheckHeader, while
 * Open refuses what is not a regular file or is locked exclusively. The later tests reuse, lock,
 * delete or close the file to pin down what an image keeps between calls.
 */
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

std::u16string U16(const std::filesystem::path& path) {
    return Utf8ToUtf16(path.string());
}

struct HeaderCase {
    const char* name;
    std::vector<std::uint8_t> first5; // signature, hasVersion, year, month, day
    bool passes;
    int version; // checked when passes and hasVersion != 0
    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

// Each row sets only the first five bytes; the rest of the file stays 0xFF, so the verdict has to
// come from those five.
class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRules, JudgesTheHeaderBytes) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    std::vector<std::uint8_t> bytes(16 + 40, 0xFF);
    std::copy(c.first5.begin(), c.first5.end(), bytes.begin());
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(U16(dir.Write("image.bin", bytes))));
    image.ReadHeader();
    EXPECT_EQ(image.CheckHeader(), c.passes);
    // Without the version flag the date bytes carry no meaning, so the row's version is not
    // compared.
    if (c.passes && c.first5[1] != 0) {
        EXPECT_EQ(image.VersionNumber(), c.version);
    }
    // The size is expected for refused headers too: it follows from the file's 56 bytes less the
    // 16 of the header, not from the verdict.
    EXPECT_EQ(image.PayloadSize(), 40);
}

// The version is year * 10000 + month * 100 + day: 0x63, 0x0C, 0x1F are 99, 12, 31 and give
// 991231. Rows sit on both sides of the limits: year 15 to 99, month 1 to 12, day up to 31. Day 0
// passes, so a day of 0x80 read as a signed -128 could slip under an upper limit; it must count as
// 128.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderRules,
    ::testing::Values(
        HeaderCase{"NoVersionIgnoresTheRest", {0xD0, 0x00, 0xFF, 0xFF, 0xFF}, true, 0},
        HeaderCase{"SmallestDate", {0xD0, 0x01, 0x0F, 0x01, 0x00}, true, 150100},
        HeaderCase{"LargestDate", {0xD0, 0x01, 0x63, 0x0C, 0x1F}, true, 991231},
        HeaderCase{"AnyNonZeroFlag", {0xD0, 0xFF, 0x0F, 0x01, 0x00}, true, 150100},
        HeaderCase{"Year14", {0xD0, 0x01, 0x0E, 0x01, 0x01}, false, 0},
        HeaderCase{"Year100", {0xD0, 0x01, 0x64, 0x01, 0x01}, false, 0},
        HeaderCase{"YearUnsigned", {0xD0, 0x01, 0x8F, 0x01, 0x01}, false, 0},
        HeaderCase{"Month0", {0xD0, 0x01, 0x18, 0x00, 0x01}, false, 0},
        HeaderCase{"Month13", {0xD0, 0x01, 0x18, 0x0D, 0x01}, false, 0},
        HeaderCase{"Day32", {0xD0, 0x01, 0x18, 0x01, 0x20}, false, 0},
        HeaderCase{"DayUnsigned", {0xD0, 0x01, 0x18, 0x01, 0x80}, false, 0},
        HeaderCase{"SignatureCF", {0xCF, 0x00, 0x18, 0x01, 0x01}, false, 0},
        HeaderCase{"SignatureD1", {0xD1, 0x00, 0x18, 0x01, 0x01}, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FirmwareImage, BytesFiveToFifteenNeverChangeTheVerdict) {
    TempDir dir;
    for (std::uint8_t fill : {0x00, 0x5A, 0xFF}) {
        std::vector<std::uint8_t> bytes(16, fill);
        // A valid header for 29 February 2024, which gives 240229. The file ends right after it,
        // so an empty payload is accepted as well.
        bytes[0] = 0xD0, bytes[1] = 1, bytes[2] = 24, bytes[3] = 2, bytes[4] = 29;
        CFirmwareImage image;
        ASSERT_TRUE(image.Open(U16(dir.Write("image.bin", bytes))));
        image.ReadHeader();
        EXPECT_TRUE(image.CheckHeader()) << int(fill);
        EXPECT_EQ(image.VersionNumber(), 240229);
    }
}

// Reads of 1024 as the transfer makes them, until one falls short.
std::vector<std::uint32_t> ReadCounts(CFirmwareImage& image) {
    std::vector<std::uint32_t> counts;
    std::uint8_t buffer[1024];
    for (;;) {
        counts.push_back(image.ReadPayload(buffer, sizeof buffer));
        // The short count stays in the list, even when it is 0. The limit ends the loop after
        // eleven full reads, should a reader never fall short.
        if (counts.back() < sizeof buffer || counts.size() > 10)
            return counts;
    }
}

struct PayloadCase {
    std::uint32_t payloadSize;
    std::vector<std::uint32_t> counts;
    friend void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.payloadSize; }
};

// A payload that fills its last block exactly needs one more read, which returns 0: 2048 bytes
// give 1024, 1024, 0, while 1500 give 1024, 476.
class PayloadReads : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadReads, EndWithTheFirstShortRead) {
    TempDir dir;
    const auto bytes = MakeImageBytes(GetParam().payloadSize);
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(U16(dir.Write("image.bin", bytes))));
    image.ReadHeader();
    ASSERT_TRUE(image.CheckHeader());
    EXPECT_EQ(image.PayloadSize(), static_cast<std::int32_t>(GetParam().payloadSize));
    image.RewindToPayload();
    EXPECT_EQ(ReadCounts(image), GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PayloadReads,
                         ::testing::Values(PayloadCase{0, {0}}, PayloadCase{1024, {1024, 0}},
                                           PayloadCase{1500, {1024, 476}},
                                           PayloadCase{2048, {1024, 1024, 0}}));

TEST(FirmwareImage, RewindAfterTheEndReadsThePayloadAgain) {
    TempDir dir;
    const auto bytes = MakeImageBytes(1500);
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(U16(dir.Write("image.bin", bytes))));
    image.ReadHeader();
    image.RewindToPayload();
    // Run only to reach the end of the payload; the counts themselves are covered by PayloadReads.
    ReadCounts(image);
    EXPECT_EQ(image.ReadPayload(nullptr, 0), 0u);

    image.RewindToPayload();
    std::vector<std::uint8_t> again(1500);
    EXPECT_EQ(image.ReadPayload(again.data(), 1024), 1024u);
    EXPECT_EQ(image.ReadPayload(again.data() + 1024, 1024), 476u);
    EXPECT_EQ(again, PayloadOf(bytes));
}

TEST(FirmwareImage, ShortFileFailsAndKeepsNothingOfAnEarlierFile) {
    TempDir dir;
    CFirmwareImage image;
    // The same object is opened again below without a Close in between, so Open has to replace the
    // earlier file and its header.
    ASSERT_TRUE(image.Open(U16(dir.Write("good.bin", MakeImageBytes(10)))));
    image.ReadHeader();
    ASSERT_TRUE(image.CheckHeader());

    // Five bytes that would pass if the rest of the earlier header were still there.
    for (const std::vector<std::uint8_t>& shortFile :
         {std::vector<std::uint8_t>{0xD0, 0x01, 0x18, 0x06}, std::vector<std::uint8_t>{0xD0},
          std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(15, 0)}) {
        ASSERT_TRUE(image.Open(U16(dir.Write("short.bin", shortFile))));
        image.ReadHeader();
        EXPECT_FALSE(image.CheckHeader()) << shortFile.size() << " bytes";
        // The verdict alone would not reveal leftovers, since fifteen zero bytes fail on the
        // signature anyway; the day must be back at 0 too.
        EXPECT_EQ(image.Header().versionDay, 0);
    }
}

TEST(FirmwareImage, FileOf2GiBOrMoreFails) {
    TempDir dir;
    // 2^31 is the first size that a signed 32-bit number cannot hold. The header itself is valid,
    // so only the size can cause the refusal.
    for (const off_t size : {off_t(1) << 31, (off_t(3) << 30)}) {
        const auto path = dir.Write("big.bin", MakeImageBytes(0));
        ASSERT_EQ(::truncate(path.c_str(), size), 0); // sparse: no real disk space
        CFirmwareImage image;
        ASSERT_TRUE(image.Open(U16(path)));
        image.ReadHeader();
        EXPECT_FALSE(image.CheckHeader()) << size;
    }
    // The largest size that fits still passes.
    const auto path = dir.Write("largest.bin", MakeImageBytes(0));
    ASSERT_EQ(::truncate(path.c_str(), (off_t(1) << 31) - 1), 0);
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(U16(path)));
    image.ReadHeader();
    EXPECT_TRUE(image.CheckHeader());
    EXPECT_EQ(image.PayloadSize(), 2147483647 - 16);
}

TEST(FirmwareImage, OnlyARegularFileOpensAndNothingBlocks) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until some process opens it for writing.
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "loop", dir / "loop"); // a symlink to itself

    CFirmwareImage image;
    EXPECT_FALSE(image.Open(U16(fifo))); // must return, not wait for a writer
    EXPECT_FALSE(image.Open(U16(dir.Path())));
    EXPECT_FALSE(image.Open(u"/dev/zero"));
    EXPECT_FALSE(image.Open(U16(dir / "loop")));
    EXPECT_FALSE(image.Open(U16(dir / "missing.bin")));
    EXPECT_FALSE(image.Open(u""));
    EXPECT_FALSE(image.IsOpen());
}

TEST(FirmwareImage, ProgramHoldingAnExclusiveLockMakesOpenFail) {
    TempDir dir;
    const auto path = dir.Write("image.bin", MakeImageBytes(100));
    // flock locks belong to the open file description, so this second open conflicts with the
    // image's own even within one process.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    CFirmwareImage image;
    EXPECT_FALSE(image.Open(U16(path)));
    ::close(holder);
    EXPECT_TRUE(image.Open(U16(path)));
}

TEST(FirmwareImage, OpenImageKeepsReadersInAndWritersWithALockOut) {
    TempDir dir;
    const auto path = dir.Write("image.bin", MakeImageBytes(100));
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(U16(path)));

    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0) << "another reader is let in";
    ::flock(other, LOCK_UN);
    // The shared lock was dropped just before, so what refuses the exclusive one is the lock the
    // open image holds.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "an exclusive holder is kept out";
    ::close(other);

    image.Close();
    EXPECT_FALSE(image.IsOpen());
    image.Close(); // closing a closed image does nothing
}

TEST(FirmwareImage, DeletedOrRenamedFileIsStillReadWhole) {
    TempDir dir;
    const auto bytes = MakeImageBytes(3000);
    const auto path = dir.Write("image.bin", bytes);
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(U16(path)));
    image.ReadHeader();
    ASSERT_TRUE(image.CheckHeader());
    // After the rename and the removal no path leads to the file. Its data lives on as long as the
    // image keeps it open, so reading must not go back to the path.
    std::filesystem::rename(path, dir / "renamed.bin");
    std::filesystem::remove(dir / "renamed.bin");

    image.RewindToPayload();
    std::vector<std::uint8_t> payload(3000);
    EXPECT_EQ(image.ReadPayload(payload.data(), 3000), 3000u);
    EXPECT_EQ(payload, PayloadOf(bytes));
}

// Calls made before any Open must return normally: a read gives 0 bytes, and ReadHeader leaves a
// header that fails the check.
TEST(FirmwareImage, ClosedImageReadsNothing) {
    CFirmwareImage image;
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    image.RewindToPayload();
    EXPECT_EQ(image.ReadPayload(buffer, 4), 0u);
    image.ReadHeader();
    EXPECT_FALSE(image.CheckHeader());
}

} // namespace
