#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// The byte line a conversation runs on: the open serial port in the programs, a scripted line in
// the tests. All calls come from the conversation's thread.
class IConversationLine {
public:
    enum class ReadResult {
        Data,      // at least one byte arrived; count says how many
        TimedOut,  // nothing arrived within the time-out
        HungUp,    // the device went away: the line is gone for good
        Cancelled, // a stop was requested from another thread
    };
    enum class LinesResult { Set, NotSupported, Failed };
    enum class WriteResult {
        Written,        // every byte was taken
        StoppedReading, // the device took nothing more within the write's time limit
        Failed,         // the line failed or hung up
    };

    virtual ~IConversationLine() = default;

    // Writes all count bytes, within a time limit that the line sets.
    virtual WriteResult Write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Waits at most timeout for the first byte, then returns at once with what has arrived (up to
    // capacity) at the front of buffer, count set. A cancel ends the wait early.
    virtual ReadResult Read(std::uint8_t* buffer, std::size_t capacity,
                            std::chrono::milliseconds timeout, std::size_t& count) = 0;
    // Sets the modem control lines that have a level (either may be left as it is).
    // NotSupported when the line has no such lines (a pseudo-terminal, a socket).
    virtual LinesResult SetModemLines(std::optional<bool> dtr, std::optional<bool> rts) = 0;
    // Switches the line to baudRate bit/s once what was written has gone out. False when the
    // line refuses the rate; it then runs on as before.
    virtual bool SetBaudRate(std::uint32_t baudRate) = 0;
};

// The time a conversation measures its waits by: the steady clock in the programs, a clock that
// the scripted line moves on in the tests, so that a 10-second time-out takes no time.
class IConversationClock {
public:
    virtual ~IConversationClock() = default;
    virtual std::chrono::steady_clock::time_point Now() const = 0;
};

class CSteadyConversationClock final : public IConversationClock {
public:
    std::chrono::steady_clock::time_point Now() const override {
        return std::chrono::steady_clock::now();
    }
};
