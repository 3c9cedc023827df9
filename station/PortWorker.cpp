#include "station/PortWorker.h"

#include "common/TextConversion.h"
#include "station/PortIdentity.h"
#include "transfer/Blocks.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitSuccess = 0;
constexpr int kExitCannotOpenPort = 4;
constexpr int kExitConnectFailed = 5;
constexpr int kExitTransferError = 6;
constexpr int kExitInterrupted = 130;

constexpr std::u16string_view kErrorOccurs = u"Error occurs!\r\n";
constexpr char kImageChanged[] =
    "The image changed on disk: the bytes read for this unit differ from those judged at the "
    "start.";

UnitStage ToUnitStage(CUpgradeTransfer::Stage stage) {
    switch (stage) {
    case CUpgradeTransfer::Stage::Connect:
        return UnitStage::Connect;
    case CUpgradeTransfer::Stage::Header:
        return UnitStage::Header;
    case CUpgradeTransfer::Stage::Data:
        return UnitStage::Data;
    case CUpgradeTransfer::Stage::Eot:
        return UnitStage::Eot;
    case CUpgradeTransfer::Stage::End:
        return UnitStage::End;
    }
    return UnitStage::Connect;
}

// The last non-empty piece of a status text, without line ends and the leading space that
// joins it to the text before: " Connected.\r\nInitializing...." gives "Initializing....".
std::string LastPiece(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n'))
            --end;
        std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        std::string piece = text.substr(begin, end - begin);
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == ' '))
            piece.pop_back();
        const std::size_t first = piece.find_first_not_of(' ');
        if (first != std::string::npos)
            return piece.substr(first);
        end = begin;
    }
    return {};
}

} // namespace

CPortWorker::CPortWorker(CUpgradeStation& station, std::size_t portIndex)
    : m_station(station), m_nPortIndex(portIndex), m_port(station.m_config.ports[portIndex]),
      m_devicePath(StationDevicePath(m_port)), m_transfer(m_image, *this) {
    const StationConfig& config = station.m_config;
    m_transfer.SetBaudRate(config.baudRate);
    m_transfer.SetPayloadCheck(this);
    if (config.tolerant)
        m_transfer.SetTolerantReplies(&m_tolerant);
    m_tolerant.SetRetryListener(this);
    m_watchPort.SetBaudRate(config.baudRate);
    m_watchPort.SetReadTimeout(kWatchSlice);
}

CPortWorker::~CPortWorker() {
    Join();
}

void CPortWorker::Start() {
    m_thread = std::thread([this] { Main(); });
}

void CPortWorker::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void CPortWorker::Cancel() {
    m_transfer.Cancel();
    m_watchPort.Cancel();
}

void CPortWorker::Main() {
    Tell(PortState::Opening);
    if (m_station.m_config.watch)
        WatchLoop();
    else
        RunUnit();
    m_watchPort.Close();
    Tell(PortState::Done);
    m_station.WorkerEnded();
}

void CPortWorker::Tell(PortState state, std::string_view detail) {
    m_station.m_pObserver->OnPortState(m_nPortIndex, state, detail);
}

// ---- The automatic mode ----

void CPortWorker::WatchLoop() {
    while (!m_station.Ending()) {
        if (!OpenWatchPort()) {
            if (m_station.SleepUnlessEnding(CUpgradeStation::kReopenInterval))
                return;
            continue;
        }
        const Watch watch = AwaitRequest();
        // The transfer opens the port itself; the 'C' read here is lost, and the device asks
        // again.
        m_watchPort.Close();
        if (watch == Watch::Ending)
            return;
        if (watch == Watch::Gone)
            continue;
        if (!RunUnit() || m_station.Ending())
            return;
        AwaitLeave();
    }
}

bool CPortWorker::OpenWatchPort() {
    const int result = m_port.portNumber > 0 ? m_watchPort.Open(m_port.portNumber)
                                             : m_watchPort.OpenDevice(m_port.devicePath.c_str());
    if (result == CSerialPort::kOpened) {
        m_lastUnavailable.clear();
        Tell(PortState::Waiting);
        return true;
    }
    // Told once per reason, not at every retry.
    const std::string reason = StationErrorText(m_watchPort.LastOpenError());
    if (reason != m_lastUnavailable) {
        m_lastUnavailable = reason;
        Tell(PortState::Unavailable, reason);
    }
    return false;
}

