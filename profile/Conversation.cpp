/*
 * Runs a profile's steps one after another on a device line and turns the outcome into a result
 * and words for the status. Bytes read by ReadUntil go through Receive into m_pending, the one
 * buffer that waiting steps search and that outlives each step, so text that came early can still
 * satisfy a later step. Await is the loop behind expects, matches and repeated sends: it writes if
 * a send is due, lets Judge look at the buffer, then reads again until a deadline. m_nLineStart
 * and m_nSearchedTo are offsets into m_pending, so whatever removes bytes from its front must move
 * or reset them too.
 */
#include "profile/Conversation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// The most that one read takes. A longer burst needs several reads, which changes no match because
// the search runs over m_pending and not over the chunk.
constexpr std::size_t kReadChunk = 256;

// Either character ends a line by itself, so "\r\n" yields an extra empty line between the two;
// the callers have to cope with that.
bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Beyond this a wait is endless for every purpose, and the clock's ticks would overflow.
constexpr double kLongestWaitSeconds = 1e6;

// The cap is applied before the cast, while the value is still a double, since the cast to integer
// ticks is what would overflow. A negative value is not raised to zero and gives a deadline
// already past.
Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, kLongestWaitSeconds)));
}

// "10", "2.5": the seconds as the profile wrote them.
std::string SecondsText(double seconds) {
    char text[32];
    // to_chars gives the shortest text that reads back as the same double, so 10.0 becomes "10".
    // It writes no terminating null, which is why the string is built up to result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, seconds);
    return std::string(text, result.ptr);
}

// Strips only spaces and tabs; the callers pass lines already split at their line ends.
std::string Trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

} // namespace

const char* StepPhaseName(StepPhase phase) {
    return phase == StepPhase::Before ? "before" : "after";
}

std::string QuoteForStatus(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Taken as unsigned so that bytes from 0x80 up do not compare as negative and fall under
        // the control bytes; they go out unchanged, which keeps UTF-8 text whole.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string StepEndWords(const ProfileStep& step, const StepEnding& ending) {
    if (!ending.passed)
        return " Failed.";
    return step.verify ? " Verified." : " Done.";
}

std::string StepStatusText(const ProfileStep& step) {
    switch (step.action) {
    case StepAction::Send:
        // everySeconds above zero is what makes a send a repeated one; Send and Await test the
        // same condition, so the three must stay in step.
        return "Sending " + QuoteForStatus(step.text) +
               (step.everySeconds > 0 ? " until " + QuoteForStatus(step.untilText) : "") + "...";
    case StepAction::Expect:
        return step.verify ? "Verifying...." : "Waiting for " + QuoteForStatus(step.text) + "...";
    case StepAction::Match:
        return "Waiting for a line matching " + QuoteForStatus(step.text) + "...";
    case StepAction::Baud:
        // A non-empty text wins over baudRate, the same choice that SetBaudRate makes, so the
        // status names the rate that is really asked for.
        return "Setting the line to " +
               (step.text.empty() ? std::to_string(step.baudRate) : step.text) + " bit/s...";
    case StepAction::Pause:
        return "Pausing " + SecondsText(step.pauseSeconds) + " s...";
    case StepAction::Lines: {
        std::string levels;
        if (step.dtr) {
            levels += std::string("DTR ") + (*step.dtr ? "on" : "off");
        }
        if (step.rts) {
            levels += (levels.empty() ? "RTS " : ", RTS ") + std::string(*step.rts ? "on" : "off");
        }
        return "Setting " + levels + "...";
    }
    }
    return {};
}

CConversation::CConversation(IConversationLine& line, const IConversationClock& clock)
    : m_line(line), m_clock(clock) {}

