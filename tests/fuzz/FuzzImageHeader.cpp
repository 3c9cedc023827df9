// Arbitrary files through the image's header rules and payload reader: a file that passes must
// be at least 16 bytes with the signature and a valid date, and the reader must give exactly
// the payload, in order, ending with the first short read.
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string ScratchPath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/fuzz-image-XXXXXX";
        const int fd = ::mkstemp(pattern);
        ::close(fd);
        return std::string(pattern);
    }();
    return path;
}

// Aborting, unlike returning, makes the fuzzer stop and keep the input as a crash.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = ScratchPath();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // A scratch file that cannot be written says nothing about the image code, so the input is
    // passed over.
    if (out == nullptr)
        return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    CFirmwareImage image;
    Check(image.Open(Utf8ToUtf16(path)), "a regular file opens");
    image.ReadHeader();
    const bool passes = image.CheckHeader();
    const ImageHeader& h = image.Header();

    // The comparison below reads 16 bytes of data, so shorter inputs must leave here.
    if (size < 16) {
        Check(!passes, "a file shorter than the header fails");
        return 0;
    }
    Check(std::memcmp(&h, data, 16) == 0, "the header holds the file's first 16 bytes");
    // Date fields count only when hasVersion is set; day 0 is accepted, as only the upper bound is
    // tested.
    const bool dateOk =
        h.hasVersion == 0 || (h.versionYear >= 15 && h.versionYear <= 99 && h.versionMonth >= 1 &&
                              h.versionMonth <= 12 && h.versionDay <= 31);
    // Equality catches both a bad file accepted and a good one refused.
    Check(passes == (data[0] == 0xD0 && dateOk), "the verdict follows the rules");
    if (!passes)
        return 0;
    if (h.hasVersion != 0) {
        const int version = image.VersionNumber();
        // The bounds follow from the date rule: 15, 1, 0 gives 150100 and 99, 12, 31 gives 991231.
        Check(version >= 150100 && version <= 991231, "the version has six digits");
    }
    Check(image.PayloadSize() == static_cast<std::int32_t>(size - 16), "payload size");

    image.RewindToPayload();
    std::uint8_t chunk[1024];
    std::size_t offset = 16;
    // A payload of 2048 bytes takes three reads, 1024, 1024 and 0, since only a short read ends
    // the loop.
    for (;;) {
        const std::uint32_t n = image.ReadPayload(chunk, sizeof chunk);
        // Checked before the comparison, which would otherwise read past the end of data.
        Check(offset + n <= size, "no byte beyond the file");
        Check(std::memcmp(chunk, data + offset, n) == 0, "payload bytes in file order");
        offset += n;
        if (n < sizeof chunk)
            break;
    }
    Check(offset == size, "the reader gives the whole payload");
    return 0;
}
