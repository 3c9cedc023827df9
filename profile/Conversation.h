#pragma once

#include "profile/ConversationLine.h"
#include "profile/DeviceProfile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which list of a profile's steps runs: before the transfer or after it.
enum class StepPhase { Before, After };
const char* StepPhaseName(StepPhase phase); // "before", "after"

enum class ConversationOutcome { Passed, Failed, Cancelled };

// How a list of steps ended.
struct ConversationResult {
    ConversationOutcome outcome = ConversationOutcome::Passed;
    int stepNumber = 0;  // 1, 2, ... of the step that failed or was cancelled; 0 when passed
    std::string step;    // "before 3"; empty when passed
    std::string message; // for the status: "Step before 3 failed: waited 10 s for ..."
    // Whether the list's verify steps all passed: null when it has none, false when one failed
    // or was not reached.
    std::optional<bool> verified;
};

// How a step ended: passed, or failed with the message that says why ("Step before 3 failed:
// waited 10 s for ...").
struct StepEnding {
    bool passed = true;
    std::string failure;
};

// What a conversation tells its front end, on the conversation's thread: every step starts, then
// ends; a step ended by a cancel is told no end.
class IConversationObserver {
public:
    virtual ~IConversationObserver() = default;
    virtual void OnStepStarted(StepPhase phase, int number, const ProfileStep& step) = 0;
    virtual void OnStepEnded(StepPhase phase, int number, const ProfileStep& step,
                             const StepEnding& ending) = 0;
};

// The status words of a step in progress: `Waiting for "=> "...`, "Verifying....",
// `Sending "loady 0x41000000\r"...`, "Pausing 2 s...", "Setting DTR on, RTS off...".
std::string StepStatusText(const ProfileStep& step);

// The words that end a step's status line: " Done.", " Verified." for a verify step that passed,
// " Failed.".
std::string StepEndWords(const ProfileStep& step, const StepEnding& ending);

// A text as the status quotes it: printable bytes as they are, control bytes as \r, \n, \t or
// \xNN.
std::string QuoteForStatus(std::string_view text);

// Runs a profile's steps, their variables already expanded, on an open line. What the device
// sends is kept in one buffer across reads and steps, so that a text split over reads still
// matches; each expect searches only what came after the previous match. Bytes read and not
// matched stay for whatever reads the line next (the transfer's handshake, or the after steps,
// which the transfer hands its own leftover through Receive).
class CConversation {
public:
    // The most the buffer keeps of unmatched text; older bytes give way to newer ones.
    static constexpr std::size_t kMaxPending = 64 * 1024;
    // The most the device's last line is quoted with.
    static constexpr std::size_t kMaxQuotedLine = 200;

    CConversation(IConversationLine& line, const IConversationClock& clock);

    // Not owned; nullptr (the default) tells nobody.
    void SetObserver(IConversationObserver* pObserver) { m_pObserver = pObserver; }

    // Bytes the device sent that another reader of the line took first; read before the line.
    void Receive(std::string_view bytes);

    // Runs steps in order until one fails or a cancel ends a wait.
    ConversationResult Run(StepPhase phase, const std::vector<ProfileStep>& steps);

    // The bytes read and not matched, handed over and forgotten.
    std::string TakeUnmatched();

private:
    enum class StepEnd { Passed, Failed, Cancelled };

    StepEnd RunStep(const ProfileStep& step, std::string& why);
    StepEnd Send(const ProfileStep& step, std::string& why);
    StepEnd Expect(const ProfileStep& step, std::string& why);
    StepEnd Pause(const ProfileStep& step, std::string& why);
    StepEnd SetLines(const ProfileStep& step, std::string& why);

    // Reads what arrives until deadline or the first bytes; Data, TimedOut, HungUp or Cancelled.
    IConversationLine::ReadResult ReadUntil(std::chrono::steady_clock::time_point deadline);
    // Looks for the expected text and for fail lines in what has arrived: Passed, Failed (with
    // why) or nothing decided yet.
    std::optional<StepEnd> Judge(const ProfileStep& step, std::string& why);
    void KeepBounded();
    std::string LastDeviceLine() const;

    IConversationLine& m_line;
    const IConversationClock& m_clock;
    IConversationObserver* m_pObserver = nullptr;
    std::string m_pending;        // what came since the last match
    std::size_t m_nLineStart = 0; // where in m_pending the first line not yet judged starts
    std::string m_deviceLine;     // the device's line in progress
    std::string m_lastDeviceLine; // its last whole line that was not empty
};
