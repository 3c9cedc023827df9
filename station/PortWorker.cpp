#include "station/PortWorker.h"

#include "station/PortIdentity.h"
#include "transfer/Blocks.h"
#include "transfer/ExitCode.h"
#include "unit/UnitRunner.h"

using Clock = std::chrono::steady_clock;

CPortWorker::CPortWorker(const StationRun& run, std::size_t portIndex, IStationLedger& ledger,
                         std::unique_ptr<ILineDatabase> database)
    : m_run(run), m_ledger(ledger), m_observer(*run.pObserver), m_nPortIndex(portIndex),
      m_port(run.config.ports[portIndex]), m_devicePath(StationDevicePath(m_port)),
      m_transfer(m_image, static_cast<IUpgradeEvents&>(*this)),
      m_serials(run, portIndex, ledger, std::move(database),
                [this](const std::string& line) { EmitLine(line); }) {
    const StationConfig& config = run.config;
    m_transfer.SetBaudRate(config.baudRate);
    m_transfer.SetPayloadCheck(&m_payloadCheck);
    if (config.Tolerant())
        m_transfer.SetTolerantReplies(&m_tolerant);
    m_transfer.SetPauses(TransferPauses(config.profile));
    m_line.SetBaudRate(config.baudRate);
    m_line.SetReadTimeout(kWatchSlice);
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
    m_line.Cancel();
}

void CPortWorker::Main() {
    Tell(PortState::Opening);
    if (m_run.config.watch)
        WatchLoop();
    else
        RunUnit(CUpgradeTransfer::Request::NotSeen);
    m_line.Close();
    m_ledger.Devices().Release(m_nPortIndex);
    Tell(PortState::Done);
    m_ledger.WorkerEnded();
}

void CPortWorker::Tell(PortState state, std::string_view detail) {
    m_observer.OnPortState(m_nPortIndex, state, detail);
}

// ---- The automatic mode ----

// The port stays open from the watch through the unit to the device leaving: no other program
// can take the line between the 'C' and the upgrade. Once the device has left, the port is
// closed and its name opened anew, since the next device may come on another line behind the
// same name (a new adapter, a link moved), and its device is free for the other ports.
void CPortWorker::WatchLoop() {
    while (!m_ledger.Ending()) {
        if (!OpenWatchPort()) {
            if (m_ledger.SleepUnlessEnding(kReopenInterval))
                return;
            continue;
        }
        const Watch watch = AwaitRequest();
        if (watch == Watch::Ending)
            return;
        if (watch == Watch::Gone) {
            CloseWatchPort();
            continue;
        }
        if (!RunUnit(CUpgradeTransfer::Request::Seen) || m_ledger.Ending())
            return;
        AwaitLeave();
        CloseWatchPort();
    }
}

// Opens the port unless it is open still, and tells that it waits for a device.
bool CPortWorker::OpenWatchPort() {
    if (!m_line.IsOpen() && !OpenOwnDevice())
        return false;
    m_line.SetReadTimeout(kWatchSlice);
    m_lastUnavailable.clear();
    Tell(PortState::Waiting);
    return true;
}

// Names are compared before the run, but where a name leads can change while it runs (a link to
// an adapter that was not plugged in yet), so every open asks by device number too: a device that
// another port of the station holds is left to it, before and after opening.
bool CPortWorker::OpenOwnDevice() {
    CDeviceClaims& claims = m_ledger.Devices();
    if (const auto device = PortDeviceNumber(m_port.address)) {
        if (const auto holder = claims.HolderOtherThan(m_nPortIndex, *device)) {
            TellUnavailable(SameDeviceText(*holder));
            return false;
        }
    }
    if (m_line.Open(m_port.address) != OpenResult::Opened) {
        TellUnavailable(DescribePortError(m_line.LastOpenError()));
        return false;
    }
    if (const auto device = m_line.DeviceNumber()) {
        if (const std::size_t holder = claims.Claim(m_nPortIndex, *device);
            holder != m_nPortIndex) {
            m_line.Close(); // nothing read or written: the holder's line is untouched
            TellUnavailable(SameDeviceText(holder));
            return false;
        }
    }
    return true;
}

std::string CPortWorker::SameDeviceText(std::size_t holder) const {
    return "the same device as " + m_run.config.ports[holder].label + ", which serves it";
}

// Told once per reason, not at every retry.
void CPortWorker::TellUnavailable(const std::string& reason) {
    if (reason == m_lastUnavailable)
        return;
    m_lastUnavailable = reason;
    Tell(PortState::Unavailable, reason);
}

