#pragma once

#include <chrono>
#include <cstdint>

// One serial (COM) port, opened for exclusive use at fixed line settings: 115200 bit/s (the
// command-line tool may ask for another rate), 8 data bits, no parity, one stop bit, no flow
// control of any kind, DTR and RTS off, every byte value passing unchanged both ways. Reads end
// at the requested count or kReadTimeout after they began; writes have no time limit.
//
// All calls come from one thread, one at a time, except Cancel, which any thread may call.
// Nothing is allocated per call.
class CSerialPort {
public:
    static constexpr std::chrono::milliseconds kReadTimeout{4000};
    static constexpr std::uint32_t kBaudRate = 115200;

    // Results of Open.
    static constexpr int kOpened = 0;
    static constexpr int kNotOpened = 1;     // the port did not open; nothing is open
    static constexpr int kSettingFailed = 2; // it opened, a setting failed, it was closed again

    // The line settings that every Open builds anew: cleared to zero, then these four fields set.
    // Whatever the record does not name stays off: parity checking, every kind of flow control,
    // the DTR and RTS handshakes (both lines are held off), special characters.
    struct LineSettings {
        std::uint32_t baudRate;
        std::uint8_t byteSize; // data bits per character
        std::uint8_t parity;   // 0: no parity bit
        std::uint8_t stopBits; // 0: one stop bit
    };

    // The time-outs that every Open builds anew, in milliseconds. A total of 0 with a multiplier
    // of 0 means no limit.
    struct Timeouts {
        std::uint32_t readIntervalTimeout;
        std::uint32_t readTotalTimeoutMultiplier;
        std::uint32_t readTotalTimeoutConstant;
        std::uint32_t writeTotalTimeoutMultiplier;
        std::uint32_t writeTotalTimeoutConstant;
    };

    // The highest rate SetBaudRate takes; the platform may refuse lower ones too.
    static constexpr std::uint32_t kMaxBaudRate = 4000000;

    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Names the port "\\.\COM<n>" and opens it: 0, 1 or 2 as above. Port numbers below 1 name
    // no port and give 1. On Linux, port n is $UPGRADE_PORT_DIR/COM<n> when that variable is
    // set, else the operator's mapping entry COM<n> when there is one, else /dev/ttyS<n-1>
    // (see ComPortDevicePath).
    int Open(std::int32_t portNumber);

    // Opens the device at a native path (/dev/ttyUSB0, a pseudo-terminal) with the same
    // settings and the same results as Open. The command-line tool takes such paths beside COM
    // numbers.
    int OpenDevice(const char* devicePath);

    // The operating system's error code (errno, or GetLastError on Windows) of the last Open or
    // OpenDevice that did not give 0, so that a tool can say why; 0 after a successful open.
    int LastOpenError() const { return m_nLastOpenError; }

    // Returns when the platform has taken every byte, however it splits the writes. No time
    // limit; nothing is reported.
    void Write(const std::uint8_t* bytes, std::uint32_t count);

    // Reads into the front of buffer, returning as soon as count bytes have arrived, or
    // kReadTimeout after the call began with however many arrived (possibly none), or early when
    // the line hangs up. The bytes stand in order of arrival; the rest of the buffer is left as
    // the caller set it. Bytes that arrived while no read was waiting come first; nothing is
    // discarded. The count read is not reported: callers judge the reply by the buffer alone.
    void Read(std::uint8_t* buffer, std::uint32_t count);

    // The line speed for the Opens that follow; kBaudRate until set. A rate the port refuses
    // makes Open give kSettingFailed with the system's reason in LastOpenError.
    void SetBaudRate(std::uint32_t baudRate) { m_nBaudRate = baudRate; }
    std::uint32_t BaudRate() const { return m_nBaudRate; }

    // The read time-out for the Opens that follow; kReadTimeout until set. For a watcher that
    // listens to a line in short slices; the upgrade itself keeps kReadTimeout.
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

    // The name formed by the last Open, "\\.\COM<n>", NUL-terminated; empty after OpenDevice and
    // before the first Open.
    const char16_t* PortName() const { return m_szPortName; }

private:
    // The end of Open and OpenDevice, shared by both: queue sizes, time-outs and line settings on a
    // freshly opened handle, the handle closed again if one fails; gives the result of the Open
    // and records its error.
    int Configure(std::intptr_t hPort, int nOpenError);
    void BuildRecords();

    char16_t m_szPortName[13];
    std::intptr_t m_hPort;      // the platform's handle or descriptor; -1 while closed
    std::intptr_t m_hCanceller; // ends waits early; lives as long as the object
    int m_nLastOpenError = 0;
    std::uint32_t m_nBaudRate = kBaudRate;
    std::chrono::milliseconds m_readTimeout = kReadTimeout;
    LineSettings m_lineSettings{};
    Timeouts m_timeouts{};
};
