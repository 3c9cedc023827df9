#pragma once

#include "serial/PortAddress.h"
#include "serial/PortError.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// What Open gives.
enum class OpenResult {
    Opened,        // the port is open and configured
    NotOpened,     // the port did not open; nothing is open
    SettingFailed, // it opened, a setting failed, and it was closed again
};

// What SetModemLines gives.
enum class ModemLinesResult {
    Set,          // the lines stand as asked
    NotSupported, // the port has no modem lines (a pseudo-terminal, a virtual port)
    Failed,       // the port refused, or is not open
};

// What Write gives.
enum class WriteResult {
    Written,        // the platform took every byte
    StoppedReading, // its time limit passed with bytes left: the device stopped reading
    Failed,         // hung up, failed, cancelled, or the port is not open
};

// One serial (COM) port, opened for exclusive use at fixed line settings: 115200 bit/s (the
// command-line tool may ask for another rate), 8 data bits, no parity, one stop bit, no flow
// control of any kind, DTR and RTS off, every byte value passing unchanged both ways. Reads end
// at the requested count or kReadTimeout after they began; writes end when every byte is taken
// or at a limit of twice the bytes' line time plus kWriteMargin.
//
// All calls come from one thread, one at a time, except Cancel, which any thread may call.
// Nothing is allocated per call.
class CSerialPort {
public:
    static constexpr std::chrono::milliseconds kReadTimeout{4000};
    static constexpr std::uint32_t kBaudRate = 115200;
    static constexpr std::chrono::milliseconds kWriteMargin{1000};

    // The line settings that every Open builds anew: cleared to zero, then these four fields set.
    // Whatever the record does not name stays off: parity checking, every kind of flow control,
    // the DTR and RTS handshakes (both lines are held off), special characters.
    struct LineSettings {
        std::uint32_t baudRate;
        std::uint8_t byteSize; // data bits per character
        std::uint8_t parity;   // 0: no parity bit
        std::uint8_t stopBits; // 0: one stop bit
    };

    // The highest rate a port here can be set to; IsSettableBaudRate (BaudRates.h) says which
    // rates below it the system can set.
    static constexpr std::uint32_t kMaxBaudRate = 4000000;

    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens the port the address leads to (see ResolvePortPath) for exclusive use and applies the
    // line settings and the read time-out. A COM number below 1 names no port and gives
    // NotOpened.
    OpenResult Open(const PortAddress& address);

    // Why the last Open that did not give Opened failed, so that a tool can say it
    // (DescribePortError); no error after a successful open.
    const PortError& LastOpenError() const { return m_lastOpenError; }

    // Returns when the platform has taken every byte, however it splits the writes, or when
    // WriteLimit(count) has passed with bytes left: a device that stopped reading (a USB device
    // whose firmware hangs) fills the output queue and would hold the sender for ever. The bytes
    // left are then dropped, so that the next device on the line does not get them.
    WriteResult Write(const std::uint8_t* bytes, std::uint32_t count);

    // How long a write of count bytes may take at the port's speed: twice their line time (ten
    // bits a byte) plus kWriteMargin.
    std::chrono::milliseconds WriteLimit(std::uint32_t count) const;

    // Drops every byte that arrived and was not read yet, put-back bytes included.
    void DiscardInput();

    // Reads into the front of buffer, returning as soon as count bytes have arrived, or the read
    // time-out after the call began with however many arrived (possibly none), or early when
    // the line hangs up. The bytes stand in order of arrival; the rest of the buffer is left as
    // the caller set it. Bytes that arrived while no read was waiting come first; nothing is
    // discarded. The count read is not reported: callers judge the reply by the buffer alone.
    void Read(std::uint8_t* buffer, std::uint32_t count);

    // Waits at most timeout for the first byte and returns at once with whatever has arrived
    // by then, up to capacity, at the front of buffer: for a reader of text, which cannot know
    // how much will come. Gives the count; 0 on a time-out, a hang-up or a cancel.
    std::uint32_t ReadAvailable(std::uint8_t* buffer, std::uint32_t capacity,
                                std::chrono::milliseconds timeout);

