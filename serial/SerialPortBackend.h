#pragma once

#include "serial/SerialPort.h"

#include <chrono>
#include <cstdint>

// The operating system's half of CSerialPort. SerialPort.cpp keeps the steps and results of Open
// and the records; one source file per platform (SerialPortPosix.cpp, SerialPortWin32.cpp) supplies
// these calls. Handles are the platform's descriptor or handle widened to std::intptr_t.
namespace SerialBackend {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// The platform's error code for "no such port", given when a number names no port at all.
int NoSuchPortError();

// Opens COM port portNumber for exclusive use without waiting for any modem line. portName is
// the "\\.\COM<n>" name already formed from the number (what Windows opens); a platform without
// that namespace maps the number to its own device instead. On failure gives kInvalidHandle and
// sets error to the platform's code.
Handle OpenPort(std::int32_t portNumber, const char16_t* portName, int& error);

// Opens a native device path in the same way as OpenPort.
Handle OpenPath(const char* devicePath, int& error);

// The three settings steps of Open, in the order Open calls them. Each gives 0 on success or the
// platform's error code.
int SetQueueSizes(Handle handle, std::uint32_t inputBytes, std::uint32_t outputBytes);
int SetTimeouts(Handle handle, const CSerialPort::Timeouts& timeouts);
int SetLineSettings(Handle handle, const CSerialPort::LineSettings& settings);

// A canceller ends a port's waiting reads and writes early, from another thread. It lives as
// long as its CSerialPort, across Opens; kInvalidHandle when none could be made (the port then
// works, only without early ends).
Handle CreateCanceller();
void DestroyCanceller(Handle canceller);
// Thread-safe. The read or write that waits now, and every later one, returns at once until
// ResetCanceller. A read may slip past a signal that lands just as it starts; signalling again
// ends it then.
void SignalCanceller(Handle canceller);
void ResetCanceller(Handle canceller);
bool CancellerSignalled(Handle canceller);

// Returns when every byte was taken, the device can take no more (hung up, failed) or the
// canceller was signalled.
void Write(Handle handle, Handle canceller, const std::uint8_t* bytes, std::uint32_t count);

// Reads into the front of buffer until count bytes arrived, the time-outs ran out, the line
// hung up or the canceller was signalled; the rest of the buffer stays as it was.
void Read(Handle handle, Handle canceller, const CSerialPort::Timeouts& timeouts,
          std::uint8_t* buffer, std::uint32_t count);

// Whether the line has hung up or failed (the device unplugged, the far end closed), so that
// reads can only come back empty. Does not wait.
bool LineHungUp(Handle handle);

void Close(Handle handle);

// Async-signal-safe: releases every open port for a program ending from a signal handler,
// including what the process's end alone would leave behind (a terminal's exclusive flag).
void ReleaseForExit();

} // namespace SerialBackend
