#pragma once

#include "profile/ConversationLine.h"
#include "profile/DeviceProfile.h"
#include "profile/LinePattern.h"
#include "profile/Variables.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// `Sending "loady 0x41000000\r"...`, `Sending " " until "=> "...`, `Waiting for a line matching
// "serial#=(.*)"...`, "Pausing 2 s...", "Setting DTR on, RTS off...", "Setting the line to
// 921600 bit/s...".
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
    // How long the line in progress must stay quiet before a match that reaches its end counts:
    // the rest of a value ("serial#=VB24-00" of "serial#=VB24-0001") may still be on its way.
    static constexpr std::chrono::milliseconds kPartialLineSettle{200};
    // The longest a match searches before it looks at the line again (for a stop request, for
    // what came meanwhile) and goes on where it left off.
    static constexpr std::chrono::milliseconds kSearchSlice{50};

    CConversation(IConversationLine& line, const IConversationClock& clock);

    // Not owned; nullptr (the default) tells nobody.
    void SetObserver(IConversationObserver* pObserver) { m_pObserver = pObserver; }

    // Not owned. Given, each step's ${name}s are put in as it starts, and each capture becomes a
    // variable for the steps after it; nullptr (the default) runs the steps as they stand.
    void SetVariables(CVariables* pVariables) { m_pVariables = pVariables; }

    // Every capture so far, each name once with its latest value, in the order first made.
    const std::vector<std::pair<std::string, std::string>>& Captured() const { return m_captured; }
    // The names among Captured whose latest value was cut at the searched end of a longer line.
    const std::vector<std::string>& CapturedCut() const { return m_capturedCut; }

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
    StepEnd Write(const std::string& text, std::string& why);
    StepEnd Expect(const ProfileStep& step, std::string& why);
    StepEnd Pause(const ProfileStep& step, std::string& why);
    StepEnd SetLines(const ProfileStep& step, std::string& why);
    StepEnd SetBaudRate(const ProfileStep& step, std::string& why);

    // What a waiting step waits for, and how it is judged.
    struct Awaited {
        const std::string& text;                          // a plain text, or a match's expression
        const std::vector<std::string>& failTexts;        // as on an expect
        const CLinePattern* pPattern = nullptr;           // a match: the line that holds it passes
        const std::vector<std::string>* pNames = nullptr; // a match: what its groups become
    };
    // Waits until the awaited text came, a fail line, deadline, a hang-up or a cancel; a repeated
    // send writes its text again every everySeconds meanwhile.
    StepEnd Await(const Awaited& awaited, double timeoutSeconds, const ProfileStep& step,
                  std::string& why);

    // Reads what arrives until deadline or the first bytes; Data, TimedOut, HungUp or Cancelled.
    IConversationLine::ReadResult ReadUntil(std::chrono::steady_clock::time_point deadline);
    // Looks for the expected text and for fail lines in what has arrived: Passed, Failed (with
    // why) or nothing decided yet. bLineQuiet: nothing came for kPartialLineSettle, so a match
    // that reaches the end of the line in progress counts; until then it is held (bHeld). A match
    // searches no further line once deadline has passed.
    std::optional<StepEnd> Judge(const Awaited& awaited, bool bLineQuiet,
                                 std::chrono::steady_clock::time_point deadline, bool& bHeld,
                                 std::string& why);
    // Where the expression first matches a line of what came (a whole line, or the one in
    // progress), or npos; groups and the end of the find in m_pending with it. bToLineEnd: the
    // find is in the line in progress and reaches its end. Whole lines are searched once per
    // step, and none after deadline: the step's time-out bounds its searching too. A search that
    // stops at deadline or after kSearchSlice leaves m_bSearchUnfinished set.
    std::size_t FindPattern(const CLinePattern& pattern,
                            std::chrono::steady_clock::time_point deadline,
                            std::vector<CLinePattern::Group>& groups, std::size_t& end,
                            bool& bToLineEnd);
    void Capture(const std::vector<std::string>& names,
                 const std::vector<CLinePattern::Group>& groups);
    void KeepBounded();
    std::string LastDeviceLine() const;

    IConversationLine& m_line;
    const IConversationClock& m_clock;
    IConversationObserver* m_pObserver = nullptr;
    CVariables* m_pVariables = nullptr;
    std::vector<std::pair<std::string, std::string>> m_captured;
    std::vector<std::string> m_capturedCut;
    std::string m_pending;            // what came since the last match
    std::size_t m_nLineStart = 0;     // where in m_pending the first line not yet judged starts
    std::size_t m_nSearchedTo = 0;    // the whole lines before this in m_pending have no match
    bool m_bSearchUnfinished = false; // lines from m_nSearchedTo on wait for the search
    std::string m_deviceLine;         // the device's line in progress
    std::string m_lastDeviceLine;     // its last whole line that was not empty
};
