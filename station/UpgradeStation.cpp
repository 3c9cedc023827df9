#include "station/UpgradeStation.h"

#include "common/Sha256.h"
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "serial/SerialPort.h"
#include "station/PortIdentity.h"
#include "station/PortWorker.h"

#include <map>

namespace {

constexpr int kExitCannotOpenPort = 4;
constexpr int kExitTransferError = 6;
constexpr int kExitRecordNotWritten = 9;
constexpr int kExitInterrupted = 130;

} // namespace

CUpgradeStation::CUpgradeStation(IStationObserver& observer) : m_pObserver(&observer) {}

CUpgradeStation::~CUpgradeStation() {
    RequestStop();
    Wait();
}

StationStart CUpgradeStation::Refuse(StationStart reason, std::string problem) {
    m_problem = std::move(problem);
    return reason;
}

StationStart CUpgradeStation::Start(const StationConfig& config) {
    m_config = config;
    if (m_config.ports.empty())
        return Refuse(StationStart::BadConfig, "no port given");
    if (m_config.baudRate == 0 || m_config.baudRate > CSerialPort::kMaxBaudRate)
        return Refuse(StationStart::BadConfig,
                      "the line speed must be 1 to " + std::to_string(CSerialPort::kMaxBaudRate));
    if (m_config.unitLimit != 0 && !m_config.watch)
        return Refuse(StationStart::BadConfig, "a unit count needs the automatic mode");

    // One device served twice would see two senders at once.
    std::map<std::string, std::string> labelByDevice;
    for (const StationPort& port : m_config.ports) {
        const auto [it, bNew] = labelByDevice.emplace(StationDeviceKey(port), port.label);
        if (bNew)
            continue;
        if (it->second == port.label)
            return Refuse(StationStart::BadConfig, "port " + port.label + " given twice");
        return Refuse(StationStart::BadConfig,
                      "ports " + it->second + " and " + port.label + " lead to the same device");
    }

    if (!m_config.reportPath.empty() || !m_config.reportFolder.empty()) {
        m_pReport = std::make_unique<CUnitReport>();
        std::string problem;
        const bool bOpened = m_config.reportFolder.empty()
                                 ? m_pReport->Open(m_config.reportPath, problem)
                                 : m_pReport->OpenDaily(m_config.reportFolder, problem);
        if (!bOpened)
            return Refuse(StationStart::ReportNotWritable, problem);
    }

    // Judged as Browse judges it, once; then the payload hashed once, streamed.
    CFirmwareImage image;
    if (!image.Open(Utf8ToUtf16(m_config.imagePath)))
        return Refuse(StationStart::FileNotFound, "File NOT found!");
    image.ReadHeader();
    if (!image.CheckHeader())
        return Refuse(StationStart::InvalidFile, "Invalid File!");
    m_image.payloadBytes = static_cast<std::uint64_t>(image.PayloadSize());
    if (image.Header().hasVersion != 0)
        m_image.version = image.VersionNumber();
    CSha256 hash;
    image.RewindToPayload();
    std::uint8_t chunk[4096];
    std::uint64_t nHashed = 0;
    for (;;) {
        const std::uint32_t n = image.ReadPayload(chunk, sizeof chunk);
        hash.Update(chunk, n);
        nHashed += n;
        if (n < sizeof chunk)
            break;
    }
    if (nHashed != m_image.payloadBytes)
        return Refuse(StationStart::InvalidFile, "Invalid File!");
    m_payloadDigest = hash.Finish();
    m_image.payloadSha256 = CSha256::ToHex(m_payloadDigest);

    m_lastRecords.assign(m_config.ports.size(), std::nullopt);
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_config.ports.size(); ++i)
            m_workers.push_back(std::make_unique<CPortWorker>(*this, i));
        m_nWorkersRunning = m_workers.size();
    }
    for (auto& worker : m_workers)
        worker->Start();
    return StationStart::Started;
}

void CUpgradeStation::RequestStop() {
    m_bStop.store(true);
    EndAllWaits();
}

void CUpgradeStation::EndAllWaits() {
    const std::lock_guard lock(m_mutex);
    for (auto& worker : m_workers)
        worker->Cancel();
    m_cvChange.notify_all();
}

