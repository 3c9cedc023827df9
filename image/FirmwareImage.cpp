/*
 * Holds one image stream and the size and header read from it. ReadHeader fills both, CheckHeader
 * and the getters work from those stored values without touching the file, and the payload is then
 * read in sequence from behind the header.
 */
#include "image/FirmwareImage.h"

#include "image/ImageStream.h"

#include <climits>
#include <cstring>

CFirmwareImage::~CFirmwareImage() {
    Close();
}

bool CFirmwareImage::Open(std::u16string_view path) {
    // Releases the earlier file first, so a failed open leaves the image closed.
    Close();
    m_pStream = OpenImageStream(path);
    return m_pStream != nullptr;
}

void CFirmwareImage::Close() {
    if (m_pStream != nullptr) {
        std::fclose(m_pStream);
        m_pStream = nullptr;
    }
}

void CFirmwareImage::ReadHeader() {
    std::memset(&m_header, 0, sizeof m_header);
    m_nFileSize = 0;
    if (m_pStream == nullptr)
        return;
    std::fseek(m_pStream, 0, SEEK_END);
    // A failed ftell gives -1, which CheckHeader refuses as too small.
    m_nFileSize = std::ftell(m_pStream);
    std::fseek(m_pStream, 0, SEEK_SET);
    // The count is not needed: a short file fails CheckHeader on its size.
    (void)std::fread(&m_header, 1, sizeof m_header, m_pStream);
}

bool CFirmwareImage::CheckHeader() const {
    if (m_nFileSize < kImageHeaderSize || m_nFileSize > INT32_MAX)
        return false;
    if (m_header.signature != kImageSignature)
        return false;
    if (m_header.hasVersion == 0)
        return true;
    if (m_header.versionYear < 15 || m_header.versionYear > 99)
        return false;
    if (m_header.versionMonth < 1 || m_header.versionMonth > 12)
        return false;
    // The field is unsigned, so day 0 passes without a lower check.
    return m_header.versionDay <= 31;
}

int CFirmwareImage::VersionNumber() const {
    // Year 24, month 3, day 7 gives 2403 * 100 + 7 = 240307.
    return (m_header.versionYear * 100 + m_header.versionMonth) * 100 + m_header.versionDay;
}

std::int32_t CFirmwareImage::PayloadSize() const {
    const long long payload = m_nFileSize - kImageHeaderSize;
    // Checked in 64 bits before the cast, which would otherwise change an oversized value.
    if (payload > INT32_MAX || payload < INT32_MIN)
        return -1; // not an image; CheckHeader has already refused it
    return static_cast<std::int32_t>(payload);
}

void CFirmwareImage::RewindToPayload() {
    if (m_pStream != nullptr)
        std::fseek(m_pStream, kImageHeaderSize, SEEK_SET); // also clears the end-of-file state
}

std::uint32_t CFirmwareImage::ReadPayload(std::uint8_t* destination, std::uint32_t maxCount) {
    if (m_pStream == nullptr)
        return 0;
    return static_cast<std::uint32_t>(std::fread(destination, 1, maxCount, m_pStream));
}