// Feeds two records from the same bytes: the device's last line, kept for messages, and m_pending,
// kept for matching. They are separate because a match erases m_pending, while a later time-out
// still wants to quote what the device said last.
void CConversation::Receive(std::string_view bytes) {
    for (const char c : bytes) {
        if (IsLineEnd(c)) {
            // A blank line does not replace the last one; otherwise the empty line inside each
            // "\r\n" would wipe out the text just before it.
            if (!Trimmed(m_deviceLine).empty()) {
                m_lastDeviceLine = Trimmed(m_deviceLine);
            }
            m_deviceLine.clear();
        } else if (m_deviceLine.size() < kMaxQuotedLine) {
            // A line longer than kMaxQuotedLine keeps its beginning and loses the rest here, but
            // only in the quoted copy; m_pending gets every byte.
            m_deviceLine += c;
        }
    }
    // Appending sets no limit of its own; Await and Pause call KeepBounded as they go.
    m_pending.append(bytes);
}

std::string CConversation::TakeUnmatched() {
    std::string unmatched;
    unmatched.swap(m_pending);
    // The offsets and the unfinished flag describe the buffer just given away, so they start
    // afresh with the empty one. The last device line stays for later messages.
    m_nLineStart = 0;
    m_nSearchedTo = 0;
    m_bSearchUnfinished = false;
    return unmatched;
}

ConversationResult CConversation::Run(StepPhase phase, const std::vector<ProfileStep>& steps) {
    ConversationResult result;
    const bool bHasVerify =
        std::any_of(steps.begin(), steps.end(), [](const ProfileStep& s) { return s.verify; });
    // Until every step has passed, a verify step counts as not passed.
    if (bHasVerify) {
        // Set before the first step so that each early return below, by failure or cancel, already
        // carries the right answer.
        result.verified = false;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        // Put in as the step starts: the captures of the steps before it are known by now.
        ProfileStep step = steps[i];
        std::string why;
        const bool bExpanded =
            m_pVariables == nullptr || ExpandStep(steps[i], *m_pVariables, step, why);
        // Told even when the expansion failed, so that the observer sees a start before the failed
        // end that follows.
        if (m_pObserver != nullptr) {
            m_pObserver->OnStepStarted(phase, number, step);
        }
        // With a failed expansion the step is never run, and why already holds the reason that
        // ExpandStep gave.
        const StepEnd end = bExpanded ? RunStep(step, why) : StepEnd::Failed;
        if (end != StepEnd::Passed) {
            result.outcome = end == StepEnd::Failed ? ConversationOutcome::Failed
                                                    : ConversationOutcome::Cancelled;
            result.stepNumber = number;
            result.step = std::string(StepPhaseName(phase)) + " " + std::to_string(number);
            // A cancel leaves the message empty and sends no end to the observer; only the outcome
            // and the step's number tell of it.
            if (end == StepEnd::Failed) {
                result.message = "Step " + result.step + " failed: " + why;
                if (m_pObserver != nullptr) {
                    m_pObserver->OnStepEnded(phase, number, step, {false, result.message});
                }
            }
            return result;
        }
        if (m_pObserver != nullptr) {
            m_pObserver->OnStepEnded(phase, number, step, {});
        }
    }
    if (bHasVerify) {
        result.verified = true;
    }
    return result;
}

CConversation::StepEnd CConversation::RunStep(const ProfileStep& step, std::string& why) {
    switch (step.action) {
    case StepAction::Send:
        return Send(step, why);
    case StepAction::Expect:
        return Expect(step, why);
    case StepAction::Pause:
        return Pause(step, why);
    case StepAction::Lines:
        return SetLines(step, why);
    case StepAction::Baud:
        return SetBaudRate(step, why);
    case StepAction::Match: {
        std::string problem;
        // Compiled only now because the expression may hold variables that were filled in as the
        // step started. The pattern lives in this block for as long as Await uses the pointer to
        // it.
        const std::optional<CLinePattern> pattern = CLinePattern::Compile(step.text, problem);
        if (!pattern) {
            why = QuoteForStatus(step.text) + " is no regular expression: " + problem;
            return StepEnd::Failed;
        }
        return Await({step.text, step.failTexts, &*pattern, &step.captureNames},
                     step.timeoutSeconds, step, why);
    }
    }
    return StepEnd::Failed;
}

