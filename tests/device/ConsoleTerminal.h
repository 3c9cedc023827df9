#pragma once

#include "tests/support/SenderLine.h"

#include <chrono>
#include <cstdint>
#include <string>

// A person at a terminal on a device's console, as a test plays one: the far end of the line
// opened raw, keys typed, and what the device prints read up to an expected text or an exact
// number of characters, never further: what a test does not read stays on the line.
class ConsoleTerminal {
public:
    // Long enough for a loaded machine under the sanitizers; a passing test never waits it out.
    static constexpr std::chrono::milliseconds kPatience{10'000};

    explicit ConsoleTerminal(const std::string& path);
    ~ConsoleTerminal();
    ConsoleTerminal(const ConsoleTerminal&) = delete;
    ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

    bool IsOpen() const { return m_line.IsOpen(); }

    void Type(const std::string& keys);

    // Sets the line's speed, as a terminal program's speed setting does; false when refused.
    bool SetSpeed(std::uint32_t baudRate);

    // Everything up to and including the first appearance of text; empty when it did not come
    // within timeout (what came then stays for the next read).
    std::string ReadThrough(const std::string& text, std::chrono::milliseconds timeout = kPatience);

    // The next count characters, or fewer when the time ran out or the line hung up.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout = kPatience);

    // Whatever comes within the time: for what must not come.
    std::string ReadFor(std::chrono::milliseconds time);

    void Close();

private:
    // Waits until deadline for more bytes; false when none came or the line hung up.
    bool Fill(std::chrono::steady_clock::time_point deadline);

    std::string m_path;
    SenderLine m_line; // opened raw, written whole
    std::string m_unread;
};
