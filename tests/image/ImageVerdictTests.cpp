/*
 * Judges small image files written to a temporary folder and compares the verdict, version,
 * payload length and digests with known values. The table of cases calls JudgeImage with a path
 * alone, the size test compares its digests with ones computed here by CSha256 and CCrc32, and the
 * last test passes in its own CFirmwareImage to see whether it is left open. Version, length and
 * digests are compared just for verified images.
 */
#include "common/Crc32.h"
#include "common/TextConversion.h"
#include "image/ImageVerdict.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The path's narrow string is taken to be UTF-8; on Linux that string is the path's own bytes,
// unconverted.
std::u16string U16(const std::filesystem::path& path) {
    return Utf8ToUtf16(path.string());
}

// Sized once and filled in place: GCC 12 warns, wrongly, when a short vector grows by insert.
Bytes HeaderThen(std::initializer_list<std::uint8_t> header5, const std::string& payload) {
    // The payload starts at offset 16 and header bytes not listed stay zero: {0xD1, 0} with "abc"
    // gives 19 bytes, D1, fifteen zeros, then the text.
    Bytes bytes(16 + payload.size(), 0);
    std::copy(header5.begin(), header5.end(), bytes.begin());
    std::copy(payload.begin(), payload.end(), bytes.begin() + 16);
    return bytes;
}

TEST(ImageVerdictText, EveryVerdictHasTheStatusBoxText) {
    EXPECT_EQ(ImageVerdictText(ImageVerdict::NotFound), "File NOT found!");
    EXPECT_EQ(ImageVerdictText(ImageVerdict::Invalid), "Invalid File!");
    EXPECT_EQ(ImageVerdictText(ImageVerdict::Verified), "File verified!");
}

// In a case that is not verified, version, payloadBytes and sha256 are fillers, because the test
// returns before it compares them.
struct JudgeCase {
    const char* name;
    std::optional<Bytes> file; // none: no file at that path
    ImageVerdict verdict;
    std::optional<int> version;
    std::uint64_t payloadBytes;
    const char* sha256; // of the payload, for a verified image
    // GoogleTest finds this by argument lookup and prints the case's name in a failure in place of
    // the struct's raw bytes.
    friend void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }
};

class JudgeImageCases : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeImageCases, GivesTheVerdictAndTheFactsOfTheImage) {
    const JudgeCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path path =
        c.file ? dir.Write("image.bin", *c.file) : dir.Path() / "missing.bin";

    const JudgedImage judged = JudgeImage(U16(path));
    EXPECT_EQ(judged.verdict, c.verdict);
    EXPECT_EQ(judged.Verified(), c.verdict == ImageVerdict::Verified);
    if (!judged.Verified())
        return;
    // Year, month and day form one number: header bytes 24, 6, 30 give 240630. The undated header,
    // with 0 in its second byte, gives no version.
    EXPECT_EQ(judged.version, c.version);
    EXPECT_EQ(judged.payloadBytes, c.payloadBytes);
    EXPECT_EQ(judged.PayloadSha256(), c.sha256);
}

// The refused files differ in one point each: the first byte, month 13, or a length of 3 bytes
// where a header needs 16. UndatedEmpty shows that a header with nothing after it is still a
// verified image.
INSTANTIATE_TEST_SUITE_P(
    Images, JudgeImageCases,
    ::testing::Values(
        JudgeCase{"Missing", std::nullopt, ImageVerdict::NotFound, std::nullopt, 0, ""},
        JudgeCase{"WrongSignature", HeaderThen({0xD1, 0}, "abc"), ImageVerdict::Invalid,
                  std::nullopt, 0, ""},
        JudgeCase{"Month13", HeaderThen({0xD0, 1, 24, 13, 1}, "abc"), ImageVerdict::Invalid,
                  std::nullopt, 0, ""},
        JudgeCase{"ShorterThanAHeader", Bytes{0xD0, 0, 0}, ImageVerdict::Invalid, std::nullopt, 0,
                  ""},
        JudgeCase{"DatedAbc", HeaderThen({0xD0, 1, 24, 6, 30}, "abc"), ImageVerdict::Verified,
                  240630, 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        JudgeCase{"UndatedEmpty", HeaderThen({0xD0, 0, 0xFF, 0xFF, 0xFF}, ""),
                  ImageVerdict::Verified, std::nullopt, 0,
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
    [](const ::testing::TestParamInfo<JudgeCase>& testInfo) {
        // This becomes part of the test's name, so a case name must be unique and hold just
        // letters, digits or underscores.
        return std::string(testInfo.param.name);
    });

// Payloads on both sides of the reader's chunk size hash exactly what the transfer would send,
// for the SHA-256 and the CRC-32 alike.
TEST(JudgeImage, HashesEveryPayloadByteWhateverTheSize) {
    TempDir dir;
    // 65537 leaves a single byte after 64 KiB, and 200000 is three times 65536 plus 3392, so a
    // reader that drops or repeats a partial last piece is caught.
    for (std::uint32_t size : {1023u, 65536u, 65537u, 200000u}) {
        const Bytes bytes = MakeImageBytes(size);
        const Bytes payload = PayloadOf(bytes);
        CSha256 expected;
        expected.Update(payload.data(), payload.size());
        CCrc32 expectedCrc;
        expectedCrc.Update(payload.data(), payload.size());
        const JudgedImage judged = JudgeImage(U16(dir.Write("image.bin", bytes)));
        ASSERT_TRUE(judged.Verified()) << size;
        EXPECT_EQ(judged.payloadBytes, size);
        EXPECT_EQ(judged.PayloadSha256(), CSha256::ToHex(expected.Finish())) << size;
        EXPECT_EQ(judged.payloadCrc32, expectedCrc.Value()) << size;
    }
}

// Browse keeps a verified image open for the upgrade and closes any other; it never hashes.
TEST(JudgeImage, LeavesOnlyAVerifiedImageOpenAndSkipsTheHashWhenAsked) {
    TempDir dir;
    CFirmwareImage image;
    const JudgedImage good =
        JudgeImage(image, U16(dir.Write("good.bin", MakeImageBytes(1500))), PayloadHash::Skip);
    EXPECT_TRUE(good.Verified());
    EXPECT_EQ(good.payloadBytes, 1500u);
    // With Skip both digests stay unset and PayloadSha256 gives an empty string, though the
    // verdict and the length are still known.
    EXPECT_FALSE(good.payloadDigest.has_value());
    EXPECT_FALSE(good.payloadCrc32.has_value());
    EXPECT_EQ(good.PayloadSha256(), "");
    EXPECT_TRUE(image.IsOpen());
    image.Close();

    // The arguments after the size give a dated header with year 24 and month 0, which is refused
    // just as month 13 is.
    const JudgedImage bad = JudgeImage(
        image, U16(dir.Write("bad.bin", MakeImageBytes(1500, 1, 24, 0))), PayloadHash::Skip);
    EXPECT_EQ(bad.verdict, ImageVerdict::Invalid);
    EXPECT_FALSE(image.IsOpen());

    const JudgedImage missing =
        JudgeImage(image, U16(dir.Path() / "missing.bin"), PayloadHash::Compute);
    EXPECT_EQ(missing.verdict, ImageVerdict::NotFound);
    EXPECT_FALSE(image.IsOpen());
}

} // namespace