// A plain send passes once the line has taken the bytes, without waiting for an answer. A repeated
// one writes nothing here: Await does the writing, and the step passes when untilText arrives.
CConversation::StepEnd CConversation::Send(const ProfileStep& step, std::string& why) {
    if (step.everySeconds > 0) {
        return Await({step.untilText, step.failTexts}, step.timeoutSeconds, step, why);
    }
    return Write(step.text, why);
}

CConversation::StepEnd CConversation::Write(const std::string& text, std::string& why) {
    switch (m_line.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    case IConversationLine::WriteResult::Written:
        return StepEnd::Passed;
    case IConversationLine::WriteResult::StoppedReading:
        why = "the device stopped reading; it did not take " + QuoteForStatus(text);
        return StepEnd::Failed;
    case IConversationLine::WriteResult::Failed:
        // Leaves the switch for the general message below; only a device that stopped reading has
        // words of its own.
        break;
    }
    why = "the port did not take " + QuoteForStatus(text);
    return StepEnd::Failed;
}

CConversation::StepEnd CConversation::Expect(const ProfileStep& step, std::string& why) {
    return Await({step.text, step.failTexts}, step.timeoutSeconds, step, why);
}

CConversation::StepEnd CConversation::Await(const Awaited& awaited, double timeoutSeconds,
                                            const ProfileStep& step, std::string& why) {
    // Lines that came before this step were judged by the step that read them, or belong to it.
    m_nLineStart = 0;
    // What an earlier step's search ruled out says nothing about this step's expression, so the
    // whole buffer is open to the search again.
    m_nSearchedTo = 0;
    m_bSearchUnfinished = false;
    const Clock::time_point deadline = m_clock.Now() + Seconds(timeoutSeconds);
    const bool bRepeats = step.action == StepAction::Send && step.everySeconds > 0;
    // Due at once, so a repeated send writes at least once, even if the awaited text is already in
    // the buffer.
    Clock::time_point nextSend = m_clock.Now();
    const std::string words = awaited.pPattern != nullptr
                                  ? "a line matching " + QuoteForStatus(awaited.text)
                                  : QuoteForStatus(awaited.text);
    bool bLineQuiet = false;
    for (;;) {
        if (bRepeats && m_clock.Now() >= nextSend) {
            if (const StepEnd end = Write(step.text, why); end != StepEnd::Passed) {
                return end;
            }
            // Counted from the time the send was due and not from now, so the time a write takes
            // does not stretch the period: at 0.5 s, a write lasting 0.1 s still leaves the next
            // one due 0.5 s after the first.
            nextSend += Seconds(step.everySeconds);
        }
        bool bHeld = false;
        // Judged before any read, since m_pending may already hold the answer from an earlier step
        // or from Receive.
        if (const std::optional<StepEnd> end = Judge(awaited, bLineQuiet, deadline, bHeld, why)) {
            return *end;
        }
        // Must come after Judge: trimming first could throw away a match that nobody has looked at
        // yet.
        KeepBounded();
        // The read ends at the nearest of several moments: the deadline, the next send, the end of
        // the settle time or the next slice of searching.
        Clock::time_point readUntil = bRepeats ? std::min(deadline, nextSend) : deadline;
        if (bHeld) {
            // Measured from now on each turn, so every new piece of data starts the settle time
            // again.
            readUntil = std::min(readUntil, m_clock.Now() + kPartialLineSettle);
        }
        if (awaited.pPattern != nullptr && m_bSearchUnfinished) {
            // Only a look at the line (a stop request, new bytes) before the search goes on.
            readUntil = std::min(readUntil, m_clock.Now() + std::chrono::milliseconds(1));
        }
        // Quiet holds for one call of Judge only; data arriving in the next read means the line is
        // still growing.
        bLineQuiet = false;
        switch (ReadUntil(readUntil)) {
        case IConversationLine::ReadResult::Data:
            break;
        case IConversationLine::ReadResult::TimedOut: {
            if (m_clock.Now() < deadline) {
                // Only match steps have a pattern and only sends repeat, so bHeld here means that
                // the settle time ran out and not that a send is due. The next Judge may then
                // accept the match.
                bLineQuiet = bHeld; // time to send again, or the held match's line stayed quiet
                break;
            }
            // A match held to the last moment counts: the device said it and then fell quiet.
            if (bool bStillHeld = false; bHeld) {
                // Works although the deadline has passed: FindPattern checks the time only after
                // ruling out a line, and m_nSearchedTo already stands at the line with the held
                // match, so that line is still searched.
                if (const std::optional<StepEnd> end =
                        Judge(awaited, true, deadline, bStillHeld, why)) {
                    return *end;
                }
            }
            const std::string said = LastDeviceLine();
            why = "waited " + SecondsText(timeoutSeconds) + " s for " + words +
                  (bRepeats ? ", sending " + QuoteForStatus(step.text) + " every " +
                                  SecondsText(step.everySeconds) + " s"
                            : std::string()) +
                  "; the device " +
                  (said.empty() ? "said nothing" : "last said " + QuoteForStatus(said));
            return StepEnd::Failed;
        }
        case IConversationLine::ReadResult::HungUp:
            why = "the device went away while waiting for " + words;
            return StepEnd::Failed;
        case IConversationLine::ReadResult::Cancelled:
            return StepEnd::Cancelled;
        }
    }
}

