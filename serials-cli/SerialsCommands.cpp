/*
 * Carries out one parsed command on an open line database and turns its result into an exit
 * status. RunSerialsCommand picks the handler from options.command; the handler makes its database
 * call first and prints to out only when that succeeded, while a fault goes through Fail to
 * standard error and SerialsExitStatus. History cells go by position: row.columns[i] belongs to
 * UnitColumns()[i], so the loops over them share one index. Nothing is kept between calls.
 */
#include "serials-cli/SerialsCommands.h"

#include "linedb/LineDbTexts.h"
#include "linedb/SerialText.h"
#include "linedb/UnitColumns.h"
#include "serials-cli/SerialListFile.h"

#include <nlohmann/json.hpp>

namespace {

void Complain(const std::string& message) {
    std::fprintf(stderr, "upgrade-serials: %s\n", message.c_str());
}

int Fail(const LineDbError& error) {
    Complain(error.message);
    return SerialsExitStatus(error);
}

// A missing value and an empty string both give an empty field, so the CSV does not tell them
// apart. Text holding a comma, a quote or a line break is put in quotes with its own quotes
// doubled: a"b,c becomes "a""b,c".
std::string CsvField(const std::optional<std::string>& value) {
    if (!value)
        return "";
    if (value->find_first_of(",\"\r\n") == std::string::npos)
        return *value;
    std::string quoted = "\"";
    for (const char c : *value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The record with the station, the pool and the serial number beside its own fields.
std::string HistoryJsonLine(const HistoryRow& row) {
    // Parsed without exceptions: text that is not valid JSON gives a discarded value, which is no
    // object either. Such a unit still gets its line, built from the columns alone, instead of
    // ending the whole listing.
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(row.recordJson, nullptr, false);
    if (!record.is_object())
        record = nlohmann::ordered_json::object();
    const auto columns = UnitColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // These columns come out of the record itself, so it has them already. The others are set
        // here: a new key goes after the record's own fields, as ordered_json keeps the order of
        // insertion.
        if (columns[i].bFromRecord)
            continue;
        if (row.columns[i])
            record[columns[i].name] = *row.columns[i];
        else
            record[columns[i].name] = nullptr;
    }
    // The indent of -1 keeps the record on one line, as JSON lines need. With the replace handler,
    // bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw.
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int CreatePool(const SerialsOptions& options, ILineDatabase& database, std::FILE* out) {
    if (LineDbError error = database.CreatePool(options.range))
        return Fail(error);
    SerialFormat format;
    std::string unused;
    // Parsed again only to print both ends of the pool as they will look on a unit. Both ends
    // belong to the pool, hence the + 1 below: 1 to 500 is 500 - 1 + 1 = 500 numbers.
    ParseSerialFormat(options.range.format, format, unused);
    std::fprintf(out, "Pool %s: %llu numbers, %s to %s\n", options.pool.c_str(),
                 static_cast<unsigned long long>(options.range.last - options.range.first + 1),
                 FormatSerial(format, options.range.first).c_str(),
                 FormatSerial(format, options.range.last).c_str());
    return kSerialsDone;
}

int ImportList(const SerialsOptions& options, ILineDatabase& database, std::FILE* out) {
    CSerialListFile list;
    std::string problem;
    if (!list.Open(options.listPath, problem)) {
        Complain(problem);
        return kSerialsBadInput;
    }
    // The list is read during this call, so faults in its lines turn up here and not in Open. Only
    // bad input gets the file's path in front; a database that cannot be reached has nothing to do
    // with the file.
    if (LineDbError error = database.ImportSerials(options.pool, list)) {
        if (error.fault == LineDbFault::BadInput)
            error.message = options.listPath + ": " + error.message;
        return Fail(error);
    }
    // Count() tells the numbers read so far, so it is the import's total only now that the import
    // has ended.
    std::fprintf(out, "Pool %s: %zu numbers imported\n", options.pool.c_str(), list.Count());
    return kSerialsDone;
}

int ShowStatus(const SerialsOptions& options, ILineDatabase& database, std::FILE* out) {
    PoolStatus status;
    if (LineDbError error = database.Status(options.pool, status))
        return Fail(error);
    const std::string text = options.json ? StatusJson(status) : StatusText(status);
    std::fputs(text.c_str(), out);
    return kSerialsDone;
}

int Release(const SerialsOptions& options, ILineDatabase& database, std::FILE* out) {
    std::vector<SettledLeftover> settled;
    if (LineDbError error =
            database.ReleaseStation(options.pool, options.station, options.policy, settled))
        return Fail(error);
    // One line for each settled number, then the total. A station with nothing reserved gives just
    // the total, 0, and still counts as done.
    for (const SettledLeftover& leftover : settled)
        std::fprintf(out, "%s\n", SettledLeftoverText(leftover).c_str());
    std::fprintf(out, "Pool %s: %zu numbers released from station %s\n", options.pool.c_str(),
                 settled.size(), options.station.c_str());
    return kSerialsDone;
}

int ShowHistory(const SerialsOptions& options, ILineDatabase& database, std::FILE* out) {
    std::vector<HistoryRow> rows;
    if (LineDbError error = database.History(options.filter, rows))
        return Fail(error);
    std::fputs(HistoryText(rows, options.format).c_str(), out);
    return kSerialsDone;
}

} // namespace

int SerialsExitStatus(const LineDbError& error) {
    switch (error.fault) {
    case LineDbFault::None:
        return kSerialsDone;
    case LineDbFault::BadInput:
    case LineDbFault::EmptyPool:
        return kSerialsBadInput;
    // Leaves the switch for the return below it, which also takes a fault value that has no case
    // here. Anything not known to be bad input is thus reported as the database's fault.
    case LineDbFault::Unavailable:
        break;
    }
    return kSerialsDatabaseUnavailable;
}

std::string StatusText(const PoolStatus& status) {
    std::string text = "Pool:     " + status.name + "\n";
    text += "Free:     " + std::to_string(status.free) + "\n";
    text += "Reserved: " + std::to_string(status.reserved);
    // The stations stand in one pair of brackets, opened before the first and closed after the
    // last: 5 reserved by A and B reads "5 (A 3, B 2)". With no stations the loop adds nothing, so
    // there are no empty brackets.
    for (std::size_t i = 0; i < status.reservedBy.size(); ++i)
        text += (i == 0 ? " (" : ", ") + status.reservedBy[i].station + " " +
                std::to_string(status.reservedBy[i].count) +
                (i + 1 == status.reservedBy.size() ? ")" : "");
    text += "\nUsed:     " + std::to_string(status.used) + "\n";
    text += "Burnt:    " + std::to_string(status.burnt) + "\n";
    text += "Next:     " + status.nextFree.value_or("none") + "\n";
    return text;
}

std::string StatusJson(const PoolStatus& status) {
    nlohmann::ordered_json json;
    json["pool"] = status.name;
    json["free"] = status.free;
    json["reserved"] = status.reserved;
    // Set before the loop, so that the key is there as {} even when no station holds a number.
    json["reserved_by"] = nlohmann::ordered_json::object();
    for (const StationReservations& station : status.reservedBy)
        json["reserved_by"][station.station] = station.count;
    json["used"] = status.used;
    json["burnt"] = status.burnt;
    if (status.nextFree)
        json["next"] = *status.nextFree;
    else
        json["next"] = nullptr;
    return json.dump() + "\n";
}

std::string HistoryText(const std::vector<HistoryRow>& rows, HistoryFormat format) {
    const auto columns = UnitColumns();
    std::string text;
    if (format == HistoryFormat::Json) {
        for (const HistoryRow& row : rows)
            text += HistoryJsonLine(row);
        return text;
    }
    if (format == HistoryFormat::Csv) {
        // The header comes from the same column list as the cells, so the two cannot get out of
        // step. It is written even when there are no rows.
        for (std::size_t i = 0; i < columns.size(); ++i)
            text += std::string(i == 0 ? "" : ",") + columns[i].name;
        text += "\r\n"; // CSV's own line end, which spreadsheets expect
        for (const HistoryRow& row : rows) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // Appended apart: mingw's GCC 12 sees a false overlap in "," + the field.
                if (i != 0)
                    text += ',';
                text += CsvField(row.columns[i]);
            }
            text += "\r\n";
        }
        return text;
    }
    // A line a unit of the columns a person looks for first.
    const char* const shown[] = {"time", "station", "port", "unit", "serial", "result", "status"};
    for (const HistoryRow& row : rows) {
        std::string line;
        // The outer loop runs over the shown names, so they set the order on the line, not
        // UnitColumns(). A name without a column is left out; a column without a value shows as
        // "-".
        for (const char* name : shown) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (std::string(columns[i].name) != name)
                    continue;
                if (!line.empty())
                    line += "  ";
                line += row.columns[i].value_or("-");
            }
        }
        text += line + "\n";
    }
    // For people only: with no rows the JSON form gives empty output and CSV its header alone, so
    // a program reading them never meets this sentence.
    if (rows.empty())
        text = "No units.\n";
    return text;
}

int RunSerialsCommand(const SerialsOptions& options, ILineDatabase& database, std::FILE* out) {
    switch (options.command) {
    case SerialsCommand::Create:
        return CreatePool(options, database, out);
    case SerialsCommand::Import:
        return ImportList(options, database, out);
    case SerialsCommand::Status:
        return ShowStatus(options, database, out);
    case SerialsCommand::Release:
        return Release(options, database, out);
    case SerialsCommand::History:
        return ShowHistory(options, database, out);
    // ParseSerialsOptions succeeds with None only for --help and --version, which the program's
    // main function answers before it gets here.
    case SerialsCommand::None:
        break;
    }
    return kSerialsBadInput;
}
