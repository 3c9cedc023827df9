#pragma once

#include "image/FirmwareImage.h"
#include "linedb/LineDatabase.h"
#include "station/StationLedger.h"
#include "station/StationRun.h"
#include "station/UnitPayload.h"
#include "station/UnitRecord.h"
#include "transfer/UpgradeTransfer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// One port's share of the line's database: each unit takes its serial number from the pool
// before its first step, carries it in its payload when the profile has a [serial] table, and
// settles it with its record after its last step, on the port's own connection. A pool that is
// empty, or a database that cannot be reached even after one reconnect, stops the line.
//
// Threads: used by its port's worker thread only.
class CPortSerials {
public:
    // database: the port's own connection, none without the line's database. say shows a line
    // in the port's status, as the unit's own lines are shown.
    CPortSerials(const StationRun& run, std::size_t portIndex, IStationLedger& ledger,
                 std::unique_ptr<ILineDatabase> database,
                 std::function<void(const std::string&)> say);

    // Takes the unit's number when the run draws them. False when the line stopped instead.
    bool Take(std::uint64_t unit, const std::string& port, std::optional<TakenSerial>& serial);

    // Puts the number into the unit's facts and, with [serial], into the payload that transfer
    // reads from image, with the payload's checksums then the unit's own. Gives the problem that
    // keeps the unit from starting, or nothing.
    std::string PatchPayload(const std::string& serial, CFirmwareImage& image,
                             CUpgradeTransfer& transfer, PayloadFacts& facts);

    // Marks the unit's number as sent, before the first byte that may carry it goes to the
    // device: from then on nothing frees it without the unit's known outcome. False when the line
    // stopped instead; the unit must then send nothing.
    bool MarkSent(const std::optional<TakenSerial>& serial);
    bool Sent() const { return m_bSent; }

    // The unit's record into the units table and its number to used, free or burnt, in one
    // transaction. The outcome goes to the station's journal first, and leaves it once the
    // settle landed. A database that cannot take it stops the line; the number stays reserved
    // for this station, the journal keeps the outcome for the station's next start, and the
    // record still goes to the report.
    void Settle(const UnitRecord& record, const std::optional<TakenSerial>& serial);

private:
    void TellPoolState();

    const StationRun& m_run;
    std::size_t m_nPortIndex;
    IStationLedger& m_ledger;
    std::unique_ptr<ILineDatabase> m_pDatabase;
    std::function<void(const std::string&)> m_say;
    UnitPayload m_unitPayload; // with [serial]: the unit's number in its payload
    bool m_bSent = false;      // the unit in progress: its number is marked sent
};
