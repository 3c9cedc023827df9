#pragma once

#include "serial/PortAddress.h"
#include "serial/PortError.h"
#include "serial/SerialPort.h"

#include <chrono>
#include <cstdint>
#include <optional>

// The operating system's half of CSerialPort. SerialPort.cpp keeps the steps and results of Open;
// one source file per system (SerialPortPosix.cpp, SerialPortWin32.cpp), chosen by the build,
// supplies these calls. Handles are the system's descriptor or handle widened to std::intptr_t.
namespace SerialBackend {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Opens the device the address leads to for exclusive use, without waiting for any modem line.
// On failure gives kInvalidHandle and sets error to why (NotFound for an address that names no
// port).
Handle OpenPort(const PortAddress& address, PortError& error);

// Applies the line settings and the read time-out to a freshly opened port, in the system's own
// steps. Gives no error on success.
PortError Configure(Handle handle, const CSerialPort::LineSettings& settings,
                    std::chrono::milliseconds readTimeout);

// Sets an open port's line speed, both ways, after the bytes written so far have been sent;
// every other setting stays. Gives no error when the port runs at baudRate afterwards.
PortError SetLineSpeed(Handle handle, std::uint32_t baudRate);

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

// Returns when every byte was taken, the device can take no more (hung up, failed), the
// canceller was signalled, or limit has passed since the call began with bytes still waiting.
WriteResult Write(Handle handle, Handle canceller, const std::uint8_t* bytes, std::uint32_t count,
                  std::chrono::milliseconds limit);

// Drops the bytes that arrived and were not read yet.
void DiscardInput(Handle handle);

// Drops the bytes written and not sent yet.
void DiscardOutput(Handle handle);

// Reads into the front of buffer until count bytes arrived, timeout passed since the call began,
// the line hung up or the canceller was signalled; the rest of the buffer stays as it was. Gives
// the count read.
std::uint32_t Read(Handle handle, Handle canceller, std::chrono::milliseconds timeout,
                   std::uint8_t* buffer, std::uint32_t count);

// Waits at most timeout for the first byte, then takes at once whatever has arrived, up to
// capacity, into the front of buffer. Gives the count taken: 0 on a time-out, a hang-up or a
// cancel.
std::uint32_t ReadSome(Handle handle, Handle canceller, std::chrono::milliseconds timeout,
                       std::uint8_t* buffer, std::uint32_t capacity);

// Raises or drops DTR and RTS, each only when given.
ModemLinesResult SetModemLines(Handle handle, std::optional<bool> dtr, std::optional<bool> rts);

// Whether the line has hung up or failed (the device unplugged, the far end closed), so that
// reads can only come back empty. Does not wait.
bool LineHungUp(Handle handle);

// The device number of an open port, or of the device an address leads to; false where there is
// none.
bool DeviceNumber(Handle handle, std::uint64_t& number);
bool DeviceNumberOf(const PortAddress& address, std::uint64_t& number);

void Close(Handle handle);

// Async-signal-safe: releases every open port for a program ending from a signal handler,
// including what the process's end alone would leave behind (a terminal's exclusive flag).
void ReleaseForExit();

} // namespace SerialBackend
