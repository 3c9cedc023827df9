/*
 * Runs the device's side of a transfer on its own thread: Loop sends the greeting, cuts the
 * incoming bytes into frames by their first byte, records each frame and sends what the answer
 * function returns for it. Answers run on that thread, so anything they share with the test needs
 * its own protection. Stop joins the thread before handing out the frames, which is why they need
 * no lock.
 */
#include "tests/support/ScriptedReceiver.h"
#include "transfer/Blocks.h"

#include <cstdlib>

using namespace ymodem;

namespace {
constexpr std::chrono::milliseconds kPoll{50};
}

ScriptedReceiver::ScriptedReceiver(PseudoTerminal& pty, std::vector<std::uint8_t> greeting,
                                   Answer answer)
    : m_pty(pty), m_greeting(std::move(greeting)), m_answer(std::move(answer)) {
    m_pty.HoldSlaveOpen(); // bytes sent before the sender opens the port wait for it
    m_thread = std::thread([this] { Loop(); });
}

ScriptedReceiver::~ScriptedReceiver() {
    Stop();
}

std::vector<LineFrame> ScriptedReceiver::Stop() {
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_frames;
}

void ScriptedReceiver::Loop() {
    m_pty.Send(m_greeting);
    while (!m_bStop) {
        std::vector<std::uint8_t> first = m_pty.Receive(1, kPoll);
        if (first.empty())
            continue;
        LineFrame frame{first};
        // Counts the bytes after the first: 0x01 gives 132, so 133 in all. An unlisted first byte
        // is a frame by itself.
        const std::size_t rest = first[0] == 0x01 ? 132 : first[0] == 0x02 ? 1028 : 0;
        // A stop in mid-block leaves a short frame, which is still recorded and answered but
        // passes none of the shape tests.
        while (frame.bytes.size() < rest + 1 && !m_bStop) {
            const auto more = m_pty.Receive(rest + 1 - frame.bytes.size(), kPoll);
            frame.bytes.insert(frame.bytes.end(), more.begin(), more.end());
        }
        m_frames.push_back(frame);
        const auto reply = m_answer(m_frames.size() - 1, frame);
        if (!reply.empty())
            m_pty.Send(reply);
    }
}

std::vector<std::uint8_t> GoodDeviceAnswer(std::size_t index, const LineFrame& frame) {
    // The closing block has the same shape as the header, so the index tells them apart; the
    // closing one gets a bare ACK.
    if (index == 0 && frame.IsHeaderOrEnd())
        return {0, 0, 0, 0, 0, 0, 0, 0, ACK, CRC_REQUEST}; // a full read: no wait for the time-out
    if (frame.IsEot())
        return {ACK, CRC_REQUEST};
    return {ACK};
}

std::vector<std::uint8_t> PayloadFromFrames(const std::vector<LineFrame>& frames) {
    std::vector<std::uint8_t> payload;
    if (frames.empty() || !frames[0].IsHeaderOrEnd())
        return payload;
    const char* sizeText = reinterpret_cast<const char*>(frames[0].bytes.data()) + 5;
    const std::size_t size = std::strtoul(sizeText, nullptr, 10);
    // Frames are joined in order of arrival without a look at their block numbers, so a block sent
    // twice appears twice.
    for (const auto& frame : frames)
        if (frame.IsData())
            payload.insert(payload.end(), frame.bytes.begin() + 3, frame.bytes.begin() + 1027);
    // Drops the last block's padding: a size of 1500 carried in two blocks gives 2048 bytes, cut
    // to 1500.
    if (payload.size() > size)
        payload.resize(size);
    return payload;
}
