/*
 * Starts socat, whose shell command runs rb in the receiving directory, then takes the appearance
 * of socat's link as the sign that a sender can open the line.
 */
#include "tests/support/RbReceiver.h"

#include <thread>

namespace {

// How often the wait for socat's line looks, and for how long at most.
constexpr std::chrono::milliseconds kLineLook{20};
constexpr std::chrono::seconds kLinePatience{10};

} // namespace

std::string RbReceiver::Missing() {
    if (FindProgram("rb").empty() || FindProgram("socat").empty())
        return "needs lrzsz (rb) and socat: apt-get install -y lrzsz socat";
    return {};
}

RbReceiver::RbReceiver(const std::filesystem::path& dir)
    : m_rxDir(dir / "rx"), m_line(dir / "line") {
    // Made first, because a failed cd would keep rb from starting.
    std::filesystem::create_directories(m_rxDir);
    m_socat = std::make_unique<ChildProcess>(
        FindProgram("socat"),
        std::vector<std::string>{"-d", "pty,raw,echo=0,link=" + m_line.string(),
                                 "SYSTEM:cd '" + m_rxDir.string() + "' && exec rb -y --quiet"});
    const auto deadline = ChildProcess::Clock::now() + kLinePatience;
    // Poll both paces the loop and updates Ended(), so a socat that dies early cuts the wait
    // short.
    while (!std::filesystem::exists(m_line) && !m_socat->Ended() &&
           ChildProcess::Clock::now() < deadline)
        m_socat->Poll(kLineLook);
    m_bReady = std::filesystem::exists(m_line);
}
