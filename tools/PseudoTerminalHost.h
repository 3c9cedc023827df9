#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The device's end of a pseudo-terminal (the master), with the far end (the slave) left for the
// sender to open like a serial port. The device holds no descriptor of the far end, so it can
// tell whether a sender has it open: bytes written while nobody listens would wait in the
// terminal for the next opener, which no real line does.
class CPseudoTerminalHost {
public:
    CPseudoTerminalHost() = default;
    ~CPseudoTerminalHost();
    CPseudoTerminalHost(const CPseudoTerminalHost&) = delete;
    CPseudoTerminalHost& operator=(const CPseudoTerminalHost&) = delete;

    // Makes the pair and puts the far end in raw mode (no echo, no translation, every byte
    // value passing), which it keeps for whoever opens it.
    bool Open(std::string& error);

    // Makes a symlink at path to the far end, replacing an old symlink there (never anything
    // else). Removed by Close.
    bool Link(const std::string& path, std::string& error);

    const std::string& FarEndPath() const { return m_farEndPath; }
    bool IsOpen() const { return m_hMaster >= 0; }
    int Descriptor() const { return m_hMaster; }

    struct Status {
        bool farEndOpen = false; // a sender has the far end open
        bool readable = false;   // bytes from the sender are waiting
    };
    // Looks without waiting.
    Status Check() const;

    // Takes up to capacity bytes that the sender has written, 0 when none wait.
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity);

    // Hands bytes to the sender; returns how many were taken (fewer when the terminal is full).
    std::size_t Write(const std::uint8_t* bytes, std::size_t count);

    // The speed of the device's side of the line, once it is checked against the sender's: from
    // then on, bytes that pass between the two while the sender's end is set to another speed
    // arrive garbled, as between two UARTs that disagree (ReadAtOtherSpeed), judged by the
    // sender's speed when they pass. 0, as at the start: not checked, a device that runs at
    // whatever speed the sender chose.
    void SetDeviceBaudRate(std::uint32_t baudRate) { m_nDeviceBaudRate = baudRate; }
    std::uint32_t DeviceBaudRate() const { return m_nDeviceBaudRate; }
    // The speed the sender set its end to, in bit/s; 0 when the system does not say.
    std::uint32_t SenderBaudRate() const;

    // The line takes no more bytes from the sender: its writes wait (or fail with EAGAIN) until
    // ReleaseSenderWrites, as towards a USB device whose firmware hangs. The terminal's own
    // buffer would take some 64 KiB first, more than a sender waiting for each answer ever
    // writes; so the far end is stopped as software flow control stops it, with a stop byte
    // that the far end swallows. Takes effect before anything written after it reaches the
    // sender. False when the terminal refused.
    bool HoldSenderWrites();
    // Whether the writes were held and the sender has since set the line anew (an open of the
    // port does), which lets them through again.
    bool HoldLifted() const;
    // Lets the sender's writes through again and throws away what it wrote before the hold and
    // nobody read, so that the next device on the line starts clean.
    void ReleaseSenderWrites();

    // Closes the device's end, which hangs up the far end, and removes the link if it is still
    // ours.
    void Close();

private:
    std::size_t ReadLine(std::uint8_t* buffer, std::size_t capacity);
    std::size_t WriteLine(const std::uint8_t* bytes, std::size_t count);
    // The sender's speed when it differs from the device's checked one, else 0.
    std::uint32_t MismatchedSenderRate() const;

    int m_hMaster = -1;
    std::uint32_t m_nDeviceBaudRate = 0;
    std::vector<std::uint8_t> m_misread; // garbled bytes the device has not taken yet
    std::string m_farEndPath;
    std::string m_linkPath;
    bool m_bHolding = false;
    // The far end's flow control as it was before the hold: the flag and the stop and start bytes.
    unsigned m_nHeldInputFlags = 0;
    unsigned char m_heldStopByte = 0;
    unsigned char m_heldStartByte = 0;
};
