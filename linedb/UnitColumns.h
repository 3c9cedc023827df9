#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

// The units table: a column for each field of a unit's JSON record, and before them the station,
// the pool and the serial number, which the station knows beside the record. The whole record is
// kept as text too (column "record"), so a field added to it later is not lost.
enum class ColumnKind { Text, Integer, Real, Boolean, Time };

struct UnitColumn {
    const char* name;
    ColumnKind kind;
    bool bFromRecord; // filled from the record's field of the same name
};

// station, pool, serial, then time, port, device, unit, result, exit_code, stage, status,
// bytes_acked, payload_bytes, payload_sha256, image, version, profile, verified, step, retries,
// baud, seconds.
std::span<const UnitColumn> UnitColumns();

// A unit's row: each column's value as text (none for NULL) in the order of UnitColumns(). False,
// with the problem, when the record is not a JSON object or a field has the wrong type.
struct UnitRowValues {
    std::vector<std::optional<std::string>> values;
    bool bPassed = false; // the record's result is "passed"
};
bool UnitRowFromRecord(const std::string& station, const std::optional<std::string>& pool,
                       const std::optional<std::string>& serial, const std::string& recordJson,
                       UnitRowValues& row, std::string& problem);

// The columns' names joined with ", ", for SQL that both engines share.
std::string UnitColumnList();
