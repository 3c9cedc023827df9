#pragma once

#include "linedb/LineDatabase.h"
#include "station/ReportFile.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct StationConfig;

// A unit whose settle is kept in the journal until it lands.
struct UnsettledUnit {
    std::string key; // the reservation's token, or one of its own for a unit without a number
    SettledUnit unit;
};

// Where a station keeps the settles it has not seen land: beside its report ("units.jsonl" ->
// "units.jsonl.STATION.unsettled"), in its report folder ("STATION.unsettled"), beside an SQLite
// database without a report ("line.db.station.STATION.unsettled"), else "STATION.unsettled" in
// the working folder. Named by the station, since several stations may append to one report;
// bytes a file name cannot hold are written %XX.
std::string SettleJournalPath(const StationConfig& config);

// The station's journal of settles: each unit's outcome is on disk before its settle is tried,
// and is marked landed once the database took it, so that an outcome survives a database that
// failed the settle, a kill and a power cut, and is settled at the station's next start. The file
// is removed whenever nothing in it waits.
//
// Threads: Add and Landed from any port's worker at once.
class CSettleJournal {
public:
    explicit CSettleJournal(std::string path) : m_path(std::move(path)) {}
    ~CSettleJournal();
    CSettleJournal(const CSettleJournal&) = delete;
    CSettleJournal& operator=(const CSettleJournal&) = delete;

    const std::string& Path() const { return m_path; }

    // The units an earlier run left unsettled, oldest first; they wait in the journal until
    // Landed. False, with why in problem, when the file is there but cannot be read.
    bool Load(std::vector<UnsettledUnit>& units, std::string& problem);
    // On disk before it returns. False, with why in problem, when it may not be.
    bool Add(const UnsettledUnit& unit, std::string& problem);
    // The unit's settle landed (or has nothing left to do): it no longer waits.
    bool Landed(const std::string& key, std::string& problem);

private:
    bool Append(const std::string& line, std::string& problem);

    std::mutex m_mutex;
    std::string m_path;
    std::intptr_t m_file = kNoReportFile;
    std::set<std::string> m_waiting; // keys
};
