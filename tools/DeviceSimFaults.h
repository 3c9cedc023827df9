#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Failures the simulated device can be told to commit, so that a sender's handling of each can
// be tried over a real line. A rule names a stage of the upgrade (and for data blocks which one)
// and what the device does there instead of its normal answer. Each rule acts once; "silent"
// keeps the device mute from its stage on.
//
// New faults: add a FaultAction (or a preset in Add that maps onto the existing ones) and its
// line in Syntax; the device looks rules up by stage and action only.

enum class FaultStage {
    Handshake, // the device's request 'C' at the start
    Header,    // the answer to the header block
    Block,     // the answer to one data block
    Eot,       // the answer to EOT
    End,       // the answer to the end block
    Check,     // the console's crc32 over what it received
};

enum class FaultAction {
    Answer,      // answer with these bytes instead (none: say nothing this once)
    Silent,      // answer nothing from this stage on
    Delay,       // give the normal answer this much later
    HangUp,      // answer, then close the line when the sender goes on
    LateRequest, // answer without the 'C', and send the 'C' this much later
    Lie,         // report a check over the received bytes that does not hold
    StopReading, // answer, then read nothing more: the line takes no more bytes from the sender
};

struct FaultRule {
    std::string ruleText; // as it was given, for the verdict
    FaultStage stage = FaultStage::Handshake;
    std::int32_t blockCount = 0; // FaultStage::Block: 1 for the first data block, on past 255
    FaultAction action = FaultAction::Answer;
    std::vector<std::uint8_t> answer;   // FaultAction::Answer
    std::chrono::milliseconds delay{0}; // FaultAction::Delay and FaultAction::LateRequest
    bool used = false;
};

class CFaultPlan {
public:
    static constexpr std::size_t kMaxAnswerBytes = 64;
    static constexpr std::chrono::milliseconds kMaxDelay{600'000};
    // U-Boot's loady sends its 'C' after the header block's ACK only when its own read times out.
    static constexpr std::chrono::milliseconds kDefaultLateRequest{4250};

    // Adds one rule written as in Syntax. On a malformed rule: false, error says why, and the
    // plan is unchanged.
    bool Add(std::string_view ruleText, std::string& error);

    // The first rule not used yet for this stage (and data block) and action; it counts as used
    // from now on. nullptr when there is none.
    const FaultRule* Take(FaultStage stage, std::int32_t blockCount, FaultAction action);

    const std::vector<FaultRule>& Rules() const { return m_rules; }

    // The lines of --help that describe the rules.
    static std::string Syntax();

private:
    std::vector<FaultRule> m_rules;
};

// "handshake", "header", "block 3", "EOT", "end block": the stage as a verdict names it.
std::string DescribeStage(FaultStage stage, std::int32_t blockCount);
