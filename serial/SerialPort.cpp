/*
 * Keeps one port's state and decides the results of its calls, while SerialBackend does the system
 * work. The handle m_hPort marks the port as open, and the methods that need a line test it before
 * they reach the backend. Reads draw on the put-back bytes before the line, and bytes from the
 * line stamp m_lastByteTime. The canceller is separate from the handle, so a cancel outlasts Close
 * and Open until ResetCancel. The rate in m_nBaudRate feeds both Open and the write limit.
 */
#include "serial/SerialPort.h"

#include "serial/SerialPortBackend.h"

#include <algorithm>

CSerialPort::CSerialPort()
    : m_hPort(SerialBackend::kInvalidHandle), m_hCanceller(SerialBackend::CreateCanceller()) {}

CSerialPort::~CSerialPort() {
    Close();
    if (m_hCanceller != SerialBackend::kInvalidHandle)
        SerialBackend::DestroyCanceller(m_hCanceller);
}

OpenResult CSerialPort::Open(const PortAddress& address) {
    // One port at a time: a handle left open by a caller would otherwise leak.
    Close();

    PortError error;
    const SerialBackend::Handle hPort = SerialBackend::OpenPort(address, error);
    if (hPort == SerialBackend::kInvalidHandle) {
        m_lastOpenError = error;
        return OpenResult::NotOpened;
    }

    // Built anew at every Open, so that nothing carries over from an earlier run.
    const LineSettings settings{m_nBaudRate, 8, 0, 0};
    error = SerialBackend::Configure(hPort, settings, m_readTimeout);
    if (error.kind != PortErrorKind::None) {
        // Closed at once, so the port can be opened anew, by us or by another program.
        SerialBackend::Close(hPort);
        m_lastOpenError = error;
        return OpenResult::SettingFailed;
    }

    // Stored only once Configure has succeeded, so an open port is always a configured one; on the
    // failure paths above, m_hPort stays invalid from the Close at the start.
    m_hPort = hPort;
    m_lastOpenError = PortError{};
    m_lastByteTime.reset();
    return OpenResult::Opened;
}

bool CSerialPort::ChangeBaudRate(std::uint32_t baudRate) {
    if (!IsOpen() || SerialBackend::SetLineSpeed(m_hPort, baudRate).kind != PortErrorKind::None)
        return false;
    // Changed only after the port took the rate, so a refusal leaves WriteLimit and later Opens on
    // the old one.
    m_nBaudRate = baudRate;
    return true;
}

WriteResult CSerialPort::Write(const std::uint8_t* bytes, std::uint32_t count) {
    if (!IsOpen())
        return WriteResult::Failed;
    if (count == 0)
        return WriteResult::Written;
    const WriteResult result =
        SerialBackend::Write(m_hPort, m_hCanceller, bytes, count, WriteLimit(count));
    if (result == WriteResult::StoppedReading)
        SerialBackend::DiscardOutput(m_hPort);
    return result;
}

std::chrono::milliseconds CSerialPort::WriteLimit(std::uint32_t count) const {
    // At least 1, since SetBaudRate accepts 0 and the division below would fail.
    const std::uint64_t bitsPerSecond = std::max<std::uint32_t>(m_nBaudRate, 1);
    // Rounded up, in 64 bits because count * 10000 passes 32 bits from 429497 bytes. For 1024
    // bytes at 115200: 10355199 / 115200 gives 89 ms, so the limit is 2 * 89 + 1000 = 1178 ms.
    const std::uint64_t lineMs =
        (std::uint64_t{count} * 10 * 1000 + bitsPerSecond - 1) / bitsPerSecond;
    return std::chrono::milliseconds(2 * lineMs) + kWriteMargin;
}

void CSerialPort::DiscardInput() {
    m_putBack.clear();
    if (IsOpen())
        SerialBackend::DiscardInput(m_hPort);
}

