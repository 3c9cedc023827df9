/*
 * Keeps the latest report of each port, and collects the run's events, between the port workers
 * and the front end. Each callback writes under m_mutex and, where it alters a port's report,
 * flags that port; TakeChanges takes the same lock, copies the flagged reports and clears the
 * flags. Reports and the run's tally stay here as state, while finished units, record problems,
 * pool news and line stops are handed over once. Callbacks that use a port index ignore one beyond
 * the count given at construction.
 */
#include "ui/station-model/StationInbox.h"

// Every port starts as changed, so the first TakeChanges hands over all of them, even those no
// worker has told of yet.
CStationInbox::CStationInbox(std::size_t portCount)
    : m_ports(portCount), m_changed(portCount, true) {}

CStationInbox::Changes CStationInbox::TakeChanges() {
    Changes changes;
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        if (m_changed[i]) {
            // A copy, not a move: later callbacks change single fields of the report and rely on
            // the rest still being here.
            changes.ports.emplace_back(i, m_ports[i]);
            m_changed[i] = false;
        }
    }
    // Swapping with the fresh, empty members of changes hands the entries over and empties the
    // queue without copying records under the lock.
    changes.finished.swap(m_finished);
    changes.run = m_run;
    changes.recordProblems.swap(m_recordProblems);
    changes.pool.swap(m_pool);
    changes.lineStops.swap(m_lineStops);
    // The end is told in one call only; m_bFinishedTold keeps later calls from repeating it.
    changes.bStationFinished = m_bStationFinished && !m_bFinishedTold;
    m_bFinishedTold = m_bFinishedTold || m_bStationFinished;
    return changes;
}

void CStationInbox::OnPortState(std::size_t portIndex, PortState state, std::string_view detail) {
    std::lock_guard lock(m_mutex);
    if (portIndex >= m_ports.size())
        return;
    PortReport& port = m_ports[portIndex];
    port.state = state;
    port.detail.assign(detail);
    // A new device (or a new unit) takes the place of the last one's result.
    if (state == PortState::Waiting || state == PortState::Upgrading ||
        state == PortState::Unavailable) {
        // previousUnit is left alone, so the last result can still be shown while the port waits.
        port.lastUnit.reset();
        port.statusLine.clear();
    }
    // The number comes just before its unit's Upgrading, and goes with the device.
    if (state == PortState::Waiting || state == PortState::Unavailable)
        port.serial.clear();
    // A step runs only inside a unit, and the state changes when the unit ends.
    port.step.clear();
    m_changed[portIndex] = true;
}

void CStationInbox::OnStatusLine(std::size_t portIndex, std::string_view line) {
    std::lock_guard lock(m_mutex);
    if (portIndex >= m_ports.size())
        return;
    PortReport& port = m_ports[portIndex];
    port.statusLine.assign(line);
    // A step's outcome comes as its status line; any line after a step's start ends that step.
    port.step.clear();
    m_changed[portIndex] = true;
}

void CStationInbox::OnStepLine(std::size_t portIndex, std::string_view text) {
    std::lock_guard lock(m_mutex);
    if (portIndex >= m_ports.size())
        return;
    m_ports[portIndex].step.assign(text);
    m_changed[portIndex] = true;
}

void CStationInbox::OnProgress(std::size_t portIndex, std::uint64_t bytesAcked,
                               std::uint64_t payloadBytes) {
    std::lock_guard lock(m_mutex);
    if (portIndex >= m_ports.size())
        return;
    PortReport& port = m_ports[portIndex];
    // The second test moves the start to the first block that counts. For calls with 0, 1024 and
    // 2048 bytes, the start is set at 0, moved to 1024 with that call's time, and then kept.
    if (bytesAcked == 0 || port.bytesAcked == 0) {
        port.rateStart = std::chrono::steady_clock::now();
        port.rateStartBytes = bytesAcked;
    }
    port.bytesAcked = bytesAcked;
    port.payloadBytes = payloadBytes;
    m_changed[portIndex] = true;
}

void CStationInbox::OnBlockResent(std::size_t portIndex, const BlockResend&) {
    std::lock_guard lock(m_mutex);
    if (portIndex >= m_ports.size())
        return;
    ++m_ports[portIndex].retries;
    m_changed[portIndex] = true;
}

void CStationInbox::OnUnitFinished(std::size_t portIndex, const UnitRecord& record,
                                   const StationTally& portTally, const StationTally& runTally) {
    std::lock_guard lock(m_mutex);
    if (portIndex >= m_ports.size())
        return;
    PortReport& port = m_ports[portIndex];
    port.lastUnit = UnitSummary::Of(record);
    // Both hold the same result for now; the next Waiting, Upgrading or Unavailable clears only
    // lastUnit.
    port.previousUnit = port.lastUnit;
    port.step.clear();
    port.tally = portTally;
    m_run = runTally;
    m_finished.push_back(FinishedUnit{portIndex, record});
    m_changed[portIndex] = true;
}

void CStationInbox::OnRecordFailed(std::size_t, std::string_view problem) {
    std::lock_guard lock(m_mutex);
    // This concerns the whole run, so no port is flagged for redrawing.
    m_recordProblems.emplace_back(problem);
}

void CStationInbox::OnSerialTaken(std::size_t portIndex, std::string_view serial) {
    std::lock_guard lock(m_mutex);
    if (portIndex >= m_ports.size())
        return;
    m_ports[portIndex].serial.assign(serial);
    m_changed[portIndex] = true;
}

void CStationInbox::OnPoolState(std::size_t, const PoolState& state) {
    std::lock_guard lock(m_mutex);
    // Only the newest state matters, so one not yet taken is overwritten rather than queued.
    m_pool = state;
}

void CStationInbox::OnLineStopped(std::size_t, LineDbFault fault, std::string_view problem) {
    std::lock_guard lock(m_mutex);
    m_lineStops.push_back(LineStop{fault, std::string(problem)});
}

void CStationInbox::OnStationFinished() {
    std::lock_guard lock(m_mutex);
    m_bStationFinished = true;
}
