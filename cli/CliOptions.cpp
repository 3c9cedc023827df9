// The command line of upgrade-cli, read with CLI11. The help text and the usage messages are
// our own, so that they stay as scripts know them.
#include "cli/CliOptions.h"

#include "serial/BaudRates.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <tuple>

// Printed in place of CLI11's generated help, which DefineOptions turns off. Nothing ties the two
// together: an option added, renamed or removed there must be changed here by hand, and so must a
// rule that Check enforces, such as --serials needing --db.
const char* const kCliUsage =
    R"(Usage: upgrade-cli --info IMAGE
  or:  upgrade-cli --port PORT [--tolerant] [--verbose] IMAGE
  or:  upgrade-cli --port PORT --profile NAME|FILE [--set NAME=VALUE]... IMAGE
  or:  upgrade-cli --profile NAME|FILE [--set NAME=VALUE]... --show-profile
  or:  upgrade-cli --port PORT... [--watch [--count N]] [OPTION]... IMAGE
  or:  upgrade-cli --list-ports
  or:  upgrade-cli --map-port COM<n> DEVICE|none
  or:  upgrade-cli --help | --version

Upgrades a device's firmware over a serial port with YMODEM (CRC-16, 1024-byte
blocks). OPTION is any of --tolerant, --profile NAME|FILE, --set NAME=VALUE,
--baud RATE, --report FILE, --db URL, --serials POOL, --station NAME,
--on-failure reuse|burn, --verbose.

  --info IMAGE   Judge IMAGE as the window's Browse does and print the verdict
                 ("File verified!", "Invalid File!" or "File NOT found!"), the
                 version number when the header carries one, and the payload
                 size.
  --port PORT    Send IMAGE's payload to the device on PORT: 1 to 16 or COM1 to
                 COM16, or a device path such as /dev/ttyUSB0. On Linux, COM<n>
                 is $UPGRADE_PORT_DIR/COM<n> when UPGRADE_PORT_DIR is set, else
                 the mapping made with --map-port, else /dev/ttyS<n-1>. Repeat
                 it to upgrade several devices at once; each status line then
                 starts with its port and ": ".
  --tolerant     Accept the answers of receivers such as U-Boot's loady: ACK
                 alone to the header block with 'C' up to 10 s later, ACK ACK
                 'C' to EOT. A block or EOT refused with NAK, or not answered
                 (10 s for a data block), is sent again, up to 10 times; line
                 noise is skipped; CAN CAN ends the run. Without it, the header
                 block must be answered with ACK 'C' and EOT with ACK then 'C',
                 and nothing is sent twice. The same as --profile tolerant.
  --profile NAME|FILE
                 Talk to the device around the transfer as the device profile
                 (TOML) says: steps before it (stop the boot, start the
                 receiver) and after it (prove what arrived). NAME is a built-in
                 (strict, the default; tolerant; uboot) or NAME.toml in
                 ~/.config/upgrade-utility/profiles; anything else is a FILE.
                 A step that fails before the transfer ends with 5, one after
                 it with 8. With --watch and steps before the transfer, a unit
                 starts on the device's first byte (a board's banner), not on
                 its 'C'.
  --set NAME=VALUE
                 Give the profile's variable NAME the VALUE, over the profile's
                 own and the built-ins (payload_size, payload_size_hex,
                 payload_crc32, payload_sha256, image_version, unit, port).
                 Repeat it for several.
  --show-profile Print the profile as TOML, as a start for one's own.
  --baud RATE    The line speed in bit/s (default 115200, or the profile's).
  --watch        Automatic mode: on every port, wait for a device to ask,
                 upgrade it, wait for it to leave (2 s of silence, a hang-up or
                 its port disappearing), and serve the next. Ends on Ctrl-C or
                 --count.
  --count N      With --watch: end after N units in all.
  --report FILE  Append one JSON line per finished unit to FILE.
  --db URL       Write every unit's record into the line's database as well:
                 sqlite:PATH or a PATH (an SQLite file, created when missing)
                 for one PC, or a postgresql:// URI for a line of several.
  --serials POOL With --db: each unit takes the lowest free serial number of
                 POOL before its first step; ${serial} holds it for the
                 profile's steps, and a profile's [serial] table writes it
                 into the unit's copy of the payload. An empty pool stops the
                 line with 10, a database lost with 11.
  --station NAME This station's name in the records and the database (default:
                 the host name). Two running stations cannot share a name.
  --on-failure reuse|burn
                 With --serials: a failed unit's number goes back to the pool
                 for the next unit (reuse, the default) or is never handed out
                 again (burn).
  --verbose      Print the time of each stage, each block sent again and the
                 data rate on standard error.
  --list-ports   Linux: show the device each COM number leads to, and the serial
                 devices that no COM number reaches yet ("-"), with the
                 adapter's product and serial number.
  --map-port COM<n> DEVICE
                 Linux: make COM<n> (COM1 to COM16) lead to DEVICE, such as
                 /dev/ttyUSB0, in the window and here, until mapped again; kept
                 in ~/.config/upgrade-utility/ports under its /dev/serial/by-id
                 name. DEVICE none removes the mapping.
  --help         Show this text.
  --version      Show the program's name and version.

