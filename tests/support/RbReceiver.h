#pragma once

#include "tests/support/Bytes.h"
#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>

// lrzsz's rb, a YMODEM receiver that is not ours, on a line that a sender opens by path. rb
// discards its terminal's pending input after each ACK, which on a bare pseudo-terminal can eat
// a block in flight; so rb talks through socat's pipe, and the sender gets socat's
// pseudo-terminal, as it would get a real line.
class RbReceiver {
public:
    // Empty when rb and socat are installed; else what to install, for GTEST_SKIP.
    static std::string Missing();

    // Starts rb in dir/rx behind the line dir/line, and waits for the line to appear.
    explicit RbReceiver(const std::filesystem::path& dir);

    // Whether the line is there for a sender; else Err() says why not.
    bool Ready() const { return m_bReady; }
    const std::filesystem::path& Line() const { return m_line; }

    // Waits for rb to end (it ends after one batch) and gives its exit status.
    int Wait() { return m_socat->Wait(); }
    std::string Err() const { return m_socat->Err(); }
    // What rb wrote: the file the header block names ("0").
    Bytes Received() const { return ReadFileBytes(m_rxDir / "0"); }

private:
    std::filesystem::path m_rxDir;
    std::filesystem::path m_line;
    std::unique_ptr<ChildProcess> m_socat;
    bool m_bReady = false;
};
