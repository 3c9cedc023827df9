#pragma once

#include "linedb/LineDatabase.h"
#include "linedb/SerialText.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// How both engines write a pool's rows without holding up the line: in short transactions, the
// rows hidden until one last transaction shows them.

// Each engine's first batch size; SetBatchRows changes it.
inline constexpr std::size_t kStagingRows = 50000;

// One row to write: its place in the pool, its number, and its line in the list (0 for a counted
// pool).
struct StagedRow {
    std::int64_t id = 0;
    std::string value;
    std::size_t line = 0;
};

// The rows of a create or an import, one by one; Bad with why in problem for a list's bad line.
using RowSource = std::function<ISerialList::Read(StagedRow& row, std::string& problem)>;

RowSource CountedRows(const PoolRange& range, const SerialFormat& format);
RowSource ListedRows(ISerialList& list, std::int64_t firstId);
