// make-image: writes a firmware image for demos, tests and benchmarks: the 16-byte header with
// a chosen version date (or none) and a payload of repeatable pseudo-random bytes, streamed so
// that images of any size take no memory.
#include "common/ProductInfo.h"
#include "image/FirmwareImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    R"(Usage: make-image OUT --size BYTES [--version YYMMDD | --no-version] [--seed N]
  or:  make-image --help | --version

Writes a firmware image to OUT: the header (0xD0, the version date) and BYTES of
payload.
  --size BYTES       payload size; suffixes K, M and G multiply by 1024, 1024^2
                     and 1024^3
  --version YYMMDD   version date carried in the header (default 240630)
  --no-version       a header without a version date
  --seed N           seed of the payload bytes (default 1)
  --version          alone: the program's version
)";

// Reads decimal digits and at most one suffix, so "4K" gives 4096 while "4KB" fails on the
// leftover B. The size may be overwritten even when the result is false, so callers must go by the
// result.
bool ParseSize(const char* text, unsigned long long& size) {
    char* end = nullptr;
    size = std::strtoull(text, &end, 10);
    // No digits were consumed, as with an empty text or a bare "K".
    if (end == text)
        return false;
    switch (*end) {
    case 'K':
        size <<= 10, ++end;
        break;
    case 'M':
        size <<= 20, ++end;
        break;
    case 'G':
        size <<= 30, ++end;
        break;
    default:
        break;
    }
    return *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    const char* outPath = nullptr;
    unsigned long long size = 0;
    bool haveSize = false;
    unsigned long version = 240630;
    bool hasVersion = true;
    std::uint32_t seed = 1;

    // Alone, --version is the program's; with a value, the image's version date.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::fputs(ProductInfo::VersionLine("make-image").c_str(), stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value but comes last matches none of its branches and falls
        // through to the usage error, so argv[++i] stays within the arguments.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--size" && hasValue) {
            haveSize = ParseSize(argv[++i], size);
            if (!haveSize) {
                std::fprintf(stderr, "make-image: bad size %s\n", argv[i]);
                return 1;
            }
        } else if (arg == "--version" && hasValue) {
            version = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--no-version") {
            hasVersion = false;
        } else if (arg == "--seed" && hasValue) {
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (outPath == nullptr && !arg.starts_with("--")) {
            outPath = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 1;
        }
    }
    if (outPath == nullptr || !haveSize) {
        std::fputs(kUsage, stderr);
        return 1;
    }

    std::FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) {
        std::perror(outPath);
        return 1;
    }
    std::uint8_t header[kImageHeaderSize] = {};
    header[0] = kImageSignature;
    // Byte 1 tells whether the header has a date; the date digits below are written either way.
    header[1] = hasVersion ? 1 : 0;
    // Two decimal digits go into each byte as a plain number: 240630 becomes 24, 6 and 30.
    header[2] = static_cast<std::uint8_t>(version / 10000 % 100);
    header[3] = static_cast<std::uint8_t>(version / 100 % 100);
    header[4] = static_cast<std::uint8_t>(version % 100);
    std::fwrite(header, 1, sizeof header, out);

    std::uint8_t chunk[64 * 1024];
    // The state is 32 bits wide and wraps on purpose. It runs on across chunks, so with one seed a
    // shorter payload is the beginning of a longer one.
    std::uint32_t state = seed * 2654435761u + 1;
    for (unsigned long long left = size; left > 0;) {
        // The last chunk may be partial: 100000 bytes go out as 65536 and then 34464.
        const std::size_t n = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
        for (std::size_t i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            chunk[i] = static_cast<std::uint8_t>(state >> 24);
        }
        if (std::fwrite(chunk, 1, n, out) != n)
            break;
        left -= n;
    }
    // The stream's error flag also covers the header write, whose result is not checked above. It
    // must be read before fclose, which ends the stream; fclose itself can fail too, when it
    // flushes the last buffered bytes.
    const bool writeFailed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || writeFailed) {
        std::perror(outPath);
        return 1;
    }
    return 0;
}
