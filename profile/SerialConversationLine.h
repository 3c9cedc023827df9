#pragma once

#include "profile/ConversationLine.h"

class CSerialPort;

// An open serial port as the line a conversation runs on. A read returns as soon as bytes
// arrive; the port's Cancel ends a wait as it ends the transfer's reads. Not owned.
class CSerialConversationLine final : public IConversationLine {
public:
    explicit CSerialConversationLine(CSerialPort& port) : m_port(port) {}

    WriteResult Write(const std::uint8_t* bytes, std::size_t count) override;
    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, std::chrono::milliseconds timeout,
                    std::size_t& count) override;
    LinesResult SetModemLines(std::optional<bool> dtr, std::optional<bool> rts) override;
    bool SetBaudRate(std::uint32_t baudRate) override;

private:
    CSerialPort& m_port;
};
