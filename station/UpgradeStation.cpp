#include "station/UpgradeStation.h"

#include "common/TextConversion.h"
#include "image/ImageVerdict.h"
#include "linedb/LineDbTexts.h"
#include "station/PortWorker.h"
#include "station/StationConfigCheck.h"

#include <nlohmann/json.hpp>

namespace {

// How often a running station confirms its claim on its name: well inside the time the line's
// database gives a station to come back after the server restarted.
constexpr std::chrono::seconds kClaimKeepInterval{1};

// A field of a unit's JSON record as text, "?" when it has none.
std::string RecordField(const std::string& recordJson, const char* name) {
    const nlohmann::json record = nlohmann::json::parse(recordJson, nullptr, false);
    if (!record.is_object() || !record.contains(name))
        return "?";
    const nlohmann::json& value = record[name];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// "VB-000123 of pool VB, unit 17 on COM3 (passed)": a unit in the settle journal, for the log.
std::string JournaledUnitText(const UnsettledUnit& entry) {
    const std::string& json = entry.unit.recordJson;
    std::string text = entry.unit.serial
                           ? entry.unit.serial->value + " of pool " + entry.unit.serial->pool + ", "
                           : std::string("a unit without a number, ");
    return text + "unit " + RecordField(json, "unit") + " on " + RecordField(json, "port") + " (" +
           RecordField(json, "result") + ")";
}

} // namespace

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

// A database out of reach is no fault of the run's input: a service manager that starts the
// station again once the server is up must be able to tell the two apart.
StationStart CUpgradeStation::RefuseLineDb(const LineDbError& error) {
    return Refuse(error.fault == LineDbFault::Unavailable ? StationStart::LineDbUnavailable
                                                          : StationStart::LineDbRefused,
                  error.message);
}

StationStart CUpgradeStation::Start(const StationConfig& config) {
    m_run.config = config;
    StationStart verdict = CheckConfig();
    if (verdict == StationStart::Started)
        verdict = OpenReport();
    if (verdict == StationStart::Started)
        verdict = ReadImage();
    if (verdict == StationStart::Started)
        verdict = CheckSerialField();
    if (verdict == StationStart::Started)
        verdict = OpenLineDatabase();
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

// Known once the image is judged: the number must lie inside the payload.
StationStart CUpgradeStation::CheckSerialField() {
    const DeviceProfile& profile = m_run.config.profile;
    if (!profile.serial)
        return StationStart::Started;
    if (const auto outside = SerialFieldOutside(*profile.serial, m_run.image.payloadBytes))
        return Refuse(StationStart::BadConfig,
                      ProfileError{profile.file, profile.serial->line, *outside}.Message());
    return StationStart::Started;
}

// The station's own connection claims its name for the run and settles what an earlier run of
// it left reserved; each port gets a connection of its own. All of it before any port opens, so
// that a database that cannot be used stops the run with nothing on the line.
StationStart CUpgradeStation::OpenLineDatabase() {
    const StationConfig& config = m_run.config;
    if (config.databaseUrl.empty())
        return StationStart::Started;
    if (LineDbError error = ::OpenLineDatabase(config.databaseUrl, m_pStationDatabase))
        return RefuseLineDb(error);
    if (const StationStart verdict = CheckPool(*m_pStationDatabase);
        verdict != StationStart::Started)
        return verdict;
    if (const StationStart verdict = SettleJournaled(); verdict != StationStart::Started)
        return verdict;
    std::vector<SettledLeftover> settled;
    if (LineDbError error =
            m_pStationDatabase->ClaimStation(config.station, config.onFailure, settled))
        return RefuseLineDb(error);
    for (const SettledLeftover& leftover : settled)
        m_run.pObserver->OnLeftoverSettled(SettledLeftoverText(leftover));
    for (std::size_t i = 0; i < config.ports.size(); ++i) {
        std::unique_ptr<ILineDatabase> database;
        if (LineDbError error = ::OpenLineDatabase(config.databaseUrl, database))
            return RefuseLineDb(error);
        m_portDatabases.push_back(std::move(database));
    }
    if (config.DrawsSerials()) {
        PoolStatus status;
        if (!m_pStationDatabase->Status(config.serialPool, status))
            m_run.pObserver->OnPoolState(0, PoolStateOf(status));
    }
    return StationStart::Started;
}

// The outcomes an earlier run could not settle, settled now: before the leftovers, which would
// otherwise burn or free a number whose unit is known to have passed. Each settle names its
// reservation by its token, so it lands only on the reservation its unit held.
StationStart CUpgradeStation::SettleJournaled() {
    m_pJournal = std::make_unique<CSettleJournal>(SettleJournalPath(m_run.config));
    m_run.pJournal = m_pJournal.get();
    std::vector<UnsettledUnit> units;
    std::string problem;
    if (!m_pJournal->Load(units, problem))
        return Refuse(StationStart::ReportNotWritable, problem);
    for (const UnsettledUnit& entry : units) {
        const LineDbError error = m_pStationDatabase->SettleUnit(entry.unit);
        const std::string unit = JournaledUnitText(entry);
        if (!error) {
            const std::string ending =
                entry.unit.serial
                    ? std::string(": now ") +
                          SerialStateName(StateAfterSettle(
                              entry.unit, RecordField(entry.unit.recordJson, "result") == "passed"))
                    : std::string(": its record written");
            m_run.pObserver->OnLeftoverSettled(unit + ", settled from the journal" + ending);
        } else if (IsNotReserved(error)) {
            m_run.pObserver->OnLeftoverSettled(
                unit + ", in the journal: released by hand meanwhile, nothing changed");
        } else if (error.fault == LineDbFault::BadInput) {
            // A record the database will never take: its number is left to the leftovers' rules
            // below (burnt once sent), rather than keeping the station from starting for good.
            m_run.pObserver->OnLeftoverSettled(unit + ", in the journal: " + error.message +
                                               "; left reserved");
        } else {
            return RefuseLineDb(error);
        }
        if (!m_pJournal->Landed(entry.key, problem))
            return Refuse(StationStart::ReportNotWritable, problem);
    }
    return StationStart::Started;
}

// The pool exists, and every number a run may take fits where the profile writes it: the next
// one and the longest free one, which in a padded range or a list need not be the same.
StationStart CUpgradeStation::CheckPool(ILineDatabase& database) {
    const StationConfig& config = m_run.config;
    if (!config.DrawsSerials())
        return StationStart::Started;
    PoolStatus status;
    if (LineDbError error = database.Status(config.serialPool, status))
        return RefuseLineDb(error);
    if (!config.profile.serial)
        return StationStart::Started;
    std::optional<std::string> widest;
    if (LineDbError error = database.WidestFree(config.serialPool, widest))
        return RefuseLineDb(error);
    for (const std::optional<std::string>& value : {status.nextFree, widest}) {
        std::vector<std::uint8_t> bytes;
        std::string problem;
        if (value && !EncodeSerialField(*config.profile.serial, *value, bytes, problem))
            return Refuse(
                StationStart::BadConfig,
                ProfileError{config.profile.file, config.profile.serial->line, problem}.Message());
    }
    return StationStart::Started;
}

void CUpgradeStation::StartWorkers() {
    const std::size_t nPorts = m_run.config.ports.size();
    m_lastRecords.assign(nPorts, std::nullopt);
    m_tallies = CTallyBook(nPorts);
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < nPorts; ++i)
            m_workers.push_back(std::make_unique<CPortWorker>(
                m_run, i, static_cast<IStationLedger&>(*this),
                m_portDatabases.empty() ? nullptr : std::move(m_portDatabases[i])));
        m_nWorkersRunning = m_workers.size();
    }
    for (auto& worker : m_workers)
        worker->Start();
    if (m_pStationDatabase)
        m_claimKeeper = std::thread([this] { KeepClaim(); });
}

