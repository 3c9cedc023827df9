// A build without libpq (the Windows build): a postgresql:// URL is understood, and refused with
// a reason the operator can act on, before anything else happens.
#include "linedb/PgLineDatabase.h"

LineDbError OpenPgLineDatabase(const std::string&, std::unique_ptr<ILineDatabase>&) {
    return BadInput("this build of the program has no PostgreSQL client, so it cannot open a "
                    "postgresql:// database: use an SQLite file on this PC (sqlite:PATH)");
}
