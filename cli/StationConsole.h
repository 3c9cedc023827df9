#pragma once

#include "station/StationObserver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// The terminal as the station's front end. Standard output gets every status line, prefixed
// with its port as the operator wrote it ("COM3: Upgrading...."), whole lines only, and at the
// end a line per port and the tally. Standard error, when it is a terminal, shows a board with a
// row per port, redrawn from a snapshot by the main thread at most ten times a second.
class CStationConsole : public IStationObserver {
public:
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    CStationConsole(std::vector<std::string> portLabels, std::vector<std::string> devicePaths,
                    bool showBoard, bool verbose);

    void OnPortState(std::size_t portIndex, PortState state, std::string_view detail) override;
    void OnStatusLine(std::size_t portIndex, std::string_view line) override;
    // The board's stage column shows the step in progress; its line comes when it ends.
    void OnStepLine(std::size_t portIndex, std::string_view text) override;
    void OnProgress(std::size_t portIndex, std::uint64_t bytesAcked,
                    std::uint64_t payloadBytes) override;
    void OnBlockResent(std::size_t portIndex, const BlockResend& resend) override;
    void OnUnitFinished(std::size_t portIndex, const UnitRecord& record,
                        const StationTally& portTally, const StationTally& runTally) override;
    void OnRecordFailed(std::size_t portIndex, std::string_view problem) override;
    void OnLeftoverSettled(std::string_view text) override;
    void OnSerialTaken(std::size_t portIndex, std::string_view serial) override;
    void OnPoolState(std::size_t portIndex, const PoolState& state) override;
    void OnLineStopped(std::size_t portIndex, LineDbFault fault, std::string_view problem) override;
    void OnStationFinished() override {}

    // Main thread: redraws the board if it is shown and due. Each row is cut to the terminal's
    // width, so that every row takes one line and the board is redrawn in place.
    void Redraw();
    // Whether standard output's reader went away (| head, a dead tee): the run is then stopped
    // as on SIGTERM, and nothing more goes to standard output.
    bool OutputLost() const { return m_bOutputLost.load(); }
    // Main thread, once the station has finished: takes the board away, then prints a line per
    // port and "N passed, M failed".
    void PrintSummary();

private:
    using Clock = std::chrono::steady_clock;

    struct BoardRow {
        std::string label;
        std::string device;
        PortState state = PortState::Opening;
        std::string stage; // the last status line
        std::uint64_t bytesAcked = 0;
        std::uint64_t payloadBytes = 0;
        Clock::time_point unitStart{};
        StationTally tally;        // as the station last counted it
        std::uint64_t retries = 0; // blocks sent again on this port since the start
        std::string lastFailure;
        std::string serial; // of the unit in progress or the last
        UnitResult lastResult = UnitResult::Passed;
        bool hasUnit = false;
    };

    // Under m_mutex.
    void EraseBoard();
    void DrawBoard();
    void WriteOut(const std::string& text);

    std::mutex m_mutex;
    std::vector<BoardRow> m_ports;
    bool m_bShowBoard;
    bool m_bVerbose;
    int m_nBoardLines = 0;  // rows on the screen now
    StationTally m_run;     // as the station last counted it
    std::string m_poolLine; // "Next VB-000123 · 4,876 left" below the rows; empty without a pool
    std::atomic<bool> m_bOutputLost{false};
};
