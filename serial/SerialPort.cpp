#include "serial/SerialPort.h"

#include "serial/SerialPortBackend.h"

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

    int nError = 0;
    const SerialBackend::Handle hPort = SerialBackend::OpenPort(address, nError);
    if (hPort == SerialBackend::kInvalidHandle) {
        m_nLastOpenError = nError;
        return OpenResult::NotOpened;
    }

    // Built anew at every Open, so that nothing carries over from an earlier run.
    const LineSettings settings{m_nBaudRate, 8, 0, 0};
    nError = SerialBackend::Configure(hPort, settings, m_readTimeout);
    if (nError != 0) {
        // Closed at once, so the port can be opened anew, by us or by another program.
        SerialBackend::Close(hPort);
        m_nLastOpenError = nError;
        return OpenResult::SettingFailed;
    }

    m_hPort = hPort;
    m_nLastOpenError = 0;
    return OpenResult::Opened;
}

void CSerialPort::Write(const std::uint8_t* bytes, std::uint32_t count) {
    if (!IsOpen() || count == 0)
        return;
    SerialBackend::Write(m_hPort, m_hCanceller, bytes, count);
}

void CSerialPort::Read(std::uint8_t* buffer, std::uint32_t count) {
    if (!IsOpen() || count == 0)
        return;
    SerialBackend::Read(m_hPort, m_hCanceller, m_readTimeout, buffer, count);
}

void CSerialPort::Close() {
    if (m_hPort == SerialBackend::kInvalidHandle)
        return;
    SerialBackend::Close(m_hPort);
    m_hPort = SerialBackend::kInvalidHandle;
}

void CSerialPort::Cancel() {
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
