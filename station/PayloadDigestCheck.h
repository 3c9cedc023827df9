#pragma once

#include "common/Sha256.h"
#include "image/FirmwareImage.h"
#include "transfer/PayloadCheck.h"

#include <array>
#include <cstdint>
#include <string>

// A unit's word for an image whose bytes are no longer those judged at the start.
inline constexpr char kImageChangedText[] =
    "The image changed on disk: the bytes read for this unit differ from those judged at the "
    "start.";

// Each unit opens the image anew and streams it: opens path into image and checks its header and
// payload size against payloadBytes. Gives the problem that keeps the unit from starting (a file
// replaced or resized since the start is refused before anything is sent), or nothing.
std::string ReopenUnitImage(CFirmwareImage& image, const std::string& path,
                            std::uint64_t payloadBytes);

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
