/*
 * Turns the command line into a SerialsOptions in two steps. DefineOptions binds CLI11's options,
 * some straight to SerialsOptions and the rest to the texts in RawSerialsOptions; once parse has
 * filled them, ConvertValues sees which command was used, checks the values and converts the raw
 * ones. A problem at either step comes back as text and false. --help and --version skip the
 * second step, so they need neither a command nor --db.
 */
#include "serials-cli/SerialsOptions.h"

#include "linedb/SerialText.h"
#include "linedb/UtcTime.h"

#include <CLI/CLI.hpp>

#include <charconv>

// Printed as it stands. Nothing ties it to DefineOptions, so an option added or renamed there has
// to be changed here by hand.
const char* const kSerialsUsage =
    R"(Usage: upgrade-serials --db URL create POOL --first N --last M [--format TEXT]
  or:  upgrade-serials --db URL import POOL FILE
  or:  upgrade-serials --db URL status POOL [--json]
  or:  upgrade-serials --db URL release POOL --station NAME [--on-failure reuse|burn]
  or:  upgrade-serials --db URL history [--serial S] [--station NAME] [--since TIME] [--json|--csv]
  or:  upgrade-serials --help | --version

Keeps the serial-number pools of a production line and shows the history of its
units, in the line's database that upgrade-cli and the station write to.

  --db URL       The line's database: sqlite:PATH or a plain PATH (an SQLite
                 file, created when missing; for one PC, never on a network
                 share), or a PostgreSQL connection URI, postgresql://HOST/DB
                 (a password comes from ~/.pgpass or PGPASSWORD, not from here).
  create POOL --first N --last M [--format TEXT]
                 Make the pool POOL of the numbers N to M, each written with
                 TEXT: one {} with an optional number layout as in Python,
                 such as SN-{:06} (SN-000042) or {:08X} (0000002A). Default {}.
  import POOL FILE
                 Add the numbers in FILE, one a line (printable, no spaces, at
                 most 64 bytes), to POOL, made when missing. A number that comes
                 twice in FILE or is in POOL already is refused with its line,
                 and nothing is imported.
  status POOL [--json]
                 Show how many numbers are free, reserved (by each station),
                 used and burnt, and the number the next unit takes.
  release POOL --station NAME [--on-failure reuse|burn]
                 Settle the numbers that station NAME holds reserved in POOL,
                 for a station that will not start again: they become free
                 (reuse, the default) or burnt. Refused while NAME runs.
  history [--serial S] [--station NAME] [--since TIME] [--json|--csv]
                 Show the units in the database, oldest first: those with the
                 serial number S, of station NAME, or ended at TIME (UTC, such
                 as 2026-12-16 or 2026-12-16T06:45:00) or later. --json gives
                 each unit's record as a JSON line with its station and serial,
                 --csv a table with a header line.
  --help         Show this text.
  --version      Show the program's name and version.

Exit status: 0 done, 1 bad input (nothing was changed), 11 the database cannot
be reached or written.
)";

namespace {

// Texts that need a check or conversion before they go into SerialsOptions, with the handles that
// tell what was given. The CLI::App owns what the pointers point to, so they hold only while it
// lives. An Option tests true when it was on the command line, which tells an option left out from
// one given.
struct RawSerialsOptions {
    std::string first;
    std::string last;
    std::string format;
    std::string since;
    std::string onFailure;
    std::string serial;
    std::string station;
    CLI::App* pCreate = nullptr;
    CLI::App* pImport = nullptr;
    CLI::App* pStatus = nullptr;
    CLI::App* pRelease = nullptr;
    CLI::App* pHistory = nullptr;
    CLI::Option* pFormat = nullptr;
    CLI::Option* pSince = nullptr;
    CLI::Option* pOnFailure = nullptr;
    CLI::Option* pSerial = nullptr;
    CLI::Option* pStation = nullptr;
    bool bCsv = false;
};

// CLI11 keeps references to the fields bound here and writes them during parse, so options and raw
// must both outlive that call. Several commands bind the same field, such as options.pool; that
// works because at most one command is accepted.
void DefineOptions(CLI::App& app, SerialsOptions& options, RawSerialsOptions& raw) {
    app.set_help_flag(); // our own text, kSerialsUsage
    // On Windows CLI11 would otherwise read an argument that begins with a slash as an option.
    // Subcommands take over this setting and fallthrough when they are added, so both must be set
    // before the first add_subcommand.
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    app.add_option("--db", options.url);
    // None is allowed here so that --help and --version work alone; ParseSerialsOptions refuses a
    // missing command afterwards, in its own words.
    app.require_subcommand(0, 1);
    app.fallthrough(); // --db may come after the command too

    raw.pCreate = app.add_subcommand("create");
    // Required only when this command is used; the same holds for the other commands' required
    // values.
    raw.pCreate->add_option("pool", options.pool)->required();
    raw.pCreate->add_option("--first", raw.first)->required();
    raw.pCreate->add_option("--last", raw.last)->required();
    raw.pFormat = raw.pCreate->add_option("--format", raw.format);

    raw.pImport = app.add_subcommand("import");
    raw.pImport->add_option("pool", options.pool)->required();
    raw.pImport->add_option("file", options.listPath)->required();

    raw.pStatus = app.add_subcommand("status");
    raw.pStatus->add_option("pool", options.pool)->required();
    raw.pStatus->add_flag("--json", options.json);

    raw.pRelease = app.add_subcommand("release");
    raw.pRelease->add_option("pool", options.pool)->required();
    raw.pRelease->add_option("--station", options.station)->required();
    raw.pOnFailure = raw.pRelease->add_option("--on-failure", raw.onFailure);

    raw.pHistory = app.add_subcommand("history");
    raw.pSerial = raw.pHistory->add_option("--serial", raw.serial);
    raw.pStation = raw.pHistory->add_option("--station", raw.station);
    raw.pSince = raw.pHistory->add_option("--since", raw.since);
    auto* pJson = raw.pHistory->add_flag("--json", options.json);
    auto* pCsv = raw.pHistory->add_flag("--csv", raw.bCsv);
    // Both flags together fail in parse, so ConvertValues never has to choose between them.
    pJson->excludes(pCsv);
}

// The whole text must be digits. from_chars skips no spaces and takes no sign for an unsigned
// type, so "-5" and " 5" fail at once; "12x" stops at the x, short of the end;
// 18446744073709551616, one more than 64 bits hold, is out of range.
bool ParseCount(const std::string& text, const char* option, std::uint64_t& value,
                std::string& problem) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        problem = std::string(option) + " must be a whole number, 0 or more: " + text;
        return false;
    }
    return true;
}

