#include "station/PayloadDigestCheck.h"

void CPayloadDigestCheck::NewUnit() {
    Restart();
    m_bChanged = false;
}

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
    if (m_nHashedBytes != m_nPayloadBytes || m_hash.Finish() != m_digest) {
        m_bChanged = true;
        return false;
    }
    return true;
}
