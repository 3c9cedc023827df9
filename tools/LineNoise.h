#pragma once

#include <cstdint>
#include <string>

// One direction of a line that flips bits: every bit is flipped with probability BER, each on
// its own, from a seeded generator, so the same BER and seed spoil the same bits of the same
// byte stream. The distance to the next flipped bit is drawn at once (a geometric draw), so a
// clean stretch costs nothing per byte.
class CLineNoise {
public:
    static constexpr std::uint64_t kDefaultSeed = 1;

    CLineNoise() = default; // a clean line
    CLineNoise(double bitErrorRate, std::uint64_t seed);

    bool Active() const { return m_bitErrorRate > 0; }
    // The byte as it arrives at the far end.
    std::uint8_t Carry(std::uint8_t byte);
    // Bits flipped so far.
    std::uint64_t FlippedBits() const { return m_nFlipped; }

private:
    std::uint64_t NextRandom();
    void DrawNextFlip();

    double m_bitErrorRate = 0;
    std::uint64_t m_state = kDefaultSeed;
    std::uint64_t m_nBitsToFlip = 0; // clean bits before the next flip
    std::uint64_t m_nFlipped = 0;
};

// "BER" or "BER:SEED": BER a fraction from 0 to 0.5 ("1e-5", "0.0001"), SEED a whole number.
// False, with error saying why, on anything else.
bool ParseLineNoise(const std::string& text, double& bitErrorRate, std::uint64_t& seed,
                    std::string& error);
