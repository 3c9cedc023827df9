#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "upgrade-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name,
                                     const std::vector<std::uint8_t>& bytes) const {
    const auto path = m_path / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<std::uint8_t> MakeImageBytes(std::uint32_t payloadSize, std::uint8_t hasVersion,
                                         std::uint8_t year, std::uint8_t month, std::uint8_t day) {
    std::vector<std::uint8_t> bytes(16 + static_cast<std::size_t>(payloadSize), 0);
    bytes[0] = 0xD0;
    bytes[1] = hasVersion;
    bytes[2] = year;
    bytes[3] = month;
    bytes[4] = day;
    // A pattern that differs from block to block and holds every byte value, 0x1A included.
    std::uint32_t state = 0x12345678u ^ payloadSize;
    for (std::size_t i = 16; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::vector<std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& imageBytes) {
    return {imageBytes.begin() + 16, imageBytes.end()};
}
