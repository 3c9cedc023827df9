#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// The 16-byte header at the front of every firmware image, in file order.
struct ImageHeader {
    std::uint8_t signature;    // 0xD0 for an image of this device
    std::uint8_t hasVersion;   // 0: bytes 2..4 carry no date
    std::uint8_t versionYear;  // 15..99 when hasVersion is non-zero
    std::uint8_t versionMonth; // 1..12
    std::uint8_t versionDay;   // 0..31
    std::uint8_t unused[11];   // never examined
};
static_assert(sizeof(ImageHeader) == 16, "the header is read byte for byte from the file");

constexpr std::uint8_t kImageSignature = 0xD0;
constexpr long kImageHeaderSize = 16;

// The one firmware image the program has open. Browse opens it, judges the header and keeps it
// open while it passes; an upgrade only rewinds it and reads the payload in chunks.
//
// Calling order: Open; ReadHeader; CheckHeader; then Header, VersionNumber (only when
// hasVersion is non-zero) and PayloadSize. An upgrade calls RewindToPayload once and then
// ReadPayload until a read returns fewer bytes than asked for.
class CFirmwareImage {
public:
    CFirmwareImage() = default;
    ~CFirmwareImage();
    CFirmwareImage(const CFirmwareImage&) = delete;
    CFirmwareImage& operator=(const CFirmwareImage&) = delete;

    // Opens the file read-only, byte for byte, with read sharing only: other programs may read
    // it, none may hold it exclusively. Only a regular file opens, and opening never blocks.
    // Returns false, and leaves the image closed, when the file cannot be opened for any reason.
    bool Open(std::u16string_view path);
    // Closes the file; closing a closed image does nothing.
    void Close();
    bool IsOpen() const { return m_pStream != nullptr; }

    // Measures the file and reads the header from offset 0. The header is cleared first, so a
    // short file never keeps bytes of an earlier one. Leaves the read position at 16 (or at the
    // end of a shorter file).
    void ReadHeader();
    const ImageHeader& Header() const { return m_header; }
    // The header rules, in order: the signature; a header without a version date passes; then
    // year 15..99, month 1..12, day 0..31. A file shorter than 16 bytes, or one whose size does
    // not fit a signed 32-bit integer, fails whatever its bytes.
    bool CheckHeader() const;
    // YYMMDD as an integer; meaningful when CheckHeader passed and hasVersion is non-zero.
    int VersionNumber() const;
    // File size minus 16; meaningful once ReadHeader ran on a file that passed CheckHeader.
    std::int32_t PayloadSize() const;

    // Puts the reader back on the first payload byte, also after the end was reached.
    void RewindToPayload();
    // Reads up to maxCount payload bytes into destination and returns how many it read. A read
    // that ends exactly at the last byte returns the full count; only the next one returns 0.
    // A closed image reads nothing.
    std::uint32_t ReadPayload(std::uint8_t* destination, std::uint32_t maxCount);

private:
    std::FILE* m_pStream = nullptr;
    long long m_nFileSize = 0; // as measured by ReadHeader; may exceed the 32-bit range
    ImageHeader m_header{};
};