// Returns the start of the matching line, not of the match within it, so that Judge exempts the
// whole line from the fail texts. The end it hands back is where the match itself stops.
std::size_t CConversation::FindPattern(const CLinePattern& pattern, Clock::time_point deadline,
                                       std::vector<CLinePattern::Group>& groups, std::size_t& end,
                                       bool& bToLineEnd) {
    // Every line since the last match that no search has ruled out yet, the one in progress last.
    // A whole line is searched once: searching it again on every read would make a step's
    // searching grow with everything the device said, past any time-out.
    std::size_t lineStart = m_nSearchedTo;
    const Clock::time_point stopAt = std::min(deadline, m_clock.Now() + kSearchSlice);
    m_bSearchUnfinished = false;
    // Runs one place past the last byte so that the line in progress is searched too. With
    // "ab\r\ncd" pending, at 2 searches "ab", at 3 finds an empty line and skips it, and at 6, the
    // end, searches "cd" from offset 4.
    for (std::size_t at = lineStart; at <= m_pending.size(); ++at) {
        if (at < m_pending.size() && !IsLineEnd(m_pending[at])) {
            continue;
        }
        const std::string_view line(m_pending.data() + lineStart, at - lineStart);
        std::size_t lineEnd = 0;
        if (!line.empty() && pattern.Search(line, groups, lineEnd)) {
            end = lineStart + lineEnd;
            // Only a line without its line end can still grow; the same match in a finished line
            // is final and need not be held.
            bToLineEnd = at == m_pending.size() && lineEnd == line.size();
            return lineStart;
        }
        if (at == m_pending.size()) {
            break; // the line in progress may still grow into a match
        }
        lineStart = at + 1;
        // Moves past finished lines only. The line in progress is left through the break above, so
        // it is searched again from its start when more of it arrives.
        m_nSearchedTo = lineStart;
        // Checked after a line has been ruled out, so each call gets at least one line further and
        // a long backlog is worked off in slices.
        if (m_clock.Now() >= stopAt) {
            m_bSearchUnfinished = true; // out of time, or a slice used: the rest waits
            break;
        }
    }
    return std::string::npos;
}

