#pragma once

#include "tools/DeviceSimOptions.h"
#include "tools/PseudoTerminalHost.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

// A device whose line carries nothing but random bytes, as a board read at the wrong line speed
// does: it sends them at a steady rate from a seeded generator while a sender has the line open
// (the same seed, the same bytes), and reads what comes only to throw it away. No receiver stands
// behind it, so no payload byte is ever kept, and the run always fails: it ends when the sender
// closes the line after sending something, or after the idle time-out without a byte from it.
class CRandomLine {
public:
    // line: open and announced by the caller, who keeps it.
    CRandomLine(const DeviceSimOptions& options, CPseudoTerminalHost& line);

    // Returns the exit status, always CDeviceSim::kExitFailed. stopSignal and waitMask as for
    // CDeviceSim::Run.
    int Run(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask);

private:
    using Clock = std::chrono::steady_clock;

    std::string Step(Clock::time_point now);
    void SendDue(Clock::time_point now);
    std::uint8_t NextByte();
    void Note(const std::string& text) const;
    int Finish(const std::string& reason);

    const DeviceSimOptions& m_options;
    CPseudoTerminalHost& m_line;
    std::uint64_t m_nState;     // the generator's
    std::uint64_t m_nDrawn = 0; // the last draw, handed out a byte at a time
    int m_nDrawnLeft = 0;       // bytes of it not handed out yet
    bool m_bSenderPresent = false;
    bool m_bSenderSeen = false;
    bool m_bSenderSpoke = false; // a byte has come from the sender
    Clock::time_point m_start{}; // when the sender opened the line: the rate counts from here
    Clock::time_point m_lastHeard{};
    std::uint64_t m_nDue = 0;      // bytes the rate has called for since m_start
    std::uint64_t m_nSent = 0;     // of them, those the line took
    std::uint64_t m_nReceived = 0; // bytes from the sender, thrown away
};