// Expects that a command was parsed: the caller has refused a line without one, so the last else
// can only be history. On false, options may be partly filled and must not be used.
bool ConvertValues(const RawSerialsOptions& raw, SerialsOptions& options, std::string& problem) {
    if (options.url.empty()) {
        problem = "--db URL is needed: sqlite:PATH, a PATH or a postgresql:// URI";
        return false;
    }
    if (raw.pCreate->parsed()) {
        options.command = SerialsCommand::Create;
        options.range.name = options.pool;
        if (!ParseCount(raw.first, "--first", options.range.first, problem) ||
            !ParseCount(raw.last, "--last", options.range.last, problem))
            return false;
        // Without --format the range keeps the format that PoolRange starts with.
        if (*raw.pFormat)
            options.range.format = raw.format;
        // The check hands back the parsed format, which is not kept: CreatePool parses the text
        // again when it prints the pool.
        SerialFormat unused;
        return CheckPoolRange(options.range, unused, problem);
    }
    // History is left out because it takes no pool, so options.pool is empty there. Create has
    // returned above.
    if (!raw.pHistory->parsed() && !CheckPoolName(options.pool, problem))
        return false;
    if (raw.pImport->parsed()) {
        options.command = SerialsCommand::Import;
    } else if (raw.pStatus->parsed()) {
        options.command = SerialsCommand::Status;
    } else if (raw.pRelease->parsed()) {
        options.command = SerialsCommand::Release;
        if (!CheckStationName(options.station, problem))
            return false;
        // Left out, --on-failure leaves the policy at Reuse, the default in SerialsOptions.
        if (*raw.pOnFailure && !ParseFailurePolicy(raw.onFailure, options.policy, problem))
            return false;
    } else {
        options.command = SerialsCommand::History;
        // Each filter is set only when its option was given, so that one left out does not narrow
        // the history to an empty text.
        if (*raw.pSerial)
            options.filter.serial = raw.serial;
        if (*raw.pStation)
            options.filter.station = raw.station;
        // The filter gets the text that ParseUtcTime gives back, not what was typed. The option's
        // name goes in front of its problem to show which value was wrong.
        if (*raw.pSince) {
            std::string since;
            if (!ParseUtcTime(raw.since, since, problem)) {
                problem = "--since: " + problem;
                return false;
            }
            options.filter.since = since;
        }
        // options.json is the field that status binds too; for history it is turned into the
        // format here, and with neither flag the format stays Text.
        if (raw.bCsv)
            options.format = HistoryFormat::Csv;
        else if (options.json)
            options.format = HistoryFormat::Json;
    }
    problem.clear();
    return true;
}

} // namespace

bool ParseSerialsOptions(int argc, const char* const* argv, SerialsOptions& options,
                         std::string& problem) {
    CLI::App app("upgrade-serials");
    RawSerialsOptions raw;
    DefineOptions(app, options, raw);
    try {
        // CLI11 reports a bad command line, such as an unknown option or a missing required value,
        // by throwing. The exception is caught here, so callers see only false and the text.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        problem = error.what();
        return false;
    }
    // Comes before the command and --db are checked. The command is still None then, so a caller
    // must look at help and version before running anything.
    if (options.help || options.version)
        return true;
    // Called without arguments, get_subcommands gives the commands found on the command line, not
    // those defined.
    if (app.get_subcommands().empty()) {
        problem = "a command is needed: create, import, status, release or history";
        return false;
    }
    return ConvertValues(raw, options, problem);
}
