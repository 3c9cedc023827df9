/*
 * Shows a station's run on the terminal: messages scroll by while a board with a row per port is
 * redrawn beneath them. The reporting methods take the mutex, update the stored state and, where
 * there is something to say, erase the board before printing, so that the text lands where the
 * board stood. The board comes back with the next Redraw, the one place that draws it. WriteOut,
 * EraseBoard and DrawBoard take no lock themselves and rely on the caller holding it. PrintSummary
 * removes the board and writes the closing totals.
 */
#include "cli/StationConsole.h"

#include "cli/Platform.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kBarWidth = 20;

// One line, written with one call, so that lines of different ports never mix. False when the
// stream's reader has gone.
bool WriteLine(std::FILE* stream, const std::string& line) {
    // Flushing here is what brings a lost reader to light. A flush that fails for a reason other
    // than EPIPE still gives true.
    std::fwrite(line.data(), 1, line.size(), stream);
    return std::fflush(stream) == 0 || errno != EPIPE;
}

// The row cut to fit in columns - 1 columns (a row that filled the last column would leave some
// terminals waiting to wrap, and the next row would start a line too low), counting each UTF-8
// character as one column.
std::string FitRow(const std::string& row, int columns) {
    const int fit = std::max(columns - 1, 1);
    int used = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Continuation bytes in UTF-8 have the form 10xxxxxx and take no column. With 80 columns
        // fit is 79: a row of 79 characters stays whole, and a longer one is cut just before its
        // 80th character, never inside one.
        const bool bStartsCharacter = (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
        if (bStartsCharacter && used++ == fit)
            return row.substr(0, i);
    }
    return row;
}

} // namespace

// Both lists are in port order, and devicePaths needs an entry for each label. The position in
// them is the portIndex that the other methods take.
CStationConsole::CStationConsole(std::vector<std::string> portLabels,
                                 std::vector<std::string> devicePaths, bool showBoard, bool verbose)
    : m_bShowBoard(showBoard), m_bVerbose(verbose) {
    m_ports.resize(portLabels.size());
    for (std::size_t i = 0; i < portLabels.size(); ++i) {
        m_ports[i].label = std::move(portLabels[i]);
        m_ports[i].device = std::move(devicePaths[i]);
    }
}

void CStationConsole::OnPortState(std::size_t portIndex, PortState state, std::string_view detail) {
    const std::lock_guard lock(m_mutex);
    BoardRow& port = m_ports[portIndex];
    port.state = state;
    // The clock and the byte count start again together, so that the board's rate covers the
    // present unit alone.
    if (state == PortState::Upgrading) {
        port.unitStart = Clock::now();
        port.bytesAcked = 0;
    }
    if (state == PortState::Unavailable) {
        EraseBoard();
        WriteLine(stderr,
                  "upgrade-cli: cannot open " + port.device + ": " + std::string(detail) + "\n");
    }
}

void CStationConsole::OnStatusLine(std::size_t portIndex, std::string_view line) {
    const std::lock_guard lock(m_mutex);
    BoardRow& port = m_ports[portIndex];
    port.stage = line;
    EraseBoard();
    WriteOut(port.label + ": " + std::string(line) + "\n");
}

// Changes only the board's row: nothing is printed, and the text shows at the next Redraw.
void CStationConsole::OnStepLine(std::size_t portIndex, std::string_view text) {
    const std::lock_guard lock(m_mutex);
    m_ports[portIndex].stage = text;
}

void CStationConsole::OnRecordFailed(std::size_t portIndex, std::string_view problem) {
    const std::lock_guard lock(m_mutex);
    EraseBoard();
    WriteLine(stderr, "upgrade-cli: " + m_ports[portIndex].label + ": the record of this unit " +
                          "was not written: " + std::string(problem) +
                          "; no further unit is started\n");
}

void CStationConsole::OnLeftoverSettled(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    EraseBoard();
    WriteLine(stderr, "upgrade-cli: left reserved by an earlier run: " + std::string(text) + "\n");
}