    // Bytes another reader took off the line and did not use: the reads that follow deliver
    // them first, in order, before anything from the line. Forgotten at Close.
    void PutBack(const std::uint8_t* bytes, std::size_t count);

    // When Read or ReadAvailable last took a byte off the line since Open (as the read got it);
    // nothing before the first. Put-back bytes were counted when they first came. For a watcher
    // that must know how long the device has been quiet, whoever read its last byte.
    std::optional<std::chrono::steady_clock::time_point> LastByteTime() const {
        return m_lastByteTime;
    }

    // Raises (true) or drops (false) DTR and RTS, each only when given, for boards whose reset
    // and boot pins hang on them.
    ModemLinesResult SetModemLines(std::optional<bool> dtr, std::optional<bool> rts);

    // The line speed for the Opens that follow; kBaudRate until set. A rate the port refuses
    // makes Open give SettingFailed with SettingRefused in LastOpenError.
    void SetBaudRate(std::uint32_t baudRate) { m_nBaudRate = baudRate; }
    std::uint32_t BaudRate() const { return m_nBaudRate; }

    // Switches the open port to baudRate bit/s once the bytes written so far have left (a
    // bootloader that switches its own speed reads the command that asked for it at the old one).
    // The rate holds for the writes' limits that follow and for later Opens. False, with the speed
    // left as it was, when the port is not open or refuses the rate.
    bool ChangeBaudRate(std::uint32_t baudRate);

    // The limit of the reads that follow, on this port and after later Opens; kReadTimeout until
    // set. For a watcher that listens to a line in short slices; the upgrade sets kReadTimeout
    // back on a port it is handed.
    void SetReadTimeout(std::chrono::milliseconds timeout) { m_readTimeout = timeout; }

    // Any thread: the read or write waiting now ends at once, as on a hung-up line, and so does
    // every later one until ResetCancel, across Close and Open; also a read that was just
    // starting as the cancel landed.
    void Cancel();
    void ResetCancel();
    bool Cancelled() const;

    // Closes the port if it is open; otherwise does nothing.
    void Close();

    bool IsOpen() const;

    // For a program ending from a signal handler: releases every port that is open in the
    // process, as Close would, using only async-signal-safe calls. On Linux a pseudo-terminal keeps
    // its exclusive flag after the process ends, so the end of the process alone would leave the
    // port locked.
    static void ReleaseForExit();

    // Whether the line is gone (hung up, unplugged, failed, cancelled, or the port is closed), so
    // that every
    // further Read would come back at once with nothing. Does not wait. The upgrade's own checks
    // never need it: an empty read fails them anyway.
    bool HungUp() const;

    // The device number of the open port (st_rdev on Linux), equal for every name that leads to
    // one device; nothing while closed or where the system has no such number (Windows).
    std::optional<std::uint64_t> DeviceNumber() const;

private:
    // Moves up to count put-back bytes to buffer; gives how many.
    std::uint32_t TakePutBack(std::uint8_t* buffer, std::uint32_t count);

    std::intptr_t m_hPort;      // the platform's handle or descriptor; -1 while closed
    std::intptr_t m_hCanceller; // ends waits early; lives as long as the object
    PortError m_lastOpenError;
    std::uint32_t m_nBaudRate = kBaudRate;
    std::chrono::milliseconds m_readTimeout = kReadTimeout;
    std::string m_putBack; // bytes put back, delivered before the line's
    std::optional<std::chrono::steady_clock::time_point> m_lastByteTime;
};

// The device number that address leads to right now, without opening it; nothing when it leads
// to no device or the system has no such number. Lets a caller see that two names lead to one
// device while another program holds it.
std::optional<std::uint64_t> PortDeviceNumber(const PortAddress& address);
