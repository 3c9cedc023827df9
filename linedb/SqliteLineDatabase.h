#pragma once

#include "linedb/LineDatabase.h"

#include <memory>
#include <string>

// The line's database in an SQLite file, for one PC: WAL, durable commits, a busy timeout, and
// BEGIN IMMEDIATE for every change so that two writers queue instead of failing halfway.
LineDbError OpenSqliteLineDatabase(const std::string& path,
                                   std::unique_ptr<ILineDatabase>& database);
