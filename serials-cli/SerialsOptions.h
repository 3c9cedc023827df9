#pragma once

#include "linedb/LineDatabase.h"

#include <optional>
#include <string>

// The command line of upgrade-serials: the line database's pools and history for a person.
enum class SerialsCommand { None, Create, Import, Status, Release, History };
enum class HistoryFormat { Text, Json, Csv };

struct SerialsOptions {
    bool help = false;
    bool version = false;
    std::string url; // --db
    SerialsCommand command = SerialsCommand::None;
    std::string pool;
    PoolRange range;      // create
    std::string listPath; // import
    bool json = false;    // status
    std::string station;  // release
    FailurePolicy policy = FailurePolicy::Reuse;
    HistoryFilter filter; // history
    HistoryFormat format = HistoryFormat::Text;
};

extern const char* const kSerialsUsage;

// False, with the problem in one line, when the command line cannot be used; nothing has touched
// a database then.
bool ParseSerialsOptions(int argc, const char* const* argv, SerialsOptions& options,
                         std::string& problem);