CPortWorker::Watch CPortWorker::AwaitRequest() {
    for (;;) {
        std::uint8_t byte = 0;
        m_watchPort.Read(&byte, 1);
        if (m_station.Ending())
            return Watch::Ending;
        if (byte == ymodem::CRC_REQUEST)
            return Watch::Request;
        if (m_watchPort.HungUp())
            return Watch::Gone;
    }
}

// A device that keeps talking after its unit (asking again after a failure) is the same device:
// it is not served again until it goes silent, hangs up or disappears.
void CPortWorker::AwaitLeave() {
    Tell(PortState::Leaving);
    const int result = m_port.portNumber > 0 ? m_watchPort.Open(m_port.portNumber)
                                             : m_watchPort.OpenDevice(m_port.devicePath.c_str());
    if (result != CSerialPort::kOpened)
        return; // gone with its node
    auto lastHeard = Clock::now();
    while (!m_station.Ending()) {
        std::uint8_t byte = 0;
        m_watchPort.Read(&byte, 1);
        const auto now = Clock::now();
        if (byte != 0)
            lastHeard = now;
        if (m_watchPort.HungUp() || now - lastHeard >= CUpgradeStation::kLeaveSilence)
            break;
    }
    m_watchPort.Close();
}

// ---- One unit ----

bool CPortWorker::RunUnit() {
    std::uint64_t unit = 0;
    if (!m_station.ClaimUnit(unit))
        return false;
    const auto start = Clock::now();
    m_pendingLine.clear();
    m_lastStatus.clear();
    m_bPayloadChanged = false;
    Tell(PortState::Upgrading);
    m_station.m_pObserver->OnProgress(m_nPortIndex, 0, m_station.m_image.payloadBytes);

    const std::string problem = ImageProblem();
    if (!problem.empty()) {
        // Nothing goes on the line: the header block would carry another size.
        StatusText(kErrorOccurs, false);
        EmitLine(problem);
        m_lastStatus = problem;
    } else if (m_port.portNumber > 0) {
        m_transfer.Run(m_port.portNumber);
    } else {
        m_transfer.RunOnDevice(m_port.devicePath);
    }
    m_image.Close();
    if (m_bPayloadChanged && !m_station.StopRequested()) {
        EmitLine(kImageChanged);
        m_lastStatus = kImageChanged;
    }

    UnitRecord record = FinishUnit(unit, start);
    if (!problem.empty()) {
        record.result = UnitResult::Failed;
        record.exitCode = kExitTransferError;
        record.stage = UnitStage::Connect;
    }
    m_station.UnitFinished(m_nPortIndex, record);
    switch (record.result) {
    case UnitResult::Passed:
        Tell(PortState::Passed);
        break;
    case UnitResult::Failed:
        Tell(PortState::Failed, record.status);
        break;
    case UnitResult::Interrupted:
        Tell(PortState::Interrupted);
        break;
    }
    return true;
}

// Each unit opens the image anew and streams it; a file replaced or resized since the start is
// refused before anything is sent.
std::string CPortWorker::ImageProblem() {
    const std::string& path = m_station.m_config.imagePath;
    if (!m_image.Open(Utf8ToUtf16(path)))
        return "The image can no longer be opened: " + path;
    m_image.ReadHeader();
    if (!m_image.CheckHeader() ||
        static_cast<std::uint64_t>(m_image.PayloadSize()) != m_station.m_image.payloadBytes) {
        m_image.Close();
        return kImageChanged;
    }
    return {};
}