The status texts go to standard output, one stage per line; a progress bar goes
to standard error when it is a terminal (a board of all ports with several).
With several ports or --watch, a line per port ends the run ("PORT: passed" or
"PORT: failed: <last status text>"), then "N passed, M failed".

Exit codes: 0 success, 1 usage error, 2 file not found, 3 invalid file,
            4 cannot open port, 5 connect failed, 6 error during the transfer,
            7 the port mapping could not be made, 8 the device took the
            image but did not confirm it, 9 a record could not be written,
            10 no serial number left in the pool, 11 the line's database
            was lost, 130 interrupted. With several ports: the largest of
            theirs; with --watch: 6 when any unit failed.
)";

namespace {

// Accepts a text only when the whole of it is one decimal number that fits Number. from_chars
// skips no blanks and takes no '+', and for an unsigned type no '-' either. "115200x" is refused
// because reading stops at the 'x', before end; "4294967296" is refused for a 32-bit value because
// ec reports the overflow.
template <typename Number> bool ParseNumber(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Judges which options may stand together, after each value has been converted. The first mode
// that matches decides: port listing or mapping, then --show-profile, then --info, and otherwise
// an upgrade over ports. Each branch returns before the later ones are looked at. The result is
// whether problem is still empty, so problem must be empty on entry.
bool Check(const CliOptions& options, std::string& problem) {
    if (options.listPorts || options.mapPort) {
        // Giving both --list-ports and --map-port also fails here, and the message is then the one
        // for --list-ports.
        const bool alone = !options.infoPath && options.ports.empty() && !options.imagePath &&
                           !(options.listPorts && options.mapPort);
        if (!alone)
            problem = options.listPorts ? "--list-ports takes nothing else"
                                        : "--map-port takes COM<n> and a DEVICE, nothing else";
        return problem.empty();
    }
    // Comes before the --info branch, so --show-profile together with --info is refused here
    // rather than taken as a request to judge an image.
    if (options.showProfile) {
        if (!options.profile)
            problem = "--show-profile needs --profile NAME|FILE";
        else if (options.infoPath || !options.ports.empty() || options.imagePath)
            problem = "--show-profile takes a profile and no port or image";
        return problem.empty();
    }
    if (options.infoPath) {
        if (!options.ports.empty() || options.imagePath)
            problem = "--info takes one image and no port";
        return problem.empty();
    }
    // Only the first problem found is reported, so the order sets the message. "--count 0" without
    // --watch is told that it needs --watch; with --watch it is told to be 1 or more. The last two
    // tests chain: --on-failure needs --serials, which needs --db, so --on-failure with a pool but
    // no database is stopped at the --serials test.
    if (options.ports.empty())
        problem = "give --port PORT IMAGE, or --info IMAGE";
    else if (!options.imagePath)
        problem = "no image given";
    else if (options.count && !options.watch)
        problem = "--count needs --watch";
    else if (options.count && *options.count == 0)
        problem = "--count must be 1 or more";
    else if (options.profile && options.tolerant)
        problem = "--tolerant is --profile tolerant: give one of them";
    else if (options.serialPool && !options.databaseUrl)
        problem = "--serials needs --db URL";
    else if (options.onFailure && !options.serialPool)
        problem = "--on-failure needs --serials POOL";
    return problem.empty();
}

} // namespace

namespace {

// The options' texts as CLI11 gathers them, before they are checked and converted.
struct RawOptions {
    std::string infoPath;
    // Numbers are gathered as text so that ConvertValues can refuse them in this program's own
    // words instead of CLI11's.
    std::string baudText;
    std::string countText;
    std::string reportPath;
    std::vector<std::string> mapPort;
    // A list although only one image is allowed: a second one must be seen to be refused by
    // ConvertValues.
    std::vector<std::string> images;
    std::string profile;
    std::vector<std::string> settings;
    std::string databaseUrl;
    std::string serialPool;
    std::string station;
    std::string onFailure;
    // These pointers tell an option that was given from one that was not, which the texts cannot:
    // after parsing, *pReport is true for --report "" and false without --report, while reportPath
    // is empty both times. The App owns the options, so the pointers hold only as long as it
    // lives.
    CLI::Option* pDatabase = nullptr;
    CLI::Option* pSerials = nullptr;
    CLI::Option* pStation = nullptr;
    CLI::Option* pOnFailure = nullptr;
    CLI::Option* pInfo = nullptr;
    CLI::Option* pProfile = nullptr;
    CLI::Option* pBaud = nullptr;
    CLI::Option* pCount = nullptr;
    CLI::Option* pReport = nullptr;
    CLI::Option* pMapPort = nullptr;
};

// Ties each option to the variable that receives it. CLI11 keeps references to these variables and
// writes through them during parse, so options and raw must stay in place until parsing is over.
// Flags and --port go straight into options, as they need no conversion; the other values go into
// raw, for ConvertValues.
void DefineOptions(CLI::App& app, CliOptions& options, RawOptions& raw) {
    app.set_help_flag(); // our own text, kCliUsage
    // CLI11 has this style on by default on Windows, where an argument beginning with '/' could
    // then be read as an option instead of a path.
    app.allow_windows_style_options(false);
    app.allow_extras(); // told apart in TakeExtras: an unknown option, or a second image
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    raw.pInfo = app.add_option("--info", raw.infoPath);
    // Each --port takes exactly one value, and repeats add up. Without these limits a list option
    // would also swallow the words after it: in "--port COM3 --port COM4 fw.bin" the image must
    // not become a third port.
    app.add_option("--port", options.ports)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("-v,--verbose", options.verbose);
    app.add_flag("--tolerant", options.tolerant);
    raw.pBaud = app.add_option("--baud", raw.baudText);
    app.add_flag("--watch", options.watch);
    raw.pCount = app.add_option("--count", raw.countText);
    raw.pReport = app.add_option("--report", raw.reportPath);
    app.add_flag("--list-ports", options.listPorts);
    // Exactly two values, the COM name and the device; ConvertValues relies on both being there.
    // Extra arguments are off so that a following word is not drawn in.
    raw.pMapPort = app.add_option("--map-port", raw.mapPort)->expected(2)->allow_extra_args(false);
    raw.pProfile = app.add_option("--profile", raw.profile);
    // Limited to one value per --set for the same reason as --port: an image may follow directly.
    app.add_option("--set", raw.settings)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--show-profile", options.showProfile);
    raw.pDatabase = app.add_option("--db", raw.databaseUrl);
    raw.pSerials = app.add_option("--serials", raw.serialPool);
    raw.pStation = app.add_option("--station", raw.station);
    raw.pOnFailure = app.add_option("--on-failure", raw.onFailure);
    // The positional argument, for words that belong to no option.
    app.add_option("image", raw.images);
}

// The few parse errors that scripts meet, in fixed words that a script may match.
std::string DescribeParseError(const CLI::ParseError& error) {
    const std::string what = error.what();
    // CLI11 begins these messages with the option's name, so the text up to the first colon or
    // blank is that name: "--baud: At Most 1 required but received 2" gives "--baud".
    const std::string option = what.substr(0, what.find_first_of(": "));
    // The tests run from special to general, as all three share one error name. --map-port comes
    // first because "needs a value" would not say that it wants two.
    if (error.get_name() == "ArgumentMismatch" && option == "--map-port")
        return "--map-port needs COM<n> and a DEVICE (or none)";
    // CLI11 words an option given twice as "At Most 1 required but received 2".
    if (error.get_name() == "ArgumentMismatch" && what.find("At Most") != std::string::npos)
        return option + " is given more than once";
    if (error.get_name() == "ArgumentMismatch")
        return option + " needs a value";
    // Other errors keep CLI11's own words.
    return what;
}

// What CLI11 did not take: an unknown option is an error, anything else one more image.
bool TakeExtras(const std::vector<std::string>& extras, RawOptions& raw, std::string& problem) {
    for (const std::string& extra : extras) {
        // A lone "-" is not taken for an option and counts as an image name. The first unknown
        // option ends the loop, so only that one is reported.
        if (extra.size() > 1 && extra[0] == '-') {
            problem = "unknown option " + extra;
            return false;
        }
        raw.images.push_back(extra);
    }
    return true;
}

// The texts checked and turned into values.
bool ConvertValues(const RawOptions& raw, CliOptions& options, std::string& problem) {
    // An option converts to true when it was given on the command line. Fields of options whose
    // option was not given stay unset, and Check reads that as absent.
    if (*raw.pInfo)
        options.infoPath = raw.infoPath;
    // By now the list holds the positional words and those TakeExtras added, so this count covers
    // both ways an image can arrive.
    if (raw.images.size() > 1) {
        problem = "more than one image given";
        return false;
    }
    if (!raw.images.empty())
        options.imagePath = raw.images.front();
    if (*raw.pBaud) {
        std::uint32_t rate = 0;
        // Zero is refused here along with texts that are no number, so IsSettableBaudRate is asked
        // only about a real rate. Its refusal is a separate message, which quotes the text as
        // typed and adds the reason.
        if (!ParseNumber(raw.baudText, rate) || rate == 0) {
            problem = "--baud must be a line speed in bit/s, such as 115200";
            return false;
        }
        if (!IsSettableBaudRate(rate)) {
            problem = "--baud " + raw.baudText + ": " + BaudRateRefusal(rate);
            return false;
        }
        options.baudRate = rate;
    }
    if (*raw.pCount) {
        std::uint64_t count = 0;
        // Zero passes here, since it is a number; Check refuses it, after looking whether --watch
        // was given at all.
        if (!ParseNumber(raw.countText, count)) {
            problem = "--count must be a number of units";
            return false;
        }
        options.count = count;
    }
    if (*raw.pReport) {
        // An empty name (an unset "$VAR") would run the whole line and keep no record.
        if (raw.reportPath.empty()) {
            problem = "--report needs a file name";
            return false;
        }
        options.reportPath = raw.reportPath;
    }
    // Both elements exist, because DefineOptions asks for exactly two values. Neither is checked
    // here: the COM name and the device are passed on as typed.
    if (*raw.pMapPort)
        options.mapPort.emplace(raw.mapPort.at(0), raw.mapPort.at(1));
    if (*raw.pProfile) {
        if (raw.profile.empty()) {
            problem = "--profile needs a name or a file";
            return false;
        }
        options.profile = raw.profile;
    }
    // An empty name (an unset "$VAR") would write records no one can find, or draw from nothing.
    for (const auto& [pOption, pText, pValue] :
         {std::tuple{raw.pDatabase, &raw.databaseUrl, &options.databaseUrl},
          std::tuple{raw.pSerials, &raw.serialPool, &options.serialPool},
          std::tuple{raw.pStation, &raw.station, &options.station}}) {
        // An option left out keeps its field unset, which matters to Check: it must be able to
        // tell that --serials came without --db.
        if (!*pOption)
            continue;
        if (pText->empty()) {
            // The name comes from the option itself, so one loop serves all three: an empty --db
            // gives "--db needs a value that is not empty".
            problem = pOption->get_name() + " needs a value that is not empty";
            return false;
        }
        *pValue = *pText;
    }
    if (*raw.pOnFailure) {
        // The starting value is not a default for the program: options.onFailure is set only when
        // the option was given and its text was accepted, so that Check can refuse --on-failure
        // without --serials.
        FailurePolicy policy = FailurePolicy::Reuse;
        if (!ParseFailurePolicy(raw.onFailure, policy, problem))
            return false;
        options.onFailure = policy;
    }
    // Settings are kept in the order given, and a name given twice is stored twice. The first one
    // that cannot be parsed ends the reading, with its reason in problem.
    for (const std::string& text : raw.settings) {
        VariableSetting setting;
        if (!ParseVariableSetting(text, setting, problem))
            return false;
        options.settings.push_back(std::move(setting));
    }
    return true;
}

} // namespace

// Reads the command line in four steps, each resting on the one before: CLI11 parses, TakeExtras
// sorts what was left over, ConvertValues turns texts into values, and Check judges the
// combination. On false, problem holds the message and options may be partly filled, so it should
// not be used. The caller passes problem in empty, as Check depends on that.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& problem) {
    CLI::App app("upgrade-cli");
    RawOptions raw;
    DefineOptions(app, options, raw);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        problem = DescribeParseError(error);
        return false;
    }
    // Runs before the help test, so an unknown option is an error even beside --help.
    if (!TakeExtras(app.remaining(), raw, problem))
        return false;
    // Help and version need no valid values or combination: "--help --count x" succeeds here,
    // although x is no number. A parse error, such as an option without its value, has already
    // returned false above.
    if (options.help || options.version)
        return true;
    // Check runs only when every conversion succeeded, because it reads the converted fields and
    // would otherwise judge options that are half filled.
    return ConvertValues(raw, options, problem) && Check(options, problem);
}