void CSerialPort::Read(std::uint8_t* buffer, std::uint32_t count) {
    if (!IsOpen() || count == 0)
        return;
    const std::uint32_t nTaken = TakePutBack(buffer, count);
    // The line is asked only for what the put-back bytes left open: with 3 put back and count 8,
    // it is asked for 5.
    if (nTaken < count && SerialBackend::Read(m_hPort, m_hCanceller, m_readTimeout, buffer + nTaken,
                                              count - nTaken) > 0)
        m_lastByteTime = std::chrono::steady_clock::now();
}

std::uint32_t CSerialPort::ReadAvailable(std::uint8_t* buffer, std::uint32_t capacity,
                                         std::chrono::milliseconds timeout) {
    if (!IsOpen() || capacity == 0)
        return 0;
    // Put-back bytes are returned alone, without waiting or topping up from the line, so a result
    // below capacity does not mean the line is empty.
    if (const std::uint32_t nTaken = TakePutBack(buffer, capacity); nTaken > 0)
        return nTaken;
    const std::uint32_t nRead =
        SerialBackend::ReadSome(m_hPort, m_hCanceller, timeout, buffer, capacity);
    if (nRead > 0)
        m_lastByteTime = std::chrono::steady_clock::now();
    return nRead;
}

void CSerialPort::PutBack(const std::uint8_t* bytes, std::size_t count) {
    // Appended, so bytes still waiting from an earlier PutBack are delivered before these.
    m_putBack.append(reinterpret_cast<const char*>(bytes), count);
}

std::uint32_t CSerialPort::TakePutBack(std::uint8_t* buffer, std::uint32_t count) {
    const std::uint32_t nTaken =
        static_cast<std::uint32_t>(std::min<std::size_t>(count, m_putBack.size()));
    std::copy_n(m_putBack.begin(), nTaken, buffer);
    m_putBack.erase(0, nTaken);
    return nTaken;
}

ModemLinesResult CSerialPort::SetModemLines(std::optional<bool> dtr, std::optional<bool> rts) {
    if (!IsOpen())
        return ModemLinesResult::Failed;
    return SerialBackend::SetModemLines(m_hPort, dtr, rts);
}

void CSerialPort::Close() {
    // Cleared before the handle test, so bytes put back while the port was closed do not reach the
    // next Open either.
    m_putBack.clear();
    if (m_hPort == SerialBackend::kInvalidHandle)
        return;
    SerialBackend::Close(m_hPort);
    m_hPort = SerialBackend::kInvalidHandle;
}

void CSerialPort::Cancel() {
    // Touches only m_hCanceller, which stays unchanged from construction on, so another thread can
    // call this while Open or Close changes m_hPort. The object must outlive the call.
    if (m_hCanceller != SerialBackend::kInvalidHandle)
        SerialBackend::SignalCanceller(m_hCanceller);
}

void CSerialPort::ResetCancel() {
    if (m_hCanceller != SerialBackend::kInvalidHandle)
        SerialBackend::ResetCanceller(m_hCanceller);
}

bool CSerialPort::Cancelled() const {
    return m_hCanceller != SerialBackend::kInvalidHandle &&
           SerialBackend::CancellerSignalled(m_hCanceller);
}

void CSerialPort::ReleaseForExit() {
    SerialBackend::ReleaseForExit();
}

bool CSerialPort::HungUp() const {
    // The order matters: LineHungUp is reached only with a valid handle.
    return !IsOpen() || Cancelled() || SerialBackend::LineHungUp(m_hPort);
}

bool CSerialPort::IsOpen() const {
    return m_hPort != SerialBackend::kInvalidHandle;
}

std::optional<std::uint64_t> CSerialPort::DeviceNumber() const {
    std::uint64_t number = 0;
    if (IsOpen() && SerialBackend::DeviceNumber(m_hPort, number))
        return number;
    return std::nullopt;
}

std::optional<std::uint64_t> PortDeviceNumber(const PortAddress& address) {
    std::uint64_t number = 0;
    if (SerialBackend::DeviceNumberOf(address, number))
        return number;
    return std::nullopt;
}
