#pragma once

#include "common/Sha256.h"
#include "transfer/PayloadCheck.h"

#include <array>
#include <cstdint>

// Each unit's bytes, as the transfer reads them, against the size and SHA-256 taken when the
// image was judged at the start: a file replaced, grown or rewritten since then ends the unit
// before a changed chunk goes on the line.
class CPayloadDigestCheck final : public IPayloadCheck {
public:
    CPayloadDigestCheck(std::uint64_t payloadBytes, const std::array<std::uint8_t, 32>& digest)
        : m_nPayloadBytes(payloadBytes), m_digest(digest) {}

    // For a new unit: nothing read, nothing changed.
    void NewUnit();
    // Whether the bytes read in this unit differ from those judged.
    bool Changed() const { return m_bChanged; }

    void Restart() override;
    bool Accept(const std::uint8_t* bytes, std::uint32_t count, bool last) override;

private:
    std::uint64_t m_nPayloadBytes;
    std::array<std::uint8_t, 32> m_digest;
    CSha256 m_hash;
    std::uint64_t m_nHashedBytes = 0;
    bool m_bChanged = false;
};