UnitRecord CPortWorker::FinishUnit(std::uint64_t unit, Clock::time_point start) {
    if (!m_pendingLine.empty() && !m_station.StopRequested())
        EmitLine(m_pendingLine);
    m_pendingLine.clear();

    const StationConfig& config = m_station.m_config;
    UnitRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = m_port.label;
    record.device = m_devicePath;
    record.unit = unit;
    record.stage = ToUnitStage(m_transfer.CurrentStage());
    record.bytesAcked =
        std::min<std::uint64_t>(m_transfer.BytesAcked(), m_station.m_image.payloadBytes);
    record.payloadBytes = m_station.m_image.payloadBytes;
    record.payloadSha256 = m_station.m_image.payloadSha256;
    record.image = config.imagePath;
    record.version = m_station.m_image.version;
    record.tolerant = config.tolerant;
    record.retries = m_transfer.BlocksResent();
    record.baud = config.baudRate;
    record.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const CUpgradeTransfer::Outcome outcome = m_transfer.LastOutcome();
    if (outcome == CUpgradeTransfer::Outcome::Succeeded && !m_bPayloadChanged) {
        record.result = UnitResult::Passed;
        record.exitCode = kExitSuccess;
        record.bytesAcked = record.payloadBytes;
        m_station.m_pObserver->OnProgress(m_nPortIndex, record.payloadBytes, record.payloadBytes);
    } else if (m_station.StopRequested()) {
        // Whatever the cancelled reads made of it, the unit did not run to its end.
        record.result = UnitResult::Interrupted;
        record.exitCode = kExitInterrupted;
    } else {
        record.result = UnitResult::Failed;
        record.exitCode = outcome == CUpgradeTransfer::Outcome::PortNotOpened ? kExitCannotOpenPort
                          : outcome == CUpgradeTransfer::Outcome::ConnectFailed
                              ? kExitConnectFailed
                              : kExitTransferError;
        if (outcome == CUpgradeTransfer::Outcome::PortNotOpened)
            Tell(PortState::Unavailable, StationErrorText(m_transfer.PortOpenError()));
    }
    record.status = m_lastStatus;
    return record;
}

// ---- What the transfer tells ----

void CPortWorker::SetStatusText(std::u16string_view text) {
    StatusText(text, true);
}

void CPortWorker::AppendStatusText(std::u16string_view text) {
    StatusText(text, false);
}

// Whole lines only: a text that does not end its line waits for the next. After a stop the
// texts that the cancelled reads cause are not the device's doing, and are not shown.
void CPortWorker::StatusText(std::u16string_view text, bool replace) {
    if (m_station.StopRequested())
        return;
    const std::string utf8 = Utf16ToUtf8(text);
    if (replace)
        m_pendingLine.clear();
    const std::string piece = LastPiece(utf8);
    if (!piece.empty())
        m_lastStatus = piece;
    m_pendingLine += utf8;
    for (std::size_t end; (end = m_pendingLine.find("\r\n")) != std::string::npos;) {
        EmitLine(m_pendingLine.substr(0, end));
        m_pendingLine.erase(0, end + 2);
    }
}

void CPortWorker::EmitLine(const std::string& line) {
    m_station.m_pObserver->OnStatusLine(m_nPortIndex, line);
}

void CPortWorker::InvalidateProgress() {
    m_station.m_pObserver->OnProgress(m_nPortIndex, m_transfer.BytesAcked(),
                                      m_station.m_image.payloadBytes);
}

void CPortWorker::OnBlockResent(const BlockResend& resend) {
    m_station.m_pObserver->OnBlockResent(m_nPortIndex, resend);
}

// ---- The payload check ----

void CPortWorker::Restart() {
    m_hash.Reset();
    m_nHashedBytes = 0;
}

bool CPortWorker::Accept(const std::uint8_t* bytes, std::uint32_t count, bool last) {
    m_nHashedBytes += count;
    if (m_nHashedBytes > m_station.m_image.payloadBytes) {
        m_bPayloadChanged = true; // the file grew
        return false;
    }
    m_hash.Update(bytes, count);
    if (!last)
        return true;
    if (m_nHashedBytes != m_station.m_image.payloadBytes ||
        m_hash.Finish() != m_station.m_payloadDigest) {
        m_bPayloadChanged = true;
        return false;
    }
    return true;
}
