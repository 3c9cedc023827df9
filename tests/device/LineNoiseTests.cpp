/*
 * Checks that line noise is repeatable from its seed, flips bits near the requested rate, and has
 * a strictly parsed text form. The first test sends one pattern through freshly built noise
 * objects and compares the results bit by bit. The second runs a table of texts through the
 * parser.
 */
#include "tools/LineNoise.h"

#include "tests/support/Bytes.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

// Takes the noise by value, so the flips are counted in the copy and the caller's object stays as
// it was.
Bytes Carry(CLineNoise noise, const Bytes& sent) {
    Bytes received;
    for (const std::uint8_t byte : sent)
        received.push_back(noise.Carry(byte));
    return received;
}

// Indexes b by a's length, so b must be at least as long. XOR leaves a one per differing bit: 0x0F
// against 0x0D gives 0x02, one bit.
int BitsApart(const Bytes& a, const Bytes& b) {
    int bits = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        bits += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return bits;
}

TEST(LineNoise, TheSameSeedSpoilsTheSameBitsAtTheRateAsked) {
    const Bytes sent = Pattern(1 << 20);
    const Bytes once = Carry(CLineNoise(1e-4, 42), sent);
    EXPECT_EQ(Carry(CLineNoise(1e-4, 42), sent), once);
    EXPECT_NE(Carry(CLineNoise(1e-4, 43), sent), once);

    // 8 Mbit at 1e-4: about 839 flips; the draw is fixed by the seed, so the bound cannot flake.
    CLineNoise counted(1e-4, 42);
    const Bytes received = Carry(counted, sent);
    const int flipped = BitsApart(sent, received);
    EXPECT_GT(flipped, 700);
    EXPECT_LT(flipped, 980);

    // Calls the member directly, because the helper's copy would take the flip count with it.
    CLineNoise tally(1e-4, 42);
    for (const std::uint8_t byte : sent)
        tally.Carry(byte);
    EXPECT_EQ(tally.FlippedBits(), static_cast<std::uint64_t>(flipped));

    EXPECT_EQ(Carry(CLineNoise(), sent), sent);
    EXPECT_EQ(Carry(CLineNoise(0, 42), sent), sent);
    EXPECT_FALSE(CLineNoise(0, 42).Active());
}

TEST(LineNoise, ReadsRateAndSeed) {
    const struct {
        const char* text;
        bool valid;
        double rate;
        std::uint64_t seed;
    } cases[] = {
        {"1e-5", true, 1e-5, CLineNoise::kDefaultSeed},
        {"0.001:77", true, 0.001, 77},
        {"0", true, 0, CLineNoise::kDefaultSeed},
        {"0.5:0", true, 0.5, 0},
        {"0.6", false, 0, 0},
        {"-1e-5", false, 0, 0},
        {"nan", false, 0, 0},
        {"1e-5:", false, 0, 0},
        {"1e-5:seven", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // No valid rate is -1, so a success that leaves the rate unwritten fails below.
        double rate = -1;
        std::uint64_t seed = 99;
        std::string error;
        EXPECT_EQ(ParseLineNoise(c.text, rate, seed, error), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(rate, c.rate) << c.text;
            EXPECT_EQ(seed, c.seed) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

} // namespace
