#pragma once

#include "linedb/LineDatabase.h"
#include "station/DeviceClaims.h"
#include "station/SettleJournal.h"
#include "station/StationConfig.h"
#include "station/StationLedger.h"
#include "station/StationObserver.h"
#include "station/StationRun.h"
#include "station/UnitRecord.h"
#include "station/UnitReport.h"
#include "transfer/ExitCode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CPortWorker;

// What Start found. Anything but Started means no port was opened and no thread runs.
enum class StationStart {
    Started,
    FileNotFound, // the image does not open (ImageVerdict::NotFound)
    InvalidFile,  // its header fails (ImageVerdict::Invalid)
    BadConfig,    // CheckStationConfig found a problem: no port, one device twice, a rate no
                  // port can be set to, ...
    ReportNotWritable,
    LineDbRefused,     // the line's database refused the run: a bad URL, a missing pool, a newer
                       // schema, a station of this name running already
    LineDbUnavailable, // the line's database cannot be reached or written now: a server down, a
                       // read-only file; the same run may start once it is back
};

// The production line: one worker thread per port, each running the same CUpgradeTransfer the
// window uses, on its own CSerialPort, hearing its events itself, and telling the front end
// through IStationObserver. The image is judged once and its payload hashed once; every unit
// checks the bytes it actually sent against that hash. Each finished unit becomes a UnitRecord,
// appended to the report file when one is given.
//
// Without the automatic mode every port runs one unit and its worker ends. With it, every port
// waits for a device to ask ('C'), upgrades it, waits for it to leave (2 s of silence, a hang-up
// or the node disappearing), and serves the next; a port whose node is missing is retried until
// it comes back. The run ends when unitLimit units have finished, or on RequestStop.
//
// Threads: Start, Wait and the destructor belong to one controlling thread (the terminal's main
// thread, the window's GUI thread). RequestStop, Tally, RunExitCode and the accessors may be called
// from any thread, also from inside an observer callback.
//
// The station owns its workers: it hands each one the run (read-only) and itself as the
// worker's ledger, and the workers never see the station beyond that.
class CUpgradeStation : private IStationLedger {
public:
    explicit CUpgradeStation(IStationObserver& observer);
    // Stops the run if one is going and waits for every worker.
    ~CUpgradeStation() override;
    CUpgradeStation(const CUpgradeStation&) = delete;
    CUpgradeStation& operator=(const CUpgradeStation&) = delete;

    // Checks the configuration, judges the image, hashes the payload, opens the report file and
    // starts one worker per port. Returns at once. On anything but Started, Problem() says what
    // was wrong in one line (for BadConfig the first problem, StationProblemText: "port COM3
    // given twice") and nothing was started. Once per object.
    StationStart Start(const StationConfig& config);
    const std::string& Problem() const { return m_problem; }
    // Meaningful once Start returned Started.
    const StationImage& Image() const { return m_run.image; }

    // Ends the run within a second: no unit starts any more, the reads of the units in flight
    // end at once and those units are recorded Interrupted; then every port is closed. Returns
    // at once, without waiting. Safe from any thread (not from a signal handler).
    void RequestStop();
    bool StopRequested() const override { return m_bStop.load(); }

    // Blocks until every worker has ended. Controlling thread only.
    void Wait();
    // Whether every worker has ended; does not wait.
    bool Finished() const;
    // Blocks until every worker has ended, or for at most duration; true when all have ended.
    // Lets a controlling thread that also has other work (a redraw, a stop to pass on) return
    // the moment the last unit ends instead of at its next turn.
    bool WaitFinishedFor(std::chrono::milliseconds duration);

    // The run's tallies in all, safe to read at any time.
    StationTally Tally() const;

    // Whether a record could not be written; the run then starts no further unit.
    bool RecordFailed() const { return m_bRecordFailed.load(); }
    // What stopped the line's database for good, if anything: EmptyPool or Unavailable. The run
    // then starts no further unit.
    LineDbFault LineFault() const { return static_cast<LineDbFault>(m_nLineFault.load()); }

    // The run's exit code once finished, as upgrade-cli ends with it: RecordNotWritten when a
    // record could not be written (nothing else matters as much as a record lost); DatabaseLost
    // when the line's database was; PoolEmpty when the pool ran out; Interrupted after
    // RequestStop; else Success when every unit passed; else TransferError in the
    // automatic mode, and without it the largest per-unit code.
    ExitCode RunExitCode() const;

    // The last record of each port (index as in StationConfig::ports), for the summary lines;
    // empty for a port that finished no unit. Call once Finished.
    std::vector<std::optional<UnitRecord>> LastRecords() const;

private:
    // IStationLedger, for the workers.
    bool ClaimUnit(std::size_t portIndex, std::uint64_t& unitNumber) override;
    void UnitNotStarted(std::size_t portIndex) override;
    void LineStopped(std::size_t portIndex, const LineDbError& error) override;
    void UnitFinished(std::size_t portIndex, const UnitRecord& record) override;
    void WorkerEnded() override;
    bool Ending() const override {
        return m_bStop.load() || m_bLimitReached.load() || m_bRecordFailed.load() ||
               m_nLineFault.load() != static_cast<int>(LineDbFault::None);
    }
    bool SleepUnlessEnding(std::chrono::milliseconds duration) override;
    CDeviceClaims& Devices() override { return m_deviceClaims; }

    // The steps of Start.
    StationStart CheckConfig();
    StationStart OpenReport();
    StationStart ReadImage();
    StationStart CheckSerialField();
    StationStart OpenLineDatabase();
    StationStart CheckPool(ILineDatabase& database);
    StationStart SettleJournaled();
    void StartWorkers();
    void KeepClaim();
    StationStart Refuse(StationStart reason, std::string problem);
    StationStart RefuseLineDb(const LineDbError& error);
    void EndAllWaits();

    // Set by Start before the first worker starts; read-only while any runs.
    StationRun m_run;
    std::string m_problem;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bLimitReached{false};
    std::atomic<bool> m_bRecordFailed{false};
    std::atomic<int> m_nLineFault{static_cast<int>(LineDbFault::None)}; // the first for good

    mutable std::mutex m_mutex;
    std::condition_variable m_cvChange;
    CTallyBook m_tallies; // the run's only count of its units, under m_mutex
    // Held while a finished unit is counted and told, so that front ends get the tallies in the
    // order they were counted. RequestStop does not take it, so an observer may stop the run
    // from OnUnitFinished.
    std::mutex m_finishMutex;
    std::size_t m_nWorkersRunning = 0;
    int m_nWorstExitCode = 0;
    std::vector<std::optional<UnitRecord>> m_lastRecords;
    std::unique_ptr<CUnitReport> m_pReport;
    CDeviceClaims m_deviceClaims;
    // The line's database: the connection that holds the station's name for the run, and one
    // for each port's worker, opened before any port (handed to the workers as they start).
    std::unique_ptr<ILineDatabase> m_pStationDatabase;
    std::vector<std::unique_ptr<ILineDatabase>> m_portDatabases;
    std::unique_ptr<CSettleJournal> m_pJournal; // with the line's database
    std::vector<std::unique_ptr<CPortWorker>> m_workers;
    // Holds the station's name on m_pStationDatabase while any worker runs, through a server
    // restart too: the only user of that connection once the workers started.
    std::thread m_claimKeeper;
};
