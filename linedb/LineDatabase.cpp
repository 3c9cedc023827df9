/*
 * Picks the engine for a database URL and holds the rules on a number's state that do not depend
 * on the engine. OpenLineDatabase tries the PostgreSQL schemes first, then takes off an sqlite:
 * prefix, and turns away other schemes and key=value strings before the rest is used as a file
 * path. A list held in memory is wrapped as an ISerialList, so both forms of import run through
 * the same virtual call.
 */
#include "linedb/LineDatabase.h"

#include "linedb/PasswordMask.h"
#include "linedb/PgLineDatabase.h"
#include "linedb/SqliteLineDatabase.h"

#include <string_view>

namespace {

// libpq's key=value form ("host=db dbname=line password=..."): not a file name, though it would
// make one. The keys a conninfo string starts with in practice.
bool IsConninfo(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return false;
    text.remove_prefix(start);
    // The key ends at a blank or at '=', and blanks may stand between the two: "host = db" gives
    // end 4 and equals 5, so the key is host. With neither in the text, end is npos, the next
    // search finds nothing and the text passes as a path.
    const std::size_t end = text.find_first_of(" \t=");
    const std::string_view key = text.substr(0, end);
    const std::size_t equals = text.find_first_not_of(" \t", end);
    if (equals == std::string_view::npos || text[equals] != '=')
        return false;
    for (const std::string_view known : {"host", "hostaddr", "port", "dbname", "user", "password",
                                         "passfile", "service", "sslmode", "connect_timeout"}) {
        // The whole key must match, case included, so a file named hosts=old.db is still taken as
        // a path.
        if (key == known)
            return true;
    }
    return false;
}

} // namespace

const char* SerialStateName(SerialState state) {
    switch (state) {
    case SerialState::Free:
        return "free";
    case SerialState::Reserved:
        return "reserved";
    case SerialState::Used:
        return "used";
    case SerialState::Burnt:
        return "burnt";
    }
    return "free";
}

bool ParseFailurePolicy(const std::string& word, FailurePolicy& policy, std::string& problem) {
    if (word == "reuse" || word == "burn") {
        // policy is written only for a known word; after a failure the caller's value stands as it
        // was.
        policy = word == "burn" ? FailurePolicy::Burn : FailurePolicy::Reuse;
        return true;
    }
    problem = "--on-failure must be reuse or burn, not \"" + word + "\"";
    return false;
}

SerialState StateAfterUnit(bool bPassed, FailurePolicy policy) {
    if (bPassed)
        return SerialState::Used;
    return policy == FailurePolicy::Burn ? SerialState::Burnt : SerialState::Free;
}

SerialState StateAfterSettle(const SettledUnit& unit, bool bPassed) {
    // A pass comes first: a passed unit's number is Used even with outcomeUnknown set. The flag
    // overrides the policy only for a unit that did not pass.
    if (!bPassed && unit.outcomeUnknown)
        return SerialState::Burnt;
    return StateAfterUnit(bPassed, unit.onFailure);
}

namespace {

// A list already in memory, as a test or a small caller gives it.
class CListedSerials final : public ISerialList {
public:
    explicit CListedSerials(const std::vector<ListedSerial>& serials) : m_serials(serials) {}

    Read Next(ListedSerial& serial, std::string&) override {
        if (m_nNext == m_serials.size())
            return Read::End;
        serial = m_serials[m_nNext++];
        return Read::Serial;
    }
    std::size_t FirstLine(const std::string& value) override {
        // Searches from the front without moving m_nNext, so it can be called in the middle of a
        // run of Next calls.
        for (const ListedSerial& serial : m_serials) {
            if (serial.value == value)
                return serial.line;
        }
        return 0;
    }

private:
    // Held by reference: the caller's vector must outlive this object and stay unchanged while it
    // is read.
    const std::vector<ListedSerial>& m_serials;
    std::size_t m_nNext = 0;
};

} // namespace

LineDbError ILineDatabase::ImportSerials(const std::string& pool,
                                         const std::vector<ListedSerial>& serials) {
    CListedSerials list(serials);
    return ImportSerials(pool, list);
}

LineDbError OpenLineDatabase(const std::string& url, std::unique_ptr<ILineDatabase>& database) {
    const std::string_view text = url;
    if (text.starts_with("postgresql://") || text.starts_with("postgres://"))
        return OpenPgLineDatabase(url, database);
    std::string_view path = text;
    const bool bSqlite = text.starts_with("sqlite:");
    if (bSqlite)
        path.remove_prefix(std::string_view("sqlite:").size());
    // The shown URL is appended to a string rather than added to a literal: GCC 12 warns
    // wrongly (-Wrestrict) about a literal + a temporary string at -O2.
    std::string shown = "\"";
    shown += UrlWithoutPassword(url);
    shown += '"';
    // Checked only without the prefix: "sqlite:host=a" opens a file named host=a, while "host=a"
    // alone is refused.
    if (!bSqlite && (text.find("://") != std::string_view::npos || IsConninfo(text)))
        return BadInput(shown + " is not a database this program knows: give sqlite:PATH, a path, "
                                "or a postgresql:// URI");
    // An empty url ends here as well as a bare "sqlite:".
    if (path.empty())
        return BadInput("the database URL " + shown + " names no file");
    return OpenSqliteLineDatabase(std::string(path), database);
}
