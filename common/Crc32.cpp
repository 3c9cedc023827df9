/*
 * Computes a CRC-32 one byte at a time from a 256-entry table built at compile time; the register
 * carries over between Update calls, so the split into pieces does not change the result.
 */
#include "common/Crc32.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            // Entry 128 shifts down to 1 in seven rounds, and the eighth gives 0xEDB88320.
            c = (c & 1u) ? (kReflectedPolynomial ^ (c >> 1)) : (c >> 1);
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

} // namespace

void CCrc32::Update(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t c = m_nRegister;
    for (std::size_t i = 0; i < count; ++i) {
        c = kTable[(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
    }
    m_nRegister = c;
}

std::string CCrc32::ToHex(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}