// A device starts its unit by asking with 'C'; when the profile talks to the device before the
// transfer, by saying anything at all (a board just powered on prints its banner), and that byte
// is left on the line for the first step.
CPortWorker::Watch CPortWorker::AwaitRequest() {
    const bool bAnyByte = !m_run.config.profile.before.empty();
    for (;;) {
        std::uint8_t byte = 0;
        const bool bHeard = m_line.ReadAvailable(&byte, 1, kWatchSlice) == 1;
        if (m_ledger.Ending())
            return Watch::Ending;
        if (bHeard && bAnyByte) {
            m_line.PutBack(&byte, 1);
            return Watch::Request;
        }
        if (bHeard && byte == ymodem::CRC_REQUEST)
            return Watch::Request;
        if (!bHeard && m_line.HungUp())
            return Watch::Gone;
    }
}

// A device that keeps talking after its unit (asking again after a failure) is the same device:
// it is not served again until it goes silent, hangs up or disappears. The silence counts from
// the device's last byte, not from here: the unit's record was written in between, and a slow
// disk must not eat the gap after which the next device starts asking.
void CPortWorker::AwaitLeave() {
    Tell(PortState::Leaving);
    const auto since = Clock::now();
    while (!m_ledger.Ending()) {
        std::uint8_t bytes[64];
        m_line.ReadAvailable(bytes, sizeof bytes, kWatchSlice);
        const auto lastHeard = m_line.LastByteTime().value_or(since);
        if (m_line.HungUp() || Clock::now() - lastHeard >= kLeaveSilence)
            return;
    }
}

void CPortWorker::CloseWatchPort() {
    m_line.Close();
    m_ledger.Devices().Release(m_nPortIndex);
}

// ---- One unit ----

bool CPortWorker::RunUnit(CUpgradeTransfer::Request request) {
    std::uint64_t unit = 0;
    if (!m_ledger.ClaimUnit(m_nPortIndex, unit))
        return false;
    std::optional<TakenSerial> serial;
    if (!m_serials.Take(unit, m_port.label, serial)) {
        m_ledger.UnitNotStarted(m_nPortIndex);
        return false;
    }
    const auto start = Clock::now();
    m_lines.Clear();
    m_lastStatus.clear();
    m_stepLine.clear();
    m_payloadCheck.NewUnit();
    Tell(PortState::Upgrading);
    m_observer.OnProgress(m_nPortIndex, 0, m_run.image.payloadBytes);

    UnitEndFacts facts;
    facts.hasSteps = m_run.config.HasSteps();
    UnitSteps steps;
    PayloadFacts payload = m_run.image.UnitFacts(unit, m_port.label);
    std::string problem =
        ReopenUnitImage(m_image, m_run.config.imagePath, m_run.image.payloadBytes);
    if (problem.empty() && serial)
        problem = m_serials.PatchPayload(serial->value, m_image, m_transfer, payload);
    if (problem.empty() && facts.hasSteps &&
        !ExpandUnitSteps(m_run.config.profile, payload, m_run.config.settings, steps, problem))
        problem = m_run.config.profile.file + ": " + problem;
    if (!problem.empty()) {
        // Nothing goes on the line: the header block would carry another size, or the steps
        // cannot be said. The port shows the failure as a transfer that failed before its
        // handshake would.
        if (!facts.hasSteps) {
            UpgradeResult refused;
            refused.outcome = UpgradeOutcome::Failed;
            m_texts.OnOutcome(refused);
        }
        EmitLine(problem);
        m_lastStatus = problem;
        facts.couldNotStart = true;
    } else {
        // Without the automatic mode the port is opened for this unit alone.
        const bool bOwnPort = !m_line.IsOpen();
        // Steps before the transfer may tell the device its number: marked sent before them.
        // Without such steps the mark waits for the header block (OnBlockSending).
        m_pUnitSerial = &serial;
        if (!m_run.config.profile.before.empty() && !m_serials.MarkSent(serial))
            Cancel(); // the line stopped: the unit ends before a byte goes

        if (bOwnPort)
            (void)m_line.Open(m_port.address);
        facts.sequence = RunUnitSequence(m_line, m_transfer, steps, request, *this,
                                         [this] { return !m_payloadCheck.Changed(); });
        if (bOwnPort)
            m_line.Close();
        m_pUnitSerial = nullptr;
    }
    m_image.Close();
    if (m_payloadCheck.Changed() && !m_ledger.StopRequested()) {
        EmitLine(kImageChangedText);
        m_lastStatus = kImageChangedText;
    }

    UnitRecord record = FinishUnit(unit, start, facts);
    record.payloadSha256 = payload.payloadSha256;
    if (serial)
        record.serial = serial->value;
    m_serials.Settle(record, serial);
    m_ledger.UnitFinished(m_nPortIndex, record);
    Tell(PortStateAfter(record.result),
         record.result == UnitResult::Failed ? record.status : std::string());
    return true;
}

