#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4), fed in pieces of any size. Small and dependency-free, for checking that
// every unit of a production line gets the same payload bytes.
class CSha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    CSha256() { Reset(); }
    void Reset();
    void Update(const std::uint8_t* bytes, std::size_t count);
    // Ends the message and gives its digest; Reset before feeding another message.
    Digest Finish();

    // The digest as 64 lower-case hex digits.
    static std::string ToHex(const Digest& digest);

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state{};
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_nBlockFill = 0;
    std::uint64_t m_nTotalBytes = 0;
};
