#include "serial/SerialPort.h"

#include "serial/SerialPortBackend.h"

#include <cstddef>

namespace {

// Recommended sizes of the driver's input and output queues.
constexpr std::uint32_t kQueueBytes = 1024;

// "\\.\COM": the device namespace, so that COM10 and above open like COM1 to COM9.
constexpr char16_t kPortNamePrefix[] = u"\\\\.\\COM";
constexpr std::size_t kPortNamePrefixLength = sizeof(kPortNamePrefix) / sizeof(char16_t) - 1;

// Forms "\\.\COM<n>" with n in signed decimal, as "%i" would. Gives false, with an empty name,
// when the number does not fit the 13 units with its NUL (above 99999 or below -9999).
template <std::size_t N> bool FormatPortName(std::int32_t portNumber, char16_t (&name)[N]) {
    char16_t digits[12];
    std::size_t nDigits = 0;
    // Widened so that the lowest 32-bit number has a positive counterpart.
    std::int64_t value = portNumber < 0 ? -static_cast<std::int64_t>(portNumber) : portNumber;
    do {
        digits[nDigits++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (portNumber < 0)
        digits[nDigits++] = u'-';

    if (kPortNamePrefixLength + nDigits + 1 > N) {
        name[0] = u'\0';
        return false;
    }
    std::size_t nLength = 0;
    for (std::size_t i = 0; i < kPortNamePrefixLength; ++i)
        name[nLength++] = kPortNamePrefix[i];
    while (nDigits != 0)
        name[nLength++] = digits[--nDigits];
    name[nLength] = u'\0';
    return true;
}

} // namespace

CSerialPort::CSerialPort()
    : m_szPortName{}, m_hPort(SerialBackend::kInvalidHandle),
      m_hCanceller(SerialBackend::CreateCanceller()) {}

CSerialPort::~CSerialPort() {
    Close();
    if (m_hCanceller != SerialBackend::kInvalidHandle)
        SerialBackend::DestroyCanceller(m_hCanceller);
}

// Made anew at every Open so that nothing carries over from an earlier run.
void CSerialPort::BuildRecords() {
    m_lineSettings = LineSettings{};
    m_lineSettings.baudRate = m_nBaudRate;
    m_lineSettings.byteSize = 8;
    m_lineSettings.parity = 0;
    m_lineSettings.stopBits = 0;

    m_timeouts = Timeouts{};
    m_timeouts.readIntervalTimeout = 0;
    m_timeouts.readTotalTimeoutMultiplier = 0;
    m_timeouts.readTotalTimeoutConstant = static_cast<std::uint32_t>(m_readTimeout.count());
    m_timeouts.writeTotalTimeoutMultiplier = 0;
    m_timeouts.writeTotalTimeoutConstant = 0;
}

int CSerialPort::Open(std::int32_t portNumber) {
    // One port at a time: a handle left open by a caller would otherwise leak.
    Close();

    BuildRecords();

    if (!FormatPortName(portNumber, m_szPortName)) {
        // A cut-off name would name another port.
        m_nLastOpenError = SerialBackend::NoSuchPortError();
        return kNotOpened;
    }

    int nError = 0;
    const SerialBackend::Handle hPort = SerialBackend::OpenPort(portNumber, m_szPortName, nError);
    return Configure(hPort, nError);
}

int CSerialPort::OpenDevice(const char* devicePath) {
    Close();

    BuildRecords();

    // No COM number is involved, so there is no COM name either.
    m_szPortName[0] = u'\0';

    if (devicePath == nullptr || devicePath[0] == '\0') {
        m_nLastOpenError = SerialBackend::NoSuchPortError();
        return kNotOpened;
    }
    int nError = 0;
    const SerialBackend::Handle hPort = SerialBackend::OpenPath(devicePath, nError);
    return Configure(hPort, nError);
}

int CSerialPort::Configure(std::intptr_t hPort, int nOpenError) {
    if (hPort == SerialBackend::kInvalidHandle) {
        m_nLastOpenError = nOpenError;
        return kNotOpened;
    }

    // Queue sizes, then time-outs, then line settings; the first that fails ends the Open.
    int nError = SerialBackend::SetQueueSizes(hPort, kQueueBytes, kQueueBytes);
    if (nError == 0)
        nError = SerialBackend::SetTimeouts(hPort, m_timeouts);
    if (nError == 0)
        nError = SerialBackend::SetLineSettings(hPort, m_lineSettings);
    if (nError != 0) {
        // Closed at once, so the port can be opened anew, by us or by another program.
        SerialBackend::Close(hPort);
        m_nLastOpenError = nError;
        return kSettingFailed;
    }

    m_hPort = hPort;
    m_nLastOpenError = 0;
    return kOpened;
}

void CSerialPort::Write(const std::uint8_t* bytes, std::uint32_t count) {
    if (!IsOpen() || count == 0)
        return;
    SerialBackend::Write(m_hPort, m_hCanceller, bytes, count);
}

void CSerialPort::Read(std::uint8_t* buffer, std::uint32_t count) {
    if (!IsOpen() || count == 0)
        return;
    SerialBackend::Read(m_hPort, m_hCanceller, m_timeouts, buffer, count);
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
