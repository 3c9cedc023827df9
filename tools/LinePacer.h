#pragma once

#include <chrono>
#include <cstdint>

// One direction of a serial line at a given speed, 8N1: ten bit times per byte (start bit, eight
// data bits, stop bit), one byte after another. Given when each byte is ready to go, it says
// when the byte has been carried whole. Times come from absolute deadlines counted from the
// start of each run of back-to-back bytes, so rounding never adds up over a long transfer.
class CLinePacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t kBitsPerByte = 10;

    // baudRate 0: an ideal line that carries every byte the moment it is ready.
    explicit CLinePacer(std::uint32_t baudRate = 0) : m_nBaudRate(baudRate) {}

    bool Paced() const { return m_nBaudRate != 0; }

    // When a byte that is ready at `ready` has arrived at the far end: it starts when it is
    // ready or when the byte before it has gone, whichever is later.
    Clock::time_point Carry(Clock::time_point ready);

private:
    std::uint32_t m_nBaudRate;
    Clock::time_point m_runStart{}; // when the first byte of the current run started
    std::int64_t m_nRunBytes = 0;   // bytes carried in the current run
    Clock::time_point m_lineFree{}; // when the last byte has arrived
};