void CConversation::Capture(const std::vector<std::string>& names,
                            const std::vector<CLinePattern::Group>& groups) {
    // Names and groups are paired by position; if one list is shorter, the rest of the other is
    // ignored.
    for (std::size_t i = 0; i < names.size() && i < groups.size(); ++i) {
        if (m_pVariables != nullptr) {
            m_pVariables->SetFact(names[i], groups[i].text);
        }
        const auto known =
            std::find_if(m_captured.begin(), m_captured.end(),
                         [&](const auto& capture) { return capture.first == names[i]; });
        if (known != m_captured.end()) {
            // Overwritten in place, so the name keeps the position of its first capture.
            known->second = groups[i].text;
        } else {
            m_captured.emplace_back(names[i], groups[i].text);
        }
        // A value taken again whole is no longer cut.
        std::erase(m_capturedCut, names[i]);
        if (groups[i].bCut) {
            m_capturedCut.push_back(names[i]);
        }
    }
}

// Decides between the match and the fail lines by which came first in the buffer. It first finds
// the match, then goes through the finished lines before it, and only then accepts the match and
// removes it from the buffer.
std::optional<CConversation::StepEnd> CConversation::Judge(const Awaited& awaited, bool bLineQuiet,
                                                           Clock::time_point deadline, bool& bHeld,
                                                           std::string& why) {
    std::vector<CLinePattern::Group> groups;
    std::size_t matchEnd = 0;
    std::size_t match = std::string::npos;
    if (awaited.pPattern != nullptr) {
        bool bToLineEnd = false;
        match = FindPattern(*awaited.pPattern, deadline, groups, matchEnd, bToLineEnd);
        if (match != std::string::npos && bToLineEnd && !bLineQuiet) {
            bHeld = true;
            // For this round a held match counts as none, so the fail lines are still judged and
            // the step stays open.
            match = std::string::npos;
        }
    } else {
        match = m_pending.find(awaited.text);
        // Meaningless when nothing was found, but it is used only after the check for npos below.
        matchEnd = match + awaited.text.size();
    }
    // A whole line that ends before the expected text begins and holds a fail text ends the step;
    // the line that holds the expected text passes it, whatever else it holds. Lines not yet
    // searched wait: one of them may hold the match that comes before a fail line.
    const std::size_t judgedEnd =
        awaited.pPattern != nullptr && m_bSearchUnfinished ? m_nSearchedTo : m_pending.size();
    // Starts where the last call stopped, so each finished line is judged once per step. The line
    // in progress has no line end and is not judged: half a line could not be quoted properly.
    for (std::size_t at = m_nLineStart; at < judgedEnd; ++at) {
        if (!IsLineEnd(m_pending[at])) {
            continue;
        }
        // A line that ends after the match begins is the matching line or a later one. Awaiting
        // "=> " with fail text "ERROR", "ERROR\r\n=> " has its line end at 5 and the match at 7,
        // so the line is judged and fails the step; in "=> ERROR\r" the match is at 0 and the line
        // end at 8, so the step passes.
        if (match != std::string::npos && at > match) {
            break;
        }
        const std::string_view line(m_pending.data() + m_nLineStart, at - m_nLineStart);
        m_nLineStart = at + 1;
        for (const std::string& fail : awaited.failTexts) {
            if (line.find(fail) != std::string_view::npos) {
                why = "the device said " + QuoteForStatus(Trimmed(line));
                return StepEnd::Failed;
            }
        }
    }
    if (match == std::string::npos) {
        return std::nullopt;
    }
    if (awaited.pNames != nullptr) {
        Capture(*awaited.pNames, groups);
    }
    // Removes everything up to the end of the match and leaves the rest of that line for the next
    // step: awaiting "=> " in "U-Boot=> ok" leaves "ok".
    m_pending.erase(0, matchEnd);
    m_nLineStart = 0;
    m_nSearchedTo = 0;
    m_bSearchUnfinished = false;
    return StepEnd::Passed;
}

