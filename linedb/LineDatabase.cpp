#include "linedb/LineDatabase.h"

#include "linedb/PgLineDatabase.h"
#include "linedb/SqliteLineDatabase.h"

#include <string_view>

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
        for (const ListedSerial& serial : m_serials) {
            if (serial.value == value)
                return serial.line;
        }
        return 0;
    }

private:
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
    if (text.starts_with("sqlite:"))
        path.remove_prefix(std::string_view("sqlite:").size());
    else if (text.find("://") != std::string_view::npos)
        return BadInput("\"" + url +
                        "\" is not a database this program knows: give sqlite:PATH, a path, or "
                        "a postgresql:// URI");
    if (path.empty())
        return BadInput("the database URL \"" + url + "\" names no file");
    return OpenSqliteLineDatabase(std::string(path), database);
}