// The number goes to standard output with the unit's other lines, and onto the board's row.
void CStationConsole::OnSerialTaken(std::size_t portIndex, std::string_view serial) {
    const std::lock_guard lock(m_mutex);
    BoardRow& port = m_ports[portIndex];
    port.serial = serial;
    EraseBoard();
    WriteOut(port.label + ": Serial number " + port.serial + "\n");
}

// The pool has one line for the whole board, whichever port reported it, and it too waits for the
// next Redraw.
void CStationConsole::OnPoolState(std::size_t /*portIndex*/, const PoolState& state) {
    const std::lock_guard lock(m_mutex);
    m_poolLine = PoolStateText(state);
}

void CStationConsole::OnLineStopped(std::size_t portIndex, LineDbFault fault,
                                    std::string_view problem) {
    const std::lock_guard lock(m_mutex);
    EraseBoard();
    // An empty pool is not a lost database, so its problem is printed as it stands; other faults
    // get the prefix.
    const std::string what = fault == LineDbFault::EmptyPool
                                 ? std::string(problem)
                                 : "the line's database was lost: " + std::string(problem);
    WriteLine(stderr, "upgrade-cli: " + m_ports[portIndex].label + ": " + what +
                          "; no further unit is started\n");
}

// After the first lost write, further text for standard output is dropped, while messages on
// standard error go on.
void CStationConsole::WriteOut(const std::string& text) {
    if (m_bOutputLost.load())
        return;
    if (!WriteLine(stdout, text))
        m_bOutputLost.store(true);
}

// Only stores the counts. Drawing is left to Redraw, so frequent progress reports cause no
// terminal output of their own.
void CStationConsole::OnProgress(std::size_t portIndex, std::uint64_t bytesAcked,
                                 std::uint64_t payloadBytes) {
    const std::lock_guard lock(m_mutex);
    m_ports[portIndex].bytesAcked = bytesAcked;
    m_ports[portIndex].payloadBytes = payloadBytes;
}

void CStationConsole::OnBlockResent(std::size_t portIndex, const BlockResend& resend) {
    const std::lock_guard lock(m_mutex);
    BoardRow& port = m_ports[portIndex];
    // Retries add up over a port's units: the start of a new unit does not reset them.
    ++port.retries;
    if (m_bVerbose) {
        EraseBoard();
        WriteLine(stderr, "upgrade-cli: " + port.label + ": " + DescribeResend(resend) + "\n");
    }
}

void CStationConsole::OnUnitFinished(std::size_t portIndex, const UnitRecord& record,
                                     const StationTally& portTally, const StationTally& runTally) {
    const std::lock_guard lock(m_mutex);
    BoardRow& port = m_ports[portIndex];
    port.hasUnit = true;
    port.lastResult = record.result;
    // A later pass leaves this text alone, because PrintSummary still names the failure when the
    // port's last unit passed.
    if (record.result == UnitResult::Failed)
        port.lastFailure = record.status;
    port.tally = portTally;
    m_run = runTally;
    if (m_bVerbose) {
        char text[64];
        std::snprintf(text, sizeof text, " in %.3f s\n", record.seconds);
        EraseBoard();
        WriteLine(stderr, "upgrade-cli: " + port.label + ": unit " + std::to_string(record.unit) +
                              " " + UnitResultName(record.result) + text);
    }
}

void CStationConsole::Redraw() {
    const std::lock_guard lock(m_mutex);
    if (!m_bShowBoard)
        return;
    EraseBoard();
    DrawBoard();
}

// The cursor must stand on the line just below the board, so anything printed without calling this
// first would make the move up miss the first row. The zero count makes repeated calls harmless.
void CStationConsole::EraseBoard() {
    if (m_nBoardLines == 0)
        return;
    // Up to the board's first row, then clear to the end of the screen.
    WriteLine(stderr, "\033[" + std::to_string(m_nBoardLines) + "F\033[J");
    m_nBoardLines = 0;
}