void CConversation::KeepBounded() {
    if (m_pending.size() <= kMaxPending) {
        return;
    }
    const std::size_t drop = m_pending.size() - kMaxPending;
    m_pending.erase(0, drop);
    // Offsets move back with the text, and stop at 0 if their line lost its beginning. With 65636
    // bytes pending, 100 are dropped: an offset of 150 becomes 50, and one of 40 becomes 0.
    m_nLineStart = m_nLineStart > drop ? m_nLineStart - drop : 0;
    m_nSearchedTo = m_nSearchedTo > drop ? m_nSearchedTo - drop : 0;
}

CConversation::StepEnd CConversation::Pause(const ProfileStep& step, std::string& why) {
    // What the device says meanwhile is kept for the steps that follow.
    const Clock::time_point deadline = m_clock.Now() + Seconds(step.pauseSeconds);
    // Data does not shorten the pause: each read is followed by another with the same deadline. A
    // pause of zero passes without reading.
    while (m_clock.Now() < deadline) {
        switch (ReadUntil(deadline)) {
        case IConversationLine::ReadResult::Data:
            // No step judges text during a pause, so a chatty device would otherwise grow the
            // buffer for as long as it lasts.
            KeepBounded();
            break;
        case IConversationLine::ReadResult::TimedOut:
            return StepEnd::Passed;
        case IConversationLine::ReadResult::HungUp:
            why = "the device went away during the pause";
            return StepEnd::Failed;
        case IConversationLine::ReadResult::Cancelled:
            return StepEnd::Cancelled;
        }
    }
    return StepEnd::Passed;
}

CConversation::StepEnd CConversation::SetBaudRate(const ProfileStep& step, std::string& why) {
    if (!step.text.empty()) {
        // Checked before the port opened, unless a capture gave it.
        if (const std::optional<std::string> problem = BaudStepProblem(step.text)) {
            why = *problem;
            return StepEnd::Failed;
        }
    }
    // Dereferenced without a test of its own; it relies on BaudStepProblem having found nothing
    // wrong with the same text, so that check has to stay ahead of it.
    const std::uint32_t rate = step.text.empty() ? step.baudRate : *ParseBaudRate(step.text);
    if (m_line.SetBaudRate(rate)) {
        return StepEnd::Passed;
    }
    why = "the port cannot be set to " + std::to_string(rate) + " bit/s";
    return StepEnd::Failed;
}

CConversation::StepEnd CConversation::SetLines(const ProfileStep& step, std::string& why) {
    switch (m_line.SetModemLines(step.dtr, step.rts)) {
    case IConversationLine::LinesResult::Set:
        return StepEnd::Passed;
    // Told apart from Failed so that the message says the port lacks these lines, rather than that
    // setting them went wrong.
    case IConversationLine::LinesResult::NotSupported:
        why = "this port has no modem control lines (DTR, RTS) to set";
        return StepEnd::Failed;
    case IConversationLine::LinesResult::Failed:
        break;
    }
    why = "the port did not set its modem control lines (DTR, RTS)";
    return StepEnd::Failed;
}

IConversationLine::ReadResult CConversation::ReadUntil(Clock::time_point deadline) {
    const Clock::time_point now = m_clock.Now();
    // A deadline already past reads nothing, not even bytes that are waiting; the caller sees an
    // ordinary time-out.
    if (now >= deadline) {
        return IConversationLine::ReadResult::TimedOut;
    }
    // Rounded up, so that a wait never ends just short of its deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    std::array<std::uint8_t, kReadChunk> chunk{};
    std::size_t count = 0;
    const IConversationLine::ReadResult result =
        m_line.Read(chunk.data(), chunk.size(), remaining, count);
    // count is used only with Data. Passing the bytes through Receive keeps the quoted line and
    // m_pending in step.
    if (result == IConversationLine::ReadResult::Data) {
        Receive(std::string_view(reinterpret_cast<const char*>(chunk.data()), count));
    }
    return result;
}

// The last whole line: a prompt in progress says less than the line before it (the CRC that a
// command reported). The line in progress only when no whole line came.
std::string CConversation::LastDeviceLine() const {
    return m_lastDeviceLine.empty() ? Trimmed(m_deviceLine) : m_lastDeviceLine;
}
