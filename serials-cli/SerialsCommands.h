#pragma once

#include "linedb/LineDatabase.h"
#include "serials-cli/SerialsOptions.h"
#include "transfer/ExitCode.h"

#include <cstdio>

// How upgrade-serials ends: with the codes upgrade-cli gives the same faults.
inline constexpr int kSerialsDone = ExitStatus(ExitCode::Success);
inline constexpr int kSerialsBadInput = ExitStatus(ExitCode::Usage);
inline constexpr int kSerialsDatabaseUnavailable = ExitStatus(ExitCode::DatabaseLost);

// The exit status for a fault of the line's database.
int SerialsExitStatus(const LineDbError& error);

// Runs the command on the open database; its output goes to out, faults to standard error.
int RunSerialsCommand(const SerialsOptions& options, ILineDatabase& database, std::FILE* out);

// The pool's status as text lines, or as one JSON object.
std::string StatusText(const PoolStatus& status);
std::string StatusJson(const PoolStatus& status);

// The units as a table of text, as JSON lines (each record with its station, pool and serial) or
// as CSV with a header line.
std::string HistoryText(const std::vector<HistoryRow>& rows, HistoryFormat format);