UnitRecord CPortWorker::FinishUnit(std::uint64_t unit, Clock::time_point start,
                                   UnitEndFacts facts) {
    if (m_ledger.StopRequested())
        m_lines.Clear();
    m_lines.Flush();

    facts.outcome = m_transfer.LastOutcome();
    facts.stage = m_transfer.CurrentStage();
    facts.bytesAcked = m_transfer.BytesAcked();
    facts.payloadBytes = m_run.image.payloadBytes;
    facts.retries = m_transfer.BlocksResent();
    facts.stopRequested = m_ledger.StopRequested();
    facts.payloadChanged = m_payloadCheck.Changed();
    const UnitVerdict verdict = DecideUnitEnd(facts);

    const StationConfig& config = m_run.config;
    UnitRecord record = RecordOf(verdict);
    record.time = std::chrono::system_clock::now();
    record.station = config.station;
    record.port = m_port.label;
    record.device = m_devicePath;
    record.unit = unit;
    record.status = m_lastStatus;
    record.payloadBytes = m_run.image.payloadBytes;
    record.payloadSha256 = m_run.image.payloadSha256;
    record.image = config.imagePath;
    record.version = m_run.image.version;
    record.profile = config.profile.name;
    record.baud = facts.sequence.transferRan ? facts.sequence.transferBaudRate : config.baudRate;
    record.captured = facts.sequence.captured;
    record.capturedCut = facts.sequence.capturedCut;
    record.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // The device took the whole image: it passed, or only its proof is missing.
    if (verdict.exitCode == ExitCode::Success || verdict.exitCode == ExitCode::NotConfirmed)
        m_observer.OnProgress(m_nPortIndex, record.payloadBytes, record.payloadBytes);
    // The transfer opened the port itself, or was handed the one this worker could not open.
    if (verdict.result == UnitResult::Failed && facts.outcome == UpgradeOutcome::PortNotOpened &&
        !facts.couldNotStart && !facts.sequence.failedPhase)
        Tell(PortState::Unavailable, DescribePortError(m_transfer.PortOpenError()));
    return record;
}

// ---- What the transfer tells ----

// After a stop the texts that the cancelled reads cause are not the device's doing, and are not
// shown.
void CPortWorker::SetStatusText(std::string_view text) {
    if (m_ledger.StopRequested())
        return;
    m_lastStatus = m_texts.LastPhrase();
    m_lines.SetStatusText(text);
}

void CPortWorker::AppendStatusText(std::string_view text) {
    if (m_ledger.StopRequested())
        return;
    m_lastStatus = m_texts.LastPhrase();
    m_lines.AppendStatusText(text);
}

void CPortWorker::EmitLine(const std::string& line) {
    m_observer.OnStatusLine(m_nPortIndex, line);
}

// The header block goes first, and carries no payload: the number is marked sent before it, so
// that a unit killed before its payload began gives its number back, and one killed after does
// not. A mark that cannot be made ends the transfer before a payload byte goes.
void CPortWorker::OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) {
    if (nBlock == 0 && m_pUnitSerial != nullptr && !m_serials.MarkSent(*m_pUnitSerial))
        Cancel();
    m_texts.OnBlockSending(nBlock, nPayloadEnd);
}

void CPortWorker::OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) {
    m_texts.OnBlockAcked(nBlock, nBytesAcked, bLast);
    m_observer.OnProgress(m_nPortIndex, nBytesAcked, m_run.image.payloadBytes);
}

void CPortWorker::OnBlockResent(const BlockResend& resend) {
    m_observer.OnBlockResent(m_nPortIndex, resend);
}

// ---- The profile's steps ----

// A step's line is whole once the step ends: `Waiting for "=> "... Done.`, "Verifying....
// Verified."; while it runs, the front ends hear of it on their own.
void CPortWorker::OnStepStarted(StepPhase /*phase*/, int /*number*/, const ProfileStep& step) {
    m_stepLine = StepStatusText(step);
    if (!m_ledger.StopRequested())
        m_observer.OnStepLine(m_nPortIndex, m_stepLine);
}

void CPortWorker::OnStepEnded(StepPhase /*phase*/, int /*number*/, const ProfileStep& step,
                              const StepEnding& ending) {
    if (m_ledger.StopRequested())
        return;
    m_lastStatus = m_stepLine + StepEndWords(step, ending);
    EmitLine(m_lastStatus);
    m_stepLine.clear();
    if (!ending.passed) {
        EmitLine(ending.failure);
        m_lastStatus = ending.failure;
    }
}
