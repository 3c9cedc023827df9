/*
 * Turns a unit's JSON record into column values for the units table, with one constant table as
 * the source of column names, kinds and order. The row builder walks that table and converts each
 * record field to text or NULL by its column's kind, stopping at the first misfit. The column list
 * for SQL comes from the same table, so names and values line up by position.
 */
#include "linedb/UnitColumns.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace {

// The three columns not filled from the record must stay first and in this order, because
// UnitRowFromRecord pushes their values by hand before its loop.
constexpr std::array kColumns = {
    UnitColumn{"station", ColumnKind::Text, false},
    UnitColumn{"pool", ColumnKind::Text, false},
    UnitColumn{"serial", ColumnKind::Text, false},
    UnitColumn{"time", ColumnKind::Time, true},
    UnitColumn{"port", ColumnKind::Text, true},
    UnitColumn{"device", ColumnKind::Text, true},
    UnitColumn{"unit", ColumnKind::Integer, true},
    UnitColumn{"result", ColumnKind::Text, true},
    UnitColumn{"exit_code", ColumnKind::Integer, true},
    UnitColumn{"stage", ColumnKind::Text, true},
    UnitColumn{"status", ColumnKind::Text, true},
    UnitColumn{"bytes_acked", ColumnKind::Integer, true},
    UnitColumn{"payload_bytes", ColumnKind::Integer, true},
    UnitColumn{"payload_sha256", ColumnKind::Text, true},
    UnitColumn{"image", ColumnKind::Text, true},
    UnitColumn{"version", ColumnKind::Text, true},
    UnitColumn{"profile", ColumnKind::Text, true},
    UnitColumn{"verified", ColumnKind::Boolean, true},
    UnitColumn{"step", ColumnKind::Text, true},
    UnitColumn{"retries", ColumnKind::Integer, true},
    UnitColumn{"baud", ColumnKind::Integer, true},
    UnitColumn{"seconds", ColumnKind::Real, true},
};

// The field as the column's text; false when its type does not fit the column.
bool FieldText(const nlohmann::json& field, ColumnKind kind, std::optional<std::string>& text) {
    if (field.is_null()) {
        text.reset();
        return true;
    }
    switch (kind) {
    case ColumnKind::Text:
    case ColumnKind::Time:
        if (!field.is_string())
            return false;
        text = field.get<std::string>();
        return true;
    // A number written with a fraction is refused even when whole: 3 fits, 3.0 does not.
    case ColumnKind::Integer:
        if (!field.is_number_integer())
            return false;
        text = field.dump();
        return true;
    // Whole numbers are accepted too. Seventeen significant digits let the text read back as the
    // same double, so 0.1 becomes 0.10000000000000001; the longest result, 24 characters, fits the
    // buffer.
    case ColumnKind::Real: {
        if (!field.is_number())
            return false;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.17g", field.get<double>());
        text = std::string(digits);
        return true;
    }
    case ColumnKind::Boolean:
        if (!field.is_boolean())
            return false;
        text = std::string(field.get<bool>() ? "true" : "false");
        return true;
    }
    return false;
}

} // namespace

std::span<const UnitColumn> UnitColumns() {
    return kColumns;
}

std::string UnitColumnList() {
    std::string list;
    for (const UnitColumn& column : kColumns) {
        if (!list.empty())
            list += ", ";
        list += column.name;
    }
    return list;
}

// Use row only after true: a misfit field leaves it partly filled.
bool UnitRowFromRecord(const std::string& station, const std::optional<std::string>& pool,
                       const std::optional<std::string>& serial, const std::string& recordJson,
                       UnitRowValues& row, std::string& problem) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // takes the same error path as an array.
    const nlohmann::json record = nlohmann::json::parse(recordJson, nullptr, false);
    if (!record.is_object()) {
        problem = "a unit's record is not a JSON object";
        return false;
    }
    row.values.clear();
    row.values.emplace_back(station);
    row.values.push_back(pool);
    row.values.push_back(serial);
    for (const UnitColumn& column : kColumns) {
        if (!column.bFromRecord)
            continue;
        // Stays empty when the field is absent, so a missing field and an explicit null both
        // become NULL.
        std::optional<std::string> text;
        const auto field = record.find(column.name);
        if (field != record.end() && !FieldText(*field, column.kind, text)) {
            problem = std::string("a unit's record has an unfit \"") + column.name +
                      "\": " + field->dump();
            return false;
        }
        row.values.push_back(std::move(text));
    }
    const auto result = record.find("result");
    row.bPassed = result != record.end() && *result == "passed";
    return true;
}