void CUpgradeStation::Wait() {
    {
        std::unique_lock lock(m_mutex);
        m_cvChange.wait(lock, [this] { return m_nWorkersRunning == 0; });
    }
    for (auto& worker : m_workers)
        worker->Join();
}

bool CUpgradeStation::Finished() const {
    const std::lock_guard lock(m_mutex);
    return m_nWorkersRunning == 0;
}

bool CUpgradeStation::WaitFinishedFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return m_cvChange.wait_for(lock, duration, [this] { return m_nWorkersRunning == 0; });
}

StationTally CUpgradeStation::Tally() const {
    const std::lock_guard lock(m_mutex);
    return m_tally;
}

int CUpgradeStation::ExitCode() const {
    const std::lock_guard lock(m_mutex);
    if (m_bRecordFailed.load())
        return kExitRecordNotWritten;
    if (m_bStop.load())
        return kExitInterrupted;
    if (m_tally.failed == 0 && m_tally.interrupted == 0)
        return 0;
    return m_config.watch ? kExitTransferError : m_nWorstExitCode;
}

std::vector<std::optional<UnitRecord>> CUpgradeStation::LastRecords() const {
    const std::lock_guard lock(m_mutex);
    return m_lastRecords;
}

bool CUpgradeStation::ClaimUnit(std::uint64_t& unitNumber) {
    const std::lock_guard lock(m_mutex);
    if (Ending() || (m_config.unitLimit != 0 && m_tally.started >= m_config.unitLimit))
        return false;
    unitNumber = ++m_tally.started;
    return true;
}

void CUpgradeStation::UnitFinished(std::size_t portIndex, const UnitRecord& record) {
    // On disk before anyone is told, so that what the operator saw is in the file.
    std::string problem;
    if (m_pReport && !m_pReport->Append(record, problem)) {
        // No further unit: each would lose its record too. The units in flight end as they
        // would and try theirs; the ports that wait for a device end at their next look.
        {
            const std::lock_guard lock(m_mutex);
            m_bRecordFailed.store(true);
            m_cvChange.notify_all();
        }
        m_pObserver->OnRecordFailed(portIndex, problem);
    }
    bool bLimitReached = false;
    {
        const std::lock_guard lock(m_mutex);
        switch (record.result) {
        case UnitResult::Passed:
            ++m_tally.passed;
            break;
        case UnitResult::Failed:
            ++m_tally.failed;
            break;
        case UnitResult::Interrupted:
            ++m_tally.interrupted;
            break;
        }
        m_nWorstExitCode = std::max(m_nWorstExitCode, record.exitCode);
        m_lastRecords[portIndex] = record;
        const std::uint64_t nFinished = m_tally.passed + m_tally.failed + m_tally.interrupted;
        bLimitReached = m_config.unitLimit != 0 && nFinished >= m_config.unitLimit;
    }
    m_pObserver->OnUnitFinished(portIndex, record);
    if (bLimitReached) {
        // Every unit claimed has finished: the other ports stop waiting, with nothing in flight.
        m_bLimitReached.store(true);
        EndAllWaits();
    }
}

void CUpgradeStation::WorkerEnded() {
    bool bLast = false;
    {
        const std::lock_guard lock(m_mutex);
        bLast = --m_nWorkersRunning == 0;
    }
    if (bLast)
        m_pObserver->OnStationFinished();
    const std::lock_guard lock(m_mutex);
    m_cvChange.notify_all();
}

bool CUpgradeStation::SleepUnlessEnding(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return m_cvChange.wait_for(lock, duration, [this] { return Ending(); });
}

const char* PortStateName(PortState state) {
    switch (state) {
    case PortState::Opening:
        return "opening";
    case PortState::Unavailable:
        return "unavailable";
    case PortState::Waiting:
        return "waiting";
    case PortState::Upgrading:
        return "upgrading";
    case PortState::Passed:
        return "passed";
    case PortState::Failed:
        return "failed";
    case PortState::Interrupted:
        return "interrupted";
    case PortState::Leaving:
        return "leaving";
    case PortState::Done:
        return "done";
    }
    return "";
}
