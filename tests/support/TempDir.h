#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A fresh directory under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // Writes bytes to a file in the directory and returns its path.
    std::filesystem::path Write(const std::string& name,
                                const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path m_path;
};

// A firmware image: the 16-byte header (signature, hasVersion, year, month, day, then zeros)
// followed by payloadSize bytes of a repeatable pattern.
std::vector<std::uint8_t> MakeImageBytes(std::uint32_t payloadSize, std::uint8_t hasVersion = 1,
                                         std::uint8_t year = 24, std::uint8_t month = 6,
                                         std::uint8_t day = 30);
// The payload part of MakeImageBytes.
std::vector<std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& imageBytes);
