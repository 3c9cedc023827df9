#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The upgrades of a soak, drawn from a seed: for each, the payload size, whether the sender runs
// the tolerant profile, and the faults device-sim commits. The same seed gives the same runs, so
// a failure can be replayed from the seed and the run's number alone.
//
// Quick soaks (make test) draw only faults that end an upgrade within about a second; full soaks
// (make soak) also draw those that make the sender wait out its read time-outs.
struct SoakRun {
    int number = 0; // from 1
    std::uint32_t payloadSize = 0;
    bool tolerant = false;
    std::vector<std::string> deviceArguments; // --fault RULE and --profile NAME, in order

    // "run 17: 5000 bytes, tolerant, --fault nak-block:3"
    std::string Describe() const;
};

class SoakPlan {
public:
    enum class Pace { Quick, Full };

    SoakPlan(std::uint64_t seed, Pace pace);

    // A payload size: empty, one byte, block boundaries, block numbers that wrap, or anything up
    // to a dozen blocks.
    std::uint32_t DrawPayloadSize();
    // The next run, for a payload of the given size.
    SoakRun Next(std::uint32_t payloadSize);

private:
    std::uint64_t Below(std::uint64_t bound);
    std::string Pick(const std::vector<std::string>& choices);
    std::string Milliseconds(std::uint64_t lowest, std::uint64_t highest);
    std::string DrawFault(std::int32_t dataBlocks, bool tolerant);

    std::uint64_t m_nState;
    Pace m_pace;
    int m_nRuns = 0;
};

// A seed from the clock, for runs that were not given one.
std::uint64_t FreshSeed();
