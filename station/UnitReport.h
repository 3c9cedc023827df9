#pragma once

#include "station/ReportFile.h"
#include "station/UnitRecord.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// The report file: one line per finished unit, appended whole and on disk before Append returns,
// so that a crash loses at most the units in flight and several processes may append to one
// file. Either one file, or a folder with a file a day named by the UTC date of the records in
// it ("2026-12-16.jsonl"): each record goes into the file of its own date, as the times in it
// are UTC too. Append may be called from several threads at once.
class CUnitReport {
public:
    CUnitReport() = default;
    ~CUnitReport();
    CUnitReport(const CUnitReport&) = delete;
    CUnitReport& operator=(const CUnitReport&) = delete;

    // Opens (creating it when needed) path for appending. False, with the system's reason in
    // problem, when it cannot be written or is not a regular file.
    bool Open(const std::string& path, std::string& problem);
    // A file a day in folder; opens the file of today's UTC date to see that it can be written.
    bool OpenDaily(const std::string& folder, std::string& problem);
    bool IsOpen() const;
    // The file that the last record went to (or that Open opened).
    std::string CurrentPath() const;

    // False, with the file's path and the system's reason in problem, when the line may not have
    // reached the disk whole.
    bool Append(const UnitRecord& record, std::string& problem);
    bool Append(const UnitRecord& record);
    void Close();

    // "2026-12-16.jsonl": the name of the daily file that a record of this time goes into.
    static std::string DailyFileName(std::chrono::system_clock::time_point time);
    // That file in folder (UTF-8), where OpenDaily's records of this time go.
    static std::string DailyFilePath(const std::string& folder,
                                     std::chrono::system_clock::time_point time);

private:
    // Under m_mutex.
    bool OpenPath(const std::string& path, std::string& problem);
    void ClosePath();

    mutable std::mutex m_mutex;
    std::string m_folder; // the daily files' folder; empty for one file
    std::string m_path;   // the file open now
    std::intptr_t m_hFile = kNoReportFile;
};
