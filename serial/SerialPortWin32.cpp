// The Win32 (kernel32 communications) half of CSerialPort. Synchronous handles throughout: the
// driver keeps the read time-out itself, so Read is one ReadFile and Write one WriteFile. A
// cancel from another thread ends them with CancelSynchronousIo on the thread that waits.

#include "serial/SerialPortBackend.h"

#include "serial/ComDeviceNameWin32.h"

#include <algorithm>
#include <atomic>
#include <string>

#include <windows.h>

namespace SerialBackend {

namespace {

// The line-settings record must have the layout the driver expects, 28 bytes on every
// Windows since NT.
static_assert(sizeof(DCB) == 28, "DCB must be the 28-byte Win32 record");

// GetLastError after a failed call, never 0, so that a failure is never taken for success.
int LastError() {
    const DWORD dwError = ::GetLastError();
    return dwError != 0 ? static_cast<int>(dwError) : static_cast<int>(ERROR_GEN_FAILURE);
}

// Recommended sizes of the driver's input and output queues.
constexpr DWORD kQueueBytes = 1024;

// An open port: the file handle and the time-outs the driver was last given, so that a Read or
// Write with another limit sets the driver's records anew first.
struct OpenPortRecord {
    HANDLE hFile;
    DWORD dwReadTimeoutMs;
    DWORD dwWriteTimeoutMs;
};

OpenPortRecord* ToRecord(Handle handle) {
    return reinterpret_cast<OpenPortRecord*>(handle);
}

HANDLE ToHandle(Handle handle) {
    return ToRecord(handle)->hFile;
}

DWORD ToMilliseconds(std::chrono::milliseconds duration) {
    return static_cast<DWORD>(duration.count());
}

// A read ends at the count or readTimeoutMs after it began, a write when every byte is taken or
// writeTimeoutMs after it began (0: no limit); there is no limit on the gap between bytes.
int ApplyTimeouts(OpenPortRecord& port, DWORD readTimeoutMs, DWORD writeTimeoutMs) {
    COMMTIMEOUTS records{};
    records.ReadIntervalTimeout = 0;
    records.ReadTotalTimeoutMultiplier = 0;
    records.ReadTotalTimeoutConstant = readTimeoutMs;
    records.WriteTotalTimeoutMultiplier = 0;
    records.WriteTotalTimeoutConstant = writeTimeoutMs;
    if (!::SetCommTimeouts(port.hFile, &records))
        return LastError();
    port.dwReadTimeoutMs = readTimeoutMs;
    port.dwWriteTimeoutMs = writeTimeoutMs;
    return 0;
}

// No sharing, so a port held by another program (or by another CSerialPort of ours) fails here.
// Flags 0: no overlapped I/O, which is what makes ReadFile and WriteFile wait.
Handle OpenByName(const wchar_t* name, PortError& error) {
    const HANDLE hPort =
        ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hPort == INVALID_HANDLE_VALUE) {
        error = PortErrorOf(LastError());
        return kInvalidHandle;
    }
    return reinterpret_cast<Handle>(new OpenPortRecord{hPort, 0, 0});
}

// Paths on the command line arrive as UTF-8.
Handle OpenByUtf8Path(const std::string& devicePath, PortError& error) {
    if (devicePath.empty()) {
        error = PortErrorOf(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    const int nUnits =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, devicePath.c_str(), -1, nullptr, 0);
    if (nUnits <= 0) {
        error = PortErrorOf(LastError());
        return kInvalidHandle;
    }
    std::wstring widePath(static_cast<std::size_t>(nUnits), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, devicePath.c_str(), -1, widePath.data(),
                          nUnits);
    return OpenByName(widePath.c_str(), error);
}

// What a canceller is on Windows: a manual-reset event that says "cancelled", and the thread
// that waits in ReadFile or WriteFile on the port right now (0 for none).
struct Canceller {
    HANDLE hCancelled;
    std::atomic<DWORD> dwWaitingThread{0};
};

Canceller* ToCanceller(Handle canceller) {
    return reinterpret_cast<Canceller*>(canceller);
}

bool IsCancelled(Handle canceller) {
    return canceller != kInvalidHandle &&
           ::WaitForSingleObject(ToCanceller(canceller)->hCancelled, 0) == WAIT_OBJECT_0;
}

// Marks the calling thread as the one waiting on the port for as long as it lives.
class CWaitingThread {
public:
    explicit CWaitingThread(Handle canceller)
        : m_pCanceller(canceller != kInvalidHandle ? ToCanceller(canceller) : nullptr) {
        if (m_pCanceller != nullptr)
            m_pCanceller->dwWaitingThread.store(::GetCurrentThreadId());
    }
    ~CWaitingThread() {
        if (m_pCanceller != nullptr)
            m_pCanceller->dwWaitingThread.store(0);
    }
    CWaitingThread(const CWaitingThread&) = delete;
    CWaitingThread& operator=(const CWaitingThread&) = delete;

private:
    Canceller* m_pCanceller;
};

} // namespace

Handle CreateCanceller() {
    const HANDLE hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (hEvent == nullptr)
        return kInvalidHandle;
    Canceller* pCanceller = new Canceller{hEvent};
    return reinterpret_cast<Handle>(pCanceller);
}

void DestroyCanceller(Handle canceller) {
    Canceller* pCanceller = ToCanceller(canceller);
    ::CloseHandle(pCanceller->hCancelled);
    delete pCanceller;
}

void SignalCanceller(Handle canceller) {
    Canceller* pCanceller = ToCanceller(canceller);
    // The waiting side marks its thread first and looks at the event after: either it sees the
    // event and never starts its call, or the thread is seen here.
    ::SetEvent(pCanceller->hCancelled);
    const DWORD dwThread = pCanceller->dwWaitingThread.load();
    if (dwThread == 0)
        return;
    const HANDLE hThread = ::OpenThread(THREAD_TERMINATE, FALSE, dwThread);
    if (hThread == nullptr)
        return;
    // A thread that looked at the event just before it was set has not begun its ReadFile yet,
    // and a cancel now finds nothing to cancel: the read would wait out its time-out. So cancel
    // until there was a call to cancel, or the thread has left the port.
    while (!::CancelSynchronousIo(hThread) && ::GetLastError() == ERROR_NOT_FOUND &&
           pCanceller->dwWaitingThread.load() == dwThread)
        ::Sleep(1);
    ::CloseHandle(hThread);
}

void ResetCanceller(Handle canceller) {
    ::ResetEvent(ToCanceller(canceller)->hCancelled);
}

bool CancellerSignalled(Handle canceller) {
    return IsCancelled(canceller);
}

Handle OpenPort(const PortAddress& address, PortError& error) {
    if (!address.IsCom())
        return OpenByUtf8Path(address.DevicePath(), error);
    char16_t name[kComDeviceNameUnits];
    if (!FormatComDeviceName(address.ComNumber(), name)) {
        error = PortErrorOf(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    // wchar_t and char16_t are both UTF-16 code units here.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return OpenByName(reinterpret_cast<const wchar_t*>(name), error);
}

PortError Configure(Handle handle, const CSerialPort::LineSettings& settings,
                    std::chrono::milliseconds readTimeout) {
    // Queue sizes, then time-outs, then line settings; the first that fails ends the Open.
    OpenPortRecord& port = *ToRecord(handle);
    if (!::SetupComm(port.hFile, kQueueBytes, kQueueBytes))
        return PortErrorOf(LastError());
    if (const int nError = ApplyTimeouts(port, ToMilliseconds(readTimeout), 0); nError != 0)
        return PortErrorOf(nError);

    // Built from zero, not read from the port first, so none of the port's earlier settings
    // survive: every flag the record does not set stays 0, which means binary transfer, no
    // parity check, no CTS, DSR or XON/XOFF flow control, DTR and RTS held off
    // (DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE), no error or NUL replacement, no abort on
    // error, and no special characters.
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = settings.byteSize;
    dcb.Parity = settings.parity;
    dcb.StopBits = settings.stopBits;
    if (!::SetCommState(port.hFile, &dcb))
        return PortErrorOf(LastError());
    return {};
}

PortError SetLineSpeed(Handle handle, std::uint32_t baudRate) {
    OpenPortRecord& port = *ToRecord(handle);
    // What was written before goes out at the old speed, as the device reads it.
    (void)::FlushFileBuffers(port.hFile);
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof(DCB);
    if (!::GetCommState(port.hFile, &dcb))
        return PortErrorOf(LastError());
    dcb.BaudRate = baudRate;
    if (!::SetCommState(port.hFile, &dcb))
        return PortErrorOf(LastError());
    return {};
}

WriteResult Write(Handle handle, Handle canceller, const std::uint8_t* bytes, std::uint32_t count,
                  std::chrono::milliseconds limit) {
    // The driver ends the call when it has taken every byte or at the write time-out; a device
    // that stopped reading (a hung USB device) would otherwise hold the call for ever.
    OpenPortRecord& port = *ToRecord(handle);
    const DWORD dwLimitMs = std::max<DWORD>(1, ToMilliseconds(limit));
    if (dwLimitMs != port.dwWriteTimeoutMs &&
        ApplyTimeouts(port, port.dwReadTimeoutMs, dwLimitMs) != 0)
        return WriteResult::Failed;
    const CWaitingThread waiting(canceller);
    if (IsCancelled(canceller))
        return WriteResult::Failed;
    DWORD dwWritten = 0;
    if (!::WriteFile(ToHandle(handle), bytes, count, &dwWritten, nullptr)) {
        // Drivers differ: most end a timed-out write with success and fewer bytes, some fail it.
        const DWORD dwError = ::GetLastError();
        return dwError == ERROR_TIMEOUT || dwError == ERROR_SEM_TIMEOUT
                   ? WriteResult::StoppedReading
                   : WriteResult::Failed;
    }
    if (dwWritten == count)
        return WriteResult::Written;
    return IsCancelled(canceller) ? WriteResult::Failed : WriteResult::StoppedReading;
}

void DiscardInput(Handle handle) {
    (void)::PurgeComm(ToHandle(handle), PURGE_RXCLEAR);
}

void DiscardOutput(Handle handle) {
    (void)::PurgeComm(ToHandle(handle), PURGE_TXABORT | PURGE_TXCLEAR);
}

std::uint32_t Read(Handle handle, Handle canceller, std::chrono::milliseconds timeout,
                   std::uint8_t* buffer, std::uint32_t count) {
    // The driver ends the call at the count or at the total time-out it was given; it writes
    // only the bytes that arrived, so the rest of the buffer stays as it was.
    OpenPortRecord& port = *ToRecord(handle);
    if (ToMilliseconds(timeout) != port.dwReadTimeoutMs &&
        ApplyTimeouts(port, ToMilliseconds(timeout), port.dwWriteTimeoutMs) != 0)
        return 0; // a read with the old limit would wait for the wrong time
    const CWaitingThread waiting(canceller);
    if (IsCancelled(canceller))
        return 0;
    DWORD dwRead = 0;
    (void)::ReadFile(ToHandle(handle), buffer, count, &dwRead, nullptr);
    return dwRead; // what arrived, also when a cancel ended the call
}

std::uint32_t ReadSome(Handle handle, Handle canceller, std::chrono::milliseconds timeout,
                       std::uint8_t* buffer, std::uint32_t capacity) {
    // The driver's time-outs cannot say "return at the first byte" in the scheme the port keeps,
    // so wait for one byte, then take what the driver has queued behind it, which is there.
    OpenPortRecord& port = *ToRecord(handle);
    if (ToMilliseconds(timeout) != port.dwReadTimeoutMs &&
        ApplyTimeouts(port, ToMilliseconds(timeout), port.dwWriteTimeoutMs) != 0)
        return 0;
    const CWaitingThread waiting(canceller);
    if (IsCancelled(canceller))
        return 0;
    DWORD dwRead = 0;
    if (!::ReadFile(ToHandle(handle), buffer, 1, &dwRead, nullptr) || dwRead == 0)
        return 0;
    DWORD dwErrors = 0;
    COMSTAT status{};
    if (capacity > 1 && ::ClearCommError(ToHandle(handle), &dwErrors, &status) &&
        status.cbInQue > 0) {
        DWORD dwMore = 0;
        const DWORD dwWanted = std::min<DWORD>(status.cbInQue, capacity - 1);
        (void)::ReadFile(ToHandle(handle), buffer + 1, dwWanted, &dwMore, nullptr);
        dwRead += dwMore;
    }
    return dwRead;
}

ModemLinesResult SetModemLines(Handle handle, std::optional<bool> dtr, std::optional<bool> rts) {
    const HANDLE hPort = ToHandle(handle);
    const bool bOk = (!dtr || ::EscapeCommFunction(hPort, *dtr ? SETDTR : CLRDTR)) &&
                     (!rts || ::EscapeCommFunction(hPort, *rts ? SETRTS : CLRRTS));
    if (bOk)
        return ModemLinesResult::Set;
    // Virtual ports without modem lines refuse the function itself.
    const DWORD dwError = ::GetLastError();
    return dwError == ERROR_INVALID_FUNCTION || dwError == ERROR_NOT_SUPPORTED
               ? ModemLinesResult::NotSupported
               : ModemLinesResult::Failed;
}

bool LineHungUp(Handle handle) {
    // The handle of an unplugged adapter refuses every call, this one included, while a working
    // line answers it at once. It also clears the driver's error flags, which change nothing
    // here: errors never abort reads and writes on this port.
    DWORD dwErrors = 0;
    COMSTAT status{};
    return !::ClearCommError(ToHandle(handle), &dwErrors, &status);
}

bool DeviceNumber(Handle /*handle*/, std::uint64_t& /*number*/) {
    // COM ports have no device number; two names for one port are told apart by name.
    return false;
}

bool DeviceNumberOf(const PortAddress& /*address*/, std::uint64_t& /*number*/) {
    return false;
}

void Close(Handle handle) {
    OpenPortRecord* pPort = ToRecord(handle);
    ::CloseHandle(pPort->hFile);
    delete pPort;
}

void ReleaseForExit() {
    // Windows closes the handle when the process ends and nothing of the port outlives it.
}

} // namespace SerialBackend
