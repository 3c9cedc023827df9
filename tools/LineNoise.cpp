/*
 * Flips bits in a byte stream at a given error rate and parses the text form of that rate. The
 * constructor draws the distance to the first flip; Carry uses it up across calls and draws again
 * after each flip, so a repeatable run needs its bytes in the same order.
 */
#include "tools/LineNoise.h"

#include <charconv>
#include <cmath>
#include <limits>

CLineNoise::CLineNoise(double bitErrorRate, std::uint64_t seed)
    : m_bitErrorRate(bitErrorRate), m_state(seed) {
    // At rate 0 nothing is drawn, since DrawNextFlip would divide by log1p(0), which is 0.
    if (Active())
        DrawNextFlip();
}

// splitmix64: small, fast, and the same numbers on every platform and standard library.
std::uint64_t CLineNoise::NextRandom() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void CLineNoise::DrawNextFlip() {
    // Uniform in (0, 1], then the count of clean bits before a flip, geometric in BER.
    const double uniform =
        (static_cast<double>(NextRandom() >> 11) + 1.0) / 9007199254740992.0; // 2^53
    // At rate 0.5 a uniform of 0.2 gives floor(-1.609 / -0.693) = 2 clean bits. The cap below
    // keeps the cast in range, as converting 2^64 or more is undefined.
    const double clean = std::floor(std::log(uniform) / std::log1p(-m_bitErrorRate));
    m_nBitsToFlip = clean >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                    : static_cast<std::uint64_t>(clean);
}

std::uint8_t CLineNoise::Carry(std::uint8_t byte) {
    if (!Active())
        return byte;
    for (int bit = 0; bit < 8; ++bit) {
        if (m_nBitsToFlip > 0) {
            const std::uint64_t skip = std::min<std::uint64_t>(m_nBitsToFlip, 8 - bit);
            m_nBitsToFlip -= skip;
            // The loop's ++bit adds back the one taken off: with 3 clean bits at the start of a
            // byte, bit goes from 0 to 2 to 3, and bit 3 flips.
            bit += static_cast<int>(skip) - 1;
            continue;
        }
        byte = static_cast<std::uint8_t>(byte ^ (1u << bit));
        ++m_nFlipped;
        DrawNextFlip();
    }
    return byte;
}

bool ParseLineNoise(const std::string& text, double& bitErrorRate, std::uint64_t& seed,
                    std::string& error) {
    const std::size_t colon = text.find(':');
    const std::string rate = text.substr(0, colon);
    double value = 0;
    const auto [end, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), value);
    if (rate.empty() || ec != std::errc() || end != rate.data() + rate.size() ||
        !std::isfinite(value) || value < 0 || value > 0.5) {
        error = "the bit error rate is a fraction from 0 to 0.5, such as 1e-5: \"" + text + "\"";
        return false;
    }
    std::uint64_t seedValue = CLineNoise::kDefaultSeed;
    if (colon != std::string::npos) {
        const std::string seedText = text.substr(colon + 1);
        const auto [seedEnd, seedError] =
            std::from_chars(seedText.data(), seedText.data() + seedText.size(), seedValue);
        if (seedText.empty() || seedError != std::errc() ||
            seedEnd != seedText.data() + seedText.size()) {
            error = "the seed is a whole number: \"" + text + "\"";
            return false;
        }
    }
    // Both parts have parsed by now, so a failure leaves the caller's values untouched.
    bitErrorRate = value;
    seed = seedValue;
    return true;
}
