/*
 * Holds each unit's payload to the size and digest taken at the start. ReopenUnitImage checks
 * header and size before sending and leaves the image open only on success; Accept then counts and
 * hashes the chunks.
 */
#include "station/PayloadDigestCheck.h"

#include "common/TextConversion.h"

void CPayloadDigestCheck::NewUnit() {
    Restart();
    m_bChanged = false;
}

// Begins the count and hash again but leaves m_bChanged, so a change once seen stays known until
// NewUnit.
void CPayloadDigestCheck::Restart() {
    m_hash.Reset();
    m_nHashedBytes = 0;
}

bool CPayloadDigestCheck::Accept(const std::uint8_t* bytes, std::uint32_t count, bool last) {
    m_nHashedBytes += count;
    if (m_nHashedBytes > m_nPayloadBytes) {
        m_bChanged = true; // the file grew
        return false;
    }
    m_hash.Update(bytes, count);
    if (!last)
        return true;
    // A file that shrank ends with too few bytes; one rewritten at the same size shows only in the
    // digest, complete at the last chunk.
    if (m_nHashedBytes != m_nPayloadBytes || m_hash.Finish() != m_digest) {
        m_bChanged = true;
        return false;
    }
    return true;
}

std::string ReopenUnitImage(CFirmwareImage& image, const std::string& path,
                            std::uint64_t payloadBytes) {
    if (!image.Open(Utf8ToUtf16(path)))
        return "The image can no longer be opened: " + path;
    image.ReadHeader();
    if (!image.CheckHeader() || static_cast<std::uint64_t>(image.PayloadSize()) != payloadBytes) {
        image.Close();
        return kImageChangedText;
    }
    return {};
}
