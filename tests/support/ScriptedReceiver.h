#pragma once

#include "tests/support/PseudoTerminal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One thing the sender put on the line: a whole block (by its first byte: SOH 133 bytes, STX
// 1029 bytes), the single EOT byte, or a stray byte.
struct LineFrame {
    std::vector<std::uint8_t> bytes;
    bool IsHeaderOrEnd() const { return bytes.size() == 133 && bytes[0] == 0x01; }
    bool IsData() const { return bytes.size() == 1029 && bytes[0] == 0x02; }
    bool IsEot() const { return bytes.size() == 1 && bytes[0] == 0x04; }
};

// Plays the device on the master side of a pseudo-terminal from a script: it sends a greeting
// at once, then answers every frame the sender writes with the bytes the script gives for it.
// Every frame is recorded, so a test can check exactly what went on the line.
class ScriptedReceiver {
public:
    // answer(frameIndex, frame) gives the bytes to send back, possibly none.
    using Answer = std::function<std::vector<std::uint8_t>(std::size_t, const LineFrame&)>;

    ScriptedReceiver(PseudoTerminal& pty, std::vector<std::uint8_t> greeting, Answer answer);
    ~ScriptedReceiver();

    // Stops reading and returns the frames received so far.
    std::vector<LineFrame> Stop();

private:
    void Loop();

    PseudoTerminal& m_pty;
    std::vector<std::uint8_t> m_greeting;
    Answer m_answer;
    std::vector<LineFrame> m_frames;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// The answers of a well-behaved device: ACK 'C' to the header block (after eight zeros, so that
// the sender's ten-byte read completes at once) and to EOT, ACK to the rest.
std::vector<std::uint8_t> GoodDeviceAnswer(std::size_t index, const LineFrame& frame);

// The payload carried by the data frames, cut to the size given in the header block.
std::vector<std::uint8_t> PayloadFromFrames(const std::vector<LineFrame>& frames);