void CStationConsole::DrawBoard() {
    const auto now = Clock::now();
    const int columns = TerminalColumns();
    std::size_t nLabelWidth = 4;
    // The same text serves for measuring and for printing, so the label column is wide enough for
    // the longest label with its serial number.
    const auto labelOf = [](const BoardRow& port) {
        return port.serial.empty() ? port.label : port.label + " " + port.serial;
    };
    for (const BoardRow& port : m_ports)
        nLabelWidth = std::max(nLabelWidth, labelOf(port).size());
    std::string board;
    for (const BoardRow& port : m_ports) {
        // Without a known payload size the bar is full for a passed port and empty otherwise. With
        // one, 512 of 1024 bytes give 0.5 and 10 of the 20 cells; the cast rounds down, so 99%
        // fills 19 cells and the last one waits for the end.
        const double fraction =
            port.payloadBytes > 0
                ? std::min(1.0, static_cast<double>(port.bytesAcked) / port.payloadBytes)
                : (port.state == PortState::Passed ? 1.0 : 0.0);
        const int filled = static_cast<int>(fraction * kBarWidth);
        std::string bar(kBarWidth, '.');
        std::fill_n(bar.begin(), filled, '#');
        const double elapsed = std::chrono::duration<double>(now - port.unitStart).count();
        // Shown only during an upgrade, and the test for elapsed avoids a division by zero. 204800
        // bytes in 4 seconds come out as 50.0 KiB/s.
        const double rate = port.state == PortState::Upgrading && elapsed > 0
                                ? static_cast<double>(port.bytesAcked) / elapsed / 1024.0
                                : 0.0;
        std::string stage = PortStateName(port.state);
        if (port.state == PortState::Upgrading && !port.stage.empty())
            stage = port.stage;
        // The retries of a noisy line come before the byte counts, so that an 80-column
        // terminal still shows them; a clean line's row has none.
        char retries[32] = "";
        if (port.retries > 0)
            std::snprintf(retries, sizeof retries, " %llu retries",
                          static_cast<unsigned long long>(port.retries));
        char row[512];
        // The stage is padded or cut to 26 characters so that the bars line up from row to row.
        std::snprintf(row, sizeof row, "%-*s  %-26.26s [%s]%s %10llu/%llu bytes %7.1f KiB/s",
                      static_cast<int>(nLabelWidth), labelOf(port).c_str(), stage.c_str(),
                      bar.c_str(), retries, static_cast<unsigned long long>(port.bytesAcked),
                      static_cast<unsigned long long>(port.payloadBytes), rate);
        board += FitRow(row, columns) + "\n";
    }
    if (!m_poolLine.empty())
        board += FitRow(m_poolLine, columns) + "\n";
    WriteLine(stderr, board);
    // Must equal the terminal lines just written, since EraseBoard moves up by this number: three
    // ports and a pool line make 4. This holds because FitRow keeps rows from wrapping.
    m_nBoardLines = static_cast<int>(m_ports.size()) + (m_poolLine.empty() ? 0 : 1);
}

void CStationConsole::PrintSummary() {
    const std::lock_guard lock(m_mutex);
    EraseBoard();
    std::string summary;
    for (const BoardRow& port : m_ports) {
        summary += port.label + ": ";
        // The order of the tests matters: an interrupted last unit comes first, then a failure
        // anywhere in the port's tally. A port with one failed unit followed by a passed one is
        // therefore still reported as failed.
        if (!port.hasUnit)
            summary += "no unit";
        else if (port.lastResult == UnitResult::Interrupted)
            summary += "interrupted";
        else if (port.tally.failed > 0)
            summary += "failed: " + port.lastFailure;
        else
            summary += "passed";
        summary += "\n";
    }
    summary +=
        std::to_string(m_run.passed) + " passed, " + std::to_string(m_run.failed) + " failed";
    if (m_run.interrupted > 0)
        summary += ", " + std::to_string(m_run.interrupted) + " interrupted";
    summary += "\n";
    WriteOut(summary);
}
