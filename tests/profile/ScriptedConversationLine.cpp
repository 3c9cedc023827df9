/*
 * Plays a queue of timed events to the code under test and moves a scripted clock instead of
 * sleeping. Read looks only at the front of the queue, so events must be queued in time order, and
 * it is the one method here that advances the clock. Write and SetModemLines record what they are
 * given for the test to check afterwards.
 */
#include "ScriptedConversationLine.h"

#include <algorithm>

IConversationLine::WriteResult CScriptedConversationLine::Write(const std::uint8_t* bytes,
                                                                std::size_t count) {
    if (m_bStoppedReading)
        return WriteResult::StoppedReading;
    m_written.append(reinterpret_cast<const char*>(bytes), count);
    m_writeTimes.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.Elapsed()));
    return WriteResult::Written;
}

IConversationLine::ReadResult CScriptedConversationLine::Read(std::uint8_t* buffer,
                                                              std::size_t capacity,
                                                              std::chrono::milliseconds timeout,
                                                              std::size_t& count) {
    count = 0;
    const auto elapsed = m_clock.Elapsed();
    // An event due exactly when the time-out ends is still delivered: at 100 ms with a 50 ms
    // time-out, one at 150 ms is read and one at 151 ms is not.
    if (m_events.empty() || m_events.front().at > elapsed + timeout) {
        m_clock.Advance(timeout);
        return ReadResult::TimedOut;
    }
    Event& next = m_events.front();
    if (next.at > elapsed) {
        m_clock.Advance(next.at - elapsed);
    }
    // A hang-up stays at the front, so every later read that gets to it reports it again; a cancel
    // is taken off and reported once.
    if (next.kind == EventKind::HangUp) {
        return ReadResult::HungUp;
    }
    if (next.kind == EventKind::Cancel) {
        m_events.pop_front();
        return ReadResult::Cancelled;
    }
    count = std::min(capacity, next.bytes.size());
    std::copy_n(next.bytes.begin(), count, buffer);
    // What did not fit the buffer stays at the front with its old time, which has passed by now,
    // so the next read gets it without moving the clock.
    next.bytes.erase(0, count);
    if (next.bytes.empty()) {
        m_events.pop_front();
    }
    return ReadResult::Data;
}

IConversationLine::LinesResult CScriptedConversationLine::SetModemLines(std::optional<bool> dtr,
                                                                        std::optional<bool> rts) {
    if (!m_bHasModemLines) {
        return LinesResult::NotSupported;
    }
    // An empty optional leaves that line as it was last set.
    if (dtr) {
        m_dtr = dtr;
    }
    if (rts) {
        m_rts = rts;
    }
    return LinesResult::Set;
}
