#include "station/UpgradeStation.h"

#include "common/TextConversion.h"
#include "image/ImageVerdict.h"
#include "station/PortWorker.h"
#include "station/StationConfigCheck.h"

CUpgradeStation::CUpgradeStation(IStationObserver& observer) {
    m_run.pObserver = &observer;
}

CUpgradeStation::~CUpgradeStation() {
    RequestStop();
    Wait();
}

StationStart CUpgradeStation::Refuse(StationStart reason, std::string problem) {
    m_problem = std::move(problem);
    return reason;
}

StationStart CUpgradeStation::Start(const StationConfig& config) {
    m_run.config = config;
    StationStart verdict = CheckConfig();
    if (verdict == StationStart::Started)
        verdict = OpenReport();
    if (verdict == StationStart::Started)
        verdict = ReadImage();
    if (verdict == StationStart::Started)
        StartWorkers();
    return verdict;
}

StationStart CUpgradeStation::CheckConfig() {
    const std::vector<StationProblem> problems = CheckStationConfig(m_run.config);
    if (!problems.empty())
        return Refuse(StationStart::BadConfig, StationProblemText(problems.front()));
    return StationStart::Started;
}

StationStart CUpgradeStation::OpenReport() {
    const StationConfig& config = m_run.config;
    if (config.reportPath.empty() && config.reportFolder.empty())
        return StationStart::Started;
    m_pReport = std::make_unique<CUnitReport>();
    std::string problem;
    const bool bOpened = config.reportFolder.empty()
                             ? m_pReport->Open(config.reportPath, problem)
                             : m_pReport->OpenDaily(config.reportFolder, problem);
    if (!bOpened)
        return Refuse(StationStart::ReportNotWritable, problem);
    return StationStart::Started;
}

// Judged as Browse judges it, once, with the payload hashed once, streamed.
StationStart CUpgradeStation::ReadImage() {
    const JudgedImage judged = JudgeImage(Utf8ToUtf16(m_run.config.imagePath));
    if (judged.verdict == ImageVerdict::NotFound)
        return Refuse(StationStart::FileNotFound, std::string(ImageVerdictText(judged.verdict)));
    if (judged.verdict == ImageVerdict::Invalid)
        return Refuse(StationStart::InvalidFile, std::string(ImageVerdictText(judged.verdict)));
    m_run.image = StationImageOf(judged);
    m_run.payloadDigest = *judged.payloadDigest;
    return StationStart::Started;
}

void CUpgradeStation::StartWorkers() {
    const std::size_t nPorts = m_run.config.ports.size();
    m_lastRecords.assign(nPorts, std::nullopt);
    m_tallies = CTallyBook(nPorts);
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < nPorts; ++i)
            m_workers.push_back(
                std::make_unique<CPortWorker>(m_run, i, static_cast<IStationLedger&>(*this)));
        m_nWorkersRunning = m_workers.size();
    }
    for (auto& worker : m_workers)
        worker->Start();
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
    return m_tallies.Run();
}

ExitCode CUpgradeStation::RunExitCode() const {
    const std::lock_guard lock(m_mutex);
    if (m_bRecordFailed.load())
        return ExitCode::RecordNotWritten;
    if (m_bStop.load())
        return ExitCode::Interrupted;
    if (m_tallies.Run().failed == 0 && m_tallies.Run().interrupted == 0)
        return ExitCode::Success;
    return m_run.config.watch ? ExitCode::TransferError : static_cast<ExitCode>(m_nWorstExitCode);
}

std::vector<std::optional<UnitRecord>> CUpgradeStation::LastRecords() const {
    const std::lock_guard lock(m_mutex);
    return m_lastRecords;
}

bool CUpgradeStation::ClaimUnit(std::size_t portIndex, std::uint64_t& unitNumber) {
    const std::lock_guard lock(m_mutex);
    const std::uint64_t nStarted = m_tallies.Run().started;
    if (Ending() || (m_run.config.unitLimit != 0 && nStarted >= m_run.config.unitLimit))
        return false;
    m_tallies.Started(portIndex);
    unitNumber = nStarted + 1;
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
        m_run.pObserver->OnRecordFailed(portIndex, problem);
    }
    bool bLimitReached = false;
    {
        const std::lock_guard finishLock(m_finishMutex);
        StationTally portTally;
        StationTally runTally;
        {
            const std::lock_guard lock(m_mutex);
            m_tallies.Finished(portIndex, record);
            portTally = m_tallies.Port(portIndex);
            runTally = m_tallies.Run();
            m_nWorstExitCode = std::max(m_nWorstExitCode, record.exitCode);
            m_lastRecords[portIndex] = record;
            bLimitReached =
                m_run.config.unitLimit != 0 && m_tallies.Ended() >= m_run.config.unitLimit;
        }
        m_run.pObserver->OnUnitFinished(portIndex, record, portTally, runTally);
    }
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
        m_run.pObserver->OnStationFinished();
    const std::lock_guard lock(m_mutex);
    m_cvChange.notify_all();
}

bool CUpgradeStation::SleepUnlessEnding(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    return m_cvChange.wait_for(lock, duration, [this] { return Ending(); });
}

PortState PortStateAfter(UnitResult result) {
    switch (result) {
    case UnitResult::Passed:
        return PortState::Passed;
    case UnitResult::Interrupted:
        return PortState::Interrupted;
    case UnitResult::Failed:
        break;
    }
    return PortState::Failed;
}

std::optional<UnitResult> UnitResultOf(PortState state) {
    switch (state) {
    case PortState::Passed:
        return UnitResult::Passed;
    case PortState::Failed:
        return UnitResult::Failed;
    case PortState::Interrupted:
        return UnitResult::Interrupted;
    default:
        return std::nullopt;
    }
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
