#include "tests/hardening/SoakPlan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

std::string BlockRule(const char* name, std::int32_t block) {
    return std::string(name) + std::to_string(block);
}

} // namespace

std::string SoakRun::Describe() const {
    std::string text = "run " + std::to_string(number) + ": " + std::to_string(payloadSize) +
                       " bytes, " + (tolerant ? "tolerant" : "strict");
    for (const std::string& argument : deviceArguments)
        text += " " + argument;
    return text;
}

SoakPlan::SoakPlan(std::uint64_t seed, Pace pace) : m_nState(seed), m_pace(pace) {}

// splitmix64: the same numbers from the same seed with every compiler and library, which the
// distributions of <random> do not promise.
std::uint64_t SoakPlan::Below(std::uint64_t bound) {
    m_nState += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = m_nState;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return bound == 0 ? 0 : z % bound;
}

std::string SoakPlan::Pick(const std::vector<std::string>& choices) {
    return choices[Below(choices.size())];
}

std::string SoakPlan::Milliseconds(std::uint64_t lowest, std::uint64_t highest) {
    return std::to_string(lowest + Below(highest - lowest + 1));
}

std::uint32_t SoakPlan::DrawPayloadSize() {
    switch (Below(20)) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 1024;
    case 3:
        return 2048;
    case 4:
        return Below(4) == 0 ? 300 * 1024 + 7 : 1025; // now and then the block numbers wrap
    default:
        return static_cast<std::uint32_t>(1 + Below(12 * 1024));
    }
}

SoakRun SoakPlan::Next(std::uint32_t payloadSize) {
    SoakRun run;
    run.number = ++m_nRuns;
    run.payloadSize = payloadSize;
    run.tolerant = Below(100) < 35;
    // A quarter of the runs without a fault, half with one, a quarter with two.
    const std::uint64_t faults = std::array<std::uint64_t, 4>{0, 1, 1, 2}[Below(4)];
    const auto dataBlocks = static_cast<std::int32_t>(payloadSize / 1024 + 1);
    for (std::uint64_t i = 0; i < faults; ++i) {
        const std::string fault = DrawFault(dataBlocks, run.tolerant);
        if (fault.rfind("--", 0) == 0) {
            run.deviceArguments.push_back(fault);
            run.deviceArguments.push_back(fault == "--profile" ? Pick({"uboot", "nak-eot"}) : "");
            if (run.deviceArguments.back().empty())
                run.deviceArguments.pop_back();
            continue;
        }
        run.deviceArguments.push_back("--fault");
        run.deviceArguments.push_back(fault);
    }
    return run;
}

// One fault rule. Every answer drawn here leaves device-sim's verdict a fair judge: where the
// end block's answer holds an ACK, the ACK comes first, so the device never counts an answer as
// acknowledged that the sender reads as a refusal; and delays stay well inside the sender's read
// time-out wherever the device counts the upgrade as done before its answer arrives.
std::string SoakPlan::DrawFault(std::int32_t dataBlocks, bool tolerant) {
    const auto block = [&] { return static_cast<std::int32_t>(1 + Below(dataBlocks)); };
    for (;;) {
        // Faults that make the sender wait out a time-out: one in eight of a full soak's.
        const bool slow = m_pace == Pace::Full && Below(8) == 0;
        switch (slow ? 14 + Below(7) : Below(14)) {
        case 0:
            return BlockRule("nak-block:", block());
        case 1:
            // NAK then ACK for one block: the tolerant profile sends the block again on the
            // NAK, as the protocol says, and this device, which took it on the ACK, would count
            // that a block received twice. Only a strict sender meets it.
            return BlockRule("answer:block:", block()) + ":" +
                   (tolerant ? Pick({"15", "18", "43", "00", "0606"})
                             : Pick({"15", "18", "43", "00", "0606", "1506"}));
        case 2:
            return BlockRule("hangup-after:", block());
        case 3:
            return "hangup:" + Pick({"header", "eot", "end"});
        case 4:
            // Ten bytes or more, so that a strict sender's read of ten ends at once.
            return "answer:header:" + Pick({"15000000000000000000", "18000000000000000000",
                                            "43430000000000000643", "0000000000000000064343"});
        case 5:
            // Two NAKs for one EOT: the tolerant profile sends EOT again for each, and the
            // second comes after the device has taken the first again.
            return "answer:eot:" + (tolerant ? Pick({"15", "060643", "18", "0643"})
                                             : Pick({"15", "060643", "18", "1515", "0643"}));
        case 6:
            return Below(2) == 0 ? "end-nak" : "answer:end:" + Pick({"15", "18", "0606", "0643"});
        case 7:
            return "late-c:eot:" + Milliseconds(50, 1500);
        case 8:
            if (!tolerant) // a strict sender waits out a whole read for it
                continue;
            return "late-c:header:" + Milliseconds(50, 1500);
        case 9:
            return BlockRule("delay:block:", block()) + ":" + Milliseconds(10, 400);
        case 10:
            return "delay:handshake:" + Milliseconds(10, 1500);
        case 11:
            return "answer:handshake:15";
        case 12:
            return "delay:" + Pick({"header", "eot", "end"}) + ":" + Milliseconds(10, 300);
        case 13:
            if (!tolerant) // ACK, then NAK as the tenth byte: a strict sender reads on, 12 s
                continue;
            return "header-ack-bad";
        case 14:
            return "silent:" +
                   Pick({"handshake", "header", BlockRule("block:", block()), "eot", "end"});
        case 15:
            return "eot-no-c";
        case 16:
            return BlockRule("answer:block:", block()) + ":";
        case 17:
            return "--profile";
        case 18:
            return "delay:" + Pick({"end", "eot", BlockRule("block:", block())}) + ":" +
                   Milliseconds(300, 3000);
        case 19:
            return "header-ack-bad";
        case 20:
            return "late-c:header:" + Milliseconds(50, 6000);
        }
    }
}

std::uint64_t FreshSeed() {
    return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
           1'000'000'007ull;
}
