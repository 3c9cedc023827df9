#include "tools/RandomLine.h"

#include "tools/DeviceSim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>

namespace {

// How often the rate's bytes go out: small enough that the line looks steady to a reader.
constexpr std::chrono::milliseconds kTick{5};

std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

} // namespace

CRandomLine::CRandomLine(const DeviceSimOptions& options, CPseudoTerminalHost& line)
    : m_options(options), m_line(line), m_nState(options.randomLine.seed) {}

int CRandomLine::Run(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask) {
    Note("sending random bytes at " + std::to_string(m_options.randomLine.bytesPerSecond) +
         " bytes/s (seed " + std::to_string(m_options.randomLine.seed) + ") on " +
         m_line.FarEndPath() + " while a sender has it open");
    m_lastHeard = Clock::now();
    for (;;) {
        if (stopSignal != 0)
            return Finish("interrupted by signal " + std::to_string(stopSignal) + " (" +
                          ::strsignal(stopSignal) + ")");
        if (const std::string ending = Step(Clock::now()); !ending.empty())
            return Finish(ending);
        const auto idleEnd = m_lastHeard + m_options.idleTimeout;
        const auto wait =
            std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(idleEnd - Clock::now()),
                       std::chrono::nanoseconds(0), std::chrono::nanoseconds(kTick));
        const timespec timeout{0, static_cast<long>(wait.count())};
        pollfd entry{m_line.Descriptor(), POLLIN, 0};
        // Always called: the stop signals arrive only in here.
        ::ppoll(m_bSenderPresent ? &entry : nullptr, m_bSenderPresent ? 1 : 0, &timeout, waitMask);
    }
}

// One turn; why the run is over, or nothing while it goes on.
std::string CRandomLine::Step(Clock::time_point now) {
    const CPseudoTerminalHost::Status status = m_line.Check();
    if (status.farEndOpen && !m_bSenderPresent) {
        m_bSenderPresent = true;
        m_bSenderSeen = true;
        m_start = now;
        m_nDue = 0;
        m_lastHeard = now;
        Note("the sender opened the line");
    }
    if (status.readable) {
        std::uint8_t thrownAway[4096];
        while (const std::size_t count = m_line.Read(thrownAway, sizeof thrownAway)) {
            m_nReceived += count;
            m_bSenderSpoke = true;
            m_lastHeard = now;
        }
    }
    if (!status.farEndOpen && m_bSenderPresent) {
        m_bSenderPresent = false;
        Note("the sender closed the line");
        // As the device proper: with --units, a watcher that let go without a byte is waited
        // out, and the next opener gets random bytes too.
        if (m_bSenderSpoke || m_options.units == 0)
            return "the sender closed the line";
        m_lastHeard = now;
    }
    if (m_bSenderPresent)
        SendDue(now);
    if (now - m_lastHeard < m_options.idleTimeout)
        return {};
    return (m_bSenderSeen ? "nothing from the sender for " : "no sender opened the line within ") +
           Seconds(m_options.idleTimeout);
}

// The bytes the rate has called for since the sender opened the line. What the terminal does not
// take (a sender that does not read) is lost, as on a real line.
void CRandomLine::SendDue(Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - m_start);
    const std::uint64_t due = static_cast<std::uint64_t>(elapsed.count()) *
                              m_options.randomLine.bytesPerSecond / 1'000'000;
    while (m_nDue < due) {
        std::uint8_t chunk[512];
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, due - m_nDue));
        for (std::size_t i = 0; i < count; ++i)
            chunk[i] = NextByte();
        m_nDue += count;
        const std::size_t written = m_line.Write(chunk, count);
        m_nSent += written;
        if (written < count) {
            m_nDue = due;
            return;
        }
    }
}

// splitmix64: the same bytes from the same seed everywhere.
std::uint8_t CRandomLine::NextByte() {
    if (m_nDrawnLeft == 0) {
        m_nState += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = m_nState;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        m_nDrawn = z ^ (z >> 31);
        m_nDrawnLeft = 8;
    }
    const auto byte = static_cast<std::uint8_t>(m_nDrawn);
    m_nDrawn >>= 8;
    --m_nDrawnLeft;
    return byte;
}

void CRandomLine::Note(const std::string& text) const {
    if (!m_options.quiet)
        std::fprintf(stderr, "device-sim: %s\n", text.c_str());
}

// Nothing was kept: --out gets an empty file, and the verdict says so in the words a test of
// a sender's claims compares against.
int CRandomLine::Finish(const std::string& reason) {
    if (!m_options.outPath.empty())
        std::ofstream(m_options.outPath, std::ios::binary | std::ios::trunc).close();
    std::fprintf(stderr,
                 "device-sim: FAILED: random bytes only, %s: %llu bytes sent, %llu received and "
                 "thrown away, 0 payload bytes kept\n",
                 reason.c_str(), static_cast<unsigned long long>(m_nSent),
                 static_cast<unsigned long long>(m_nReceived));
    std::fflush(stderr);
    return CDeviceSim::kExitFailed;
}
