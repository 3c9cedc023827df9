#pragma once

#include "linedb/LineDatabase.h"

#include <memory>
#include <string>

// The line's database on a PostgreSQL server, for stations on several PCs: takes that skip rows
// another station has locked, a station's claim held as a session's advisory lock, and a
// connection that broke between units opened again once before giving up.
LineDbError OpenPgLineDatabase(const std::string& uri, std::unique_ptr<ILineDatabase>& database);