// A server that cannot be reached is no reason to stop here: the ports' next take or settle says
// so. A name found taken is: the other holder's units and this station's must not mix.
void CUpgradeStation::KeepClaim() {
    std::unique_lock lock(m_mutex);
    while (
        !m_cvChange.wait_for(lock, kClaimKeepInterval, [this] { return m_nWorkersRunning == 0; })) {
        lock.unlock();
        std::string problem;
        const ClaimHold hold = m_pStationDatabase->KeepClaim(problem);
        if (hold == ClaimHold::Lost) {
            LineStopped(0, Unavailable(problem));
            return;
        }
        lock.lock();
    }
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
    if (m_claimKeeper.joinable())
        m_claimKeeper.join();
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
    if (LineFault() == LineDbFault::Unavailable)
        return ExitCode::DatabaseLost;
    if (LineFault() == LineDbFault::EmptyPool)
        return ExitCode::PoolEmpty;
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

void CUpgradeStation::UnitNotStarted(std::size_t portIndex) {
    const std::lock_guard lock(m_mutex);
    m_tallies.NotStarted(portIndex);
}

void CUpgradeStation::LineStopped(std::size_t portIndex, const LineDbError& error) {
    // Anything but an empty pool means the database failed this port.
    const LineDbFault fault =
        error.fault == LineDbFault::EmptyPool ? LineDbFault::EmptyPool : LineDbFault::Unavailable;
    {
        // A database lost outweighs an empty pool: the line needs it back before anything else.
        const std::lock_guard lock(m_mutex);
        if (LineFault() != LineDbFault::Unavailable)
            m_nLineFault.store(static_cast<int>(fault));
        m_cvChange.notify_all();
    }
    m_run.pObserver->OnLineStopped(portIndex, fault, error.message);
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

PoolState PoolStateOf(const PoolStatus& status) {
    return {status.name, status.nextFree, status.free};
}

std::string PoolStateText(const PoolState& state) {
    if (!state.next)
        return std::string("No serial number left in ") + state.pool;
    const std::string digits = std::to_string(state.left);
    std::string left;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            left += ',';
        left += digits[i];
    }
    std::string text("Next ");
    text += *state.next;
    text += " \u00b7 ";
    text += left;
    text += " left";
    return text;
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
