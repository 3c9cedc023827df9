#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 as zlib, PNG and U-Boot's `crc32` command compute it (polynomial 0x04C11DB7 reflected,
// initial and final value 0xFFFFFFFF), fed in pieces of any size, so that a device's own check
// of what it received can be compared with the payload that was sent.
class CCrc32 {
public:
    void Reset() { m_nRegister = kInitial; }
    void Update(const std::uint8_t* bytes, std::size_t count);
    // The CRC of everything fed since the last Reset; feeding may go on afterwards.
    std::uint32_t Value() const { return m_nRegister ^ kInitial; }

    // The CRC as 8 lower-case hex digits, as U-Boot prints it.
    static std::string ToHex(std::uint32_t crc);

private:
    static constexpr std::uint32_t kInitial = 0xFFFFFFFFu;
    std::uint32_t m_nRegister = kInitial;
};
