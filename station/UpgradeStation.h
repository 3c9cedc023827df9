#pragma once

#include "station/StationObserver.h"
#include "station/UnitRecord.h"
#include "station/UnitReport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CPortWorker;

// A port to serve, as the operator named it.
struct StationPort {
    std::string label;           // as given: "COM3", "3", "/dev/ttyUSB0"; prefixes every line
    std::int32_t portNumber = 0; // 1..16 for a COM number; 0 when devicePath names the device
    std::string devicePath;      // the native path when portNumber is 0
};

struct StationConfig {
    std::string imagePath; // UTF-8
    std::vector<StationPort> ports;
    bool tolerant = false;           // CTolerantReplies instead of the strict checks
    std::uint32_t baudRate = 115200; // any rate the port accepts
    bool watch = false;              // the automatic mode: unit after unit on every port
    std::uint64_t unitLimit = 0;     // --watch: end after this many units in all; 0: no end
    std::string reportPath;          // where unit records are appended; empty: none
    // Instead of reportPath: a folder with a file a day, named by the records' UTC date.
    std::string reportFolder;
};

// What Start found. Anything but Started means no port was opened and no thread runs.
enum class StationStart {
    Started,
    FileNotFound, // the image does not open ("File NOT found!")
    InvalidFile,  // its header fails ("Invalid File!")
    BadConfig,    // no port, the same port twice, two names for one device, a rate of 0,
                  // a unit limit without the automatic mode
    ReportNotWritable,
};

// What the judged image is, for the front ends' headings and the records.
struct StationImage {
    std::uint64_t payloadBytes = 0;
    std::string payloadSha256;
    std::optional<int> version;
};

// The tallies of a run, safe to read at any time.
struct StationTally {
    std::uint64_t started = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t interrupted = 0;
};

// The production line: one worker thread per port, each running the same CUpgradeTransfer the
// window uses, on its own CSerialPort with its own IUpgradeObserver, and telling the front end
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
// thread, the window's GUI thread). RequestStop, Tally, ExitCode and the accessors may be called
// from any thread, also from inside an observer callback.
class CUpgradeStation {
public:
    // Waiting for a device to leave: this much silence on the line after a unit.
    static constexpr std::chrono::seconds kLeaveSilence{2};
    // How often a missing port is tried again in the automatic mode.
    static constexpr std::chrono::milliseconds kReopenInterval{250};

    explicit CUpgradeStation(IStationObserver& observer);
    // Stops the run if one is going and waits for every worker.
    ~CUpgradeStation();
    CUpgradeStation(const CUpgradeStation&) = delete;
    CUpgradeStation& operator=(const CUpgradeStation&) = delete;

    // Checks the configuration, judges the image, hashes the payload, opens the report file and
    // starts one worker per port. Returns at once. On anything but Started, Problem() says what
    // was wrong in one line ("--port COM3 given twice") and nothing was started. Once per object.
    StationStart Start(const StationConfig& config);
    const std::string& Problem() const { return m_problem; }
    // Meaningful once Start returned Started.
    const StationImage& Image() const { return m_image; }

    // Ends the run within a second: no unit starts any more, the reads of the units in flight
    // end at once and those units are recorded Interrupted; then every port is closed. Returns
    // at once, without waiting. Safe from any thread (not from a signal handler).
    void RequestStop();
    bool StopRequested() const { return m_bStop.load(); }

    // Blocks until every worker has ended. Controlling thread only.
    void Wait();
    // Whether every worker has ended; does not wait.
    bool Finished() const;
    // Blocks until every worker has ended, or for at most duration; true when all have ended.
    // Lets a controlling thread that also has other work (a redraw, a stop to pass on) return
    // the moment the last unit ends instead of at its next turn.
    bool WaitFinishedFor(std::chrono::milliseconds duration);

    StationTally Tally() const;

    // Whether a record could not be written; the run then starts no further unit.
    bool RecordFailed() const { return m_bRecordFailed.load(); }

    // The run's exit code once finished, as upgrade-cli ends with it: 9 when a record could not
    // be written (nothing else matters as much as a record lost); 130 after RequestStop;
    // else 0 when every unit passed; else 6 in the automatic mode, and without it the largest
    // per-unit code (4 cannot open port, 5 connect failed, 6 error during the transfer).
    int ExitCode() const;

    // The last record of each port (index as in StationConfig::ports), for the summary lines;
    // empty for a port that finished no unit. Call once Finished.
    std::vector<std::optional<UnitRecord>> LastRecords() const;

private:
    friend class CPortWorker;
    // For the workers.
    bool ClaimUnit(std::uint64_t& unitNumber); // false once the limit is reached or on an end
    void UnitFinished(std::size_t portIndex, const UnitRecord& record);
    void WorkerEnded();
    bool Ending() const {
        return m_bStop.load() || m_bLimitReached.load() || m_bRecordFailed.load();
    }
    // Sleeps for at most duration; true when the run is ending.
    bool SleepUnlessEnding(std::chrono::milliseconds duration);
    StationStart Refuse(StationStart reason, std::string problem);
    void EndAllWaits();

    IStationObserver* m_pObserver;
    StationConfig m_config;
    StationImage m_image;
    std::array<std::uint8_t, 32> m_payloadDigest{};
    std::string m_problem;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bLimitReached{false};
    std::atomic<bool> m_bRecordFailed{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_cvChange;
    StationTally m_tally;
    std::size_t m_nWorkersRunning = 0;
    int m_nWorstExitCode = 0;
    std::vector<std::optional<UnitRecord>> m_lastRecords;
    std::unique_ptr<CUnitReport> m_pReport;
    std::vector<std::unique_ptr<CPortWorker>> m_workers;
};
