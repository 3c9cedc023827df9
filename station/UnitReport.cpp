/*
 * Appends records to an open report file and, when it works on a folder, switches files by date. A
 * non-empty m_folder selects that daily mode: OpenDaily sets it, Open clears it, and Append then
 * compares the path for the record's time with m_path. Public methods hold m_mutex while they use
 * this state and call OpenPath and ClosePath, which must not lock it again.
 */
#include "station/UnitReport.h"

#include <cstdio>
#include <filesystem>

CUnitReport::~CUnitReport() {
    Close();
}

std::string CUnitReport::DailyFileName(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounds down to the UTC day, so 2026-12-16 23:59:59.9 still gives 2026-12-16.
    const year_month_day date{floor<days>(time)};
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02u-%02u.jsonl", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return name;
}

std::string CUnitReport::DailyFilePath(const std::string& folder,
                                       std::chrono::system_clock::time_point time) {
    const std::string name = DailyFileName(time);
    // Going through char8_t makes the path read the bytes as UTF-8; on Windows plain char would be
    // taken in the system's code page.
    const std::u8string path = (std::filesystem::path(std::u8string(folder.begin(), folder.end())) /
                                std::u8string(name.begin(), name.end()))
                                   .u8string();
    return std::string(path.begin(), path.end());
}

bool CUnitReport::Open(const std::string& path, std::string& problem) {
    const std::lock_guard lock(m_mutex);
    ClosePath();
    m_folder.clear();
    return OpenPath(path, problem);
}

bool CUnitReport::OpenDaily(const std::string& folder, std::string& problem) {
    const std::lock_guard lock(m_mutex);
    ClosePath();
    m_folder = folder;
    return OpenPath(DailyFilePath(folder, std::chrono::system_clock::now()), problem);
}

bool CUnitReport::IsOpen() const {
    const std::lock_guard lock(m_mutex);
    return m_hFile != kNoReportFile;
}

std::string CUnitReport::CurrentPath() const {
    const std::lock_guard lock(m_mutex);
    return m_path;
}

bool CUnitReport::Append(const UnitRecord& record) {
    std::string problem;
    return Append(record, problem);
}

bool CUnitReport::Append(const UnitRecord& record, std::string& problem) {
    const std::string line = FormatUnitRecord(record);
    const std::lock_guard lock(m_mutex);
    if (!m_folder.empty()) {
        // A night shift's records go into the file of the day they ended on.
        const std::string path = DailyFilePath(m_folder, record.time);
        // The date may also go back: a record of 23:59:59 that arrives after one of 00:00:01
        // reopens the older day's file, and the next record switches again.
        if (path != m_path) {
            ClosePath();
            if (!OpenPath(path, problem))
                return false;
        }
    }
    if (m_hFile == kNoReportFile) {
        problem = "cannot write the report: it is not open";
        return false;
    }
    std::string reason;
    if (AppendReportLine(m_hFile, line, reason))
        return true;
    problem = "cannot write the report " + m_path + ": " + reason;
    return false;
}

void CUnitReport::Close() {
    const std::lock_guard lock(m_mutex);
    ClosePath();
}

// Overwrites m_hFile without closing it, so callers run ClosePath first or the old handle would
// leak.
bool CUnitReport::OpenPath(const std::string& path, std::string& problem) {
    std::string reason;
    m_hFile = OpenReportFile(path, reason);
    m_path = path;
    if (m_hFile != kNoReportFile)
        return true;
    problem = "cannot write the report " + path + ": " + reason;
    return false;
}

void CUnitReport::ClosePath() {
    if (m_hFile != kNoReportFile)
        CloseReportFile(m_hFile);
    // IsOpen and Append test for this value, and it keeps the destructor from closing the handle
    // again after Close.
    m_hFile = kNoReportFile;
}
