#pragma once

#include "tests/support/Bytes.h"

#include <chrono>
#include <string>

// The sending side of a line, driven by hand where upgrade-cli would never dawdle or misbehave:
// the far end of device-sim's pseudo-terminal opened raw, as a serial program opens it.
class SenderLine {
public:
    explicit SenderLine(const std::string& path);
    ~SenderLine();
    SenderLine(const SenderLine&) = delete;
    SenderLine& operator=(const SenderLine&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // Writes all bytes, waiting while the line is full; gives up when it stays full or fails.
    // Gives how many the line took.
    std::size_t Send(const Bytes& bytes);

    // Long enough for a loaded machine under the sanitizers; a passing test never waits it out.
    static constexpr std::chrono::seconds kPatience{10};

    // Up to count bytes, as they come, until timeout; stops early when the line hangs up.
    Bytes Receive(std::size_t count, std::chrono::milliseconds timeout = kPatience);

    bool HungUp() const { return m_bHungUp; }

    void Close();

private:
    int m_fd = -1;
    bool m_bHungUp = false;
};
