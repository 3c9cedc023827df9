#pragma once

#include "profile/ConversationLine.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

// A clock that moves only when the scripted line waits, so that a 30-second time-out costs no
// real time.
class CScriptedClock final : public IConversationClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return m_now; }
    void Advance(std::chrono::steady_clock::duration by) { m_now += by; }
    // Time passed since the clock was made.
    std::chrono::steady_clock::duration Elapsed() const { return m_now - m_start; }

private:
    std::chrono::steady_clock::time_point m_start{std::chrono::hours(1)};
    std::chrono::steady_clock::time_point m_now = m_start;
};

// A device scripted as what it sends and when: each event at its time after the start, in order.
// A read waits (on the scripted clock) for the next event within its time-out; a read that finds
// nothing within it moves the clock by the whole time-out. Writes and line settings are kept.
class CScriptedConversationLine final : public IConversationLine {
public:
    enum class EventKind { Bytes, HangUp, Cancel };
    struct Event {
        std::chrono::milliseconds at;
        EventKind kind = EventKind::Bytes;
        std::string bytes;
    };

    explicit CScriptedConversationLine(CScriptedClock& clock) : m_clock(clock) {}

    void Say(std::chrono::milliseconds at, std::string bytes) {
        m_events.push_back({at, EventKind::Bytes, std::move(bytes)});
    }
    void HangUp(std::chrono::milliseconds at) { m_events.push_back({at, EventKind::HangUp, {}}); }
    void Cancel(std::chrono::milliseconds at) { m_events.push_back({at, EventKind::Cancel, {}}); }
    void SetHasModemLines(bool bHas) { m_bHasModemLines = bHas; }
    // Every write from now on finds a device that takes nothing.
    void StopReading() { m_bStoppedReading = true; }

    WriteResult Write(const std::uint8_t* bytes, std::size_t count) override;
    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, std::chrono::milliseconds timeout,
                    std::size_t& count) override;
    LinesResult SetModemLines(std::optional<bool> dtr, std::optional<bool> rts) override;
    // Takes every rate but refusedRate, and keeps the ones taken.
    bool SetBaudRate(std::uint32_t baudRate) override {
        if (baudRate == m_nRefusedRate)
            return false;
        m_rates.push_back(baudRate);
        return true;
    }
    void RefuseRate(std::uint32_t baudRate) { m_nRefusedRate = baudRate; }
    const std::vector<std::uint32_t>& Rates() const { return m_rates; }
    // When each write came, on the scripted clock since the start.
    const std::vector<std::chrono::milliseconds>& WriteTimes() const { return m_writeTimes; }

    const std::string& Written() const { return m_written; }
    std::optional<bool> Dtr() const { return m_dtr; }
    std::optional<bool> Rts() const { return m_rts; }

private:
    CScriptedClock& m_clock;
    std::deque<Event> m_events;
    std::string m_written;
    bool m_bHasModemLines = true;
    bool m_bStoppedReading = false;
    std::optional<bool> m_dtr;
    std::optional<bool> m_rts;
    std::uint32_t m_nRefusedRate = 0;
    std::vector<std::uint32_t> m_rates;
    std::vector<std::chrono::milliseconds> m_writeTimes;
};
