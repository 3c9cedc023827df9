#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Byte strings in the tests: a repeatable pattern, a file's bytes, and where two of them part.
// Header-only and free of GoogleTest, so that the checks built for Windows use it too.

using Bytes = std::vector<std::uint8_t>;

// size bytes from a linear congruential generator started at seed: every byte value occurs, and
// a shifted, repeated or lost block shows.
inline Bytes Pattern(std::size_t size, std::uint32_t seed = 7) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// The whole file; empty when it cannot be read.
inline Bytes ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The index of the first byte where a and b differ; the shorter one's size when one is the
// start of the other; their size when they are equal.
inline std::size_t FirstDifference(const Bytes& a, const Bytes& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// Empty when actual equals expected; else where and how they differ first, for a failure message.
inline std::string DescribeDifference(const Bytes& actual, const Bytes& expected) {
    if (actual == expected)
        return {};
    const std::size_t at = FirstDifference(actual, expected);
    const auto byteAt = [at](const Bytes& bytes) {
        if (at >= bytes.size())
            return std::string("the end");
        static const char kDigits[] = "0123456789ABCDEF";
        return std::string("0x") + kDigits[bytes[at] >> 4] + kDigits[bytes[at] & 0x0F];
    };
    return std::to_string(actual.size()) + " bytes where " + std::to_string(expected.size()) +
           " were expected; the first difference is at byte " + std::to_string(at) + ": " +
           byteAt(actual) + " where " + byteAt(expected) + " was expected";
}
