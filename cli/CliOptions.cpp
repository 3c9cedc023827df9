// The command line of upgrade-cli, read with CLI11. The help text and the usage messages are
// our own, so that they stay as scripts know them.
#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>

const char* const kCliUsage =
    R"(Usage: upgrade-cli --info IMAGE
       upgrade-cli --port PORT [--tolerant] [--verbose] IMAGE
       upgrade-cli --port PORT [--port PORT ...] [--tolerant] [--baud RATE]
                   [--watch [--count N]] [--report FILE] [--verbose] IMAGE
       upgrade-cli --list-ports
       upgrade-cli --map-port COM<n> DEVICE|none
       upgrade-cli --help

Upgrades a device's firmware over a serial port with YMODEM (CRC-16, 1024-byte blocks).

  --info IMAGE   Judge IMAGE as the window's Browse does and print the verdict
                 ("File verified!", "Invalid File!" or "File NOT found!"), the
                 version number when the header carries one, and the payload size.
  --port PORT    Send IMAGE's payload to the device on PORT: 1 to 16 or COM1 to
                 COM16, or a device path such as /dev/ttyUSB0. On Linux, COM<n>
                 is $UPGRADE_PORT_DIR/COM<n> when UPGRADE_PORT_DIR is set, else
                 the mapping made with --map-port, else /dev/ttyS<n-1>. Repeat it to upgrade several devices at once;
                 each status line then starts with its port and ": ".
  --tolerant     Accept the answers of receivers such as U-Boot's loady: ACK
                 alone to the header block with 'C' up to 10 s later, ACK ACK 'C'
                 to EOT. A block or EOT refused with NAK, or not answered (10 s
                 for a data block), is sent again, up to 10 times; line noise
                 is skipped; CAN CAN ends the run. Without it, the header block
                 must be answered with ACK 'C' and EOT with ACK then 'C', and
                 nothing is sent twice.
  --baud RATE    The line speed in bit/s (default 115200).
  --watch        Automatic mode: on every port, wait for a device to ask, upgrade
                 it, wait for it to leave (2 s of silence, a hang-up or its port
                 disappearing), and serve the next. Ends on Ctrl-C or --count.
  --count N      With --watch: end after N units in all.
  --report FILE  Append one JSON line per finished unit to FILE.
  --verbose      Print the time of each stage, each block sent again and the data
                 rate on standard error.
  --list-ports   Linux: show the device each COM number leads to, and the serial
                 devices that no COM number reaches yet ("-"), with the adapter's
                 product and serial number.
  --map-port COM<n> DEVICE
                 Linux: make COM<n> (COM1 to COM16) lead to DEVICE, such as
                 /dev/ttyUSB0, in the window and here, until mapped again; kept
                 in ~/.config/upgrade-utility/ports under its /dev/serial/by-id
                 name. DEVICE none removes the mapping.
  --help         Show this text.

The status texts go to standard output, one stage per line; a progress bar goes
to standard error when it is a terminal (a board of all ports with several).
With several ports or --watch, a line per port ends the run ("PORT: passed" or
"PORT: failed: <last status text>"), then "N passed, M failed".

Exit codes: 0 success, 1 usage error, 2 file not found, 3 invalid file,
            4 cannot open port, 5 connect failed, 6 error during the transfer,
            7 the port mapping could not be made, 130 interrupted. With
            several ports: the largest of theirs; with --watch: 6 when any
            unit failed.
)";

namespace {

template <typename Number> bool ParseNumber(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool Check(const CliOptions& options, std::string& problem) {
    if (options.listPorts || options.mapPort) {
        const bool alone = !options.infoPath && options.ports.empty() && !options.imagePath &&
                           !(options.listPorts && options.mapPort);
        if (!alone)
            problem = options.listPorts ? "--list-ports takes nothing else"
                                        : "--map-port takes COM<n> and a DEVICE, nothing else";
        return problem.empty();
    }
    if (options.infoPath) {
        if (!options.ports.empty() || options.imagePath)
            problem = "--info takes one image and no port";
        return problem.empty();
    }
    if (options.ports.empty())
        problem = "give --port PORT IMAGE, or --info IMAGE";
    else if (!options.imagePath)
        problem = "no image given";
    else if (options.count && !options.watch)
        problem = "--count needs --watch";
    else if (options.count && *options.count == 0)
        problem = "--count must be 1 or more";
    return problem.empty();
}

} // namespace

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& problem) {
    CLI::App app("upgrade-cli");
    app.set_help_flag(); // our own text, below
    app.allow_windows_style_options(false);
    app.allow_extras(); // told apart below: an unknown option, or a second image

    std::string infoPath;
    std::string baudText;
    std::string countText;
    std::string reportPath;
    std::vector<std::string> images;
    app.add_flag("-h,--help", options.help);
    auto* infoOption = app.add_option("--info", infoPath);
    app.add_option("--port", options.ports)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("-v,--verbose", options.verbose);
    app.add_flag("--tolerant", options.tolerant);
    auto* baudOption = app.add_option("--baud", baudText);
    app.add_flag("--watch", options.watch);
    auto* countOption = app.add_option("--count", countText);
    auto* reportOption = app.add_option("--report", reportPath);
    app.add_flag("--list-ports", options.listPorts);
    std::vector<std::string> mapPort;
    auto* mapOption = app.add_option("--map-port", mapPort)->expected(2)->allow_extra_args(false);
    app.add_option("image", images);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The few that scripts meet, in the words they have always had.
        const std::string what = error.what();
        const std::string option = what.substr(0, what.find_first_of(": "));
        if (error.get_name() == "ArgumentMismatch" && option == "--map-port")
            problem = "--map-port needs COM<n> and a DEVICE (or none)";
        else if (error.get_name() == "ArgumentMismatch")
            problem = option + " needs a value";
        else
            problem = what;
        return false;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra.size() > 1 && extra[0] == '-') {
            problem = "unknown option " + extra;
            return false;
        }
        images.push_back(extra);
    }
    if (options.help)
        return true;

    if (*infoOption)
        options.infoPath = infoPath;
    if (images.size() > 1) {
        problem = "more than one image given";
        return false;
    }
    if (!images.empty())
        options.imagePath = images.front();
    if (*baudOption) {
        std::uint32_t rate = 0;
        if (!ParseNumber(baudText, rate) || rate == 0) {
            problem = "--baud must be a line speed in bit/s, such as 115200";
            return false;
        }
        options.baudRate = rate;
    }
    if (*countOption) {
        std::uint64_t count = 0;
        if (!ParseNumber(countText, count)) {
            problem = "--count must be a number of units";
            return false;
        }
        options.count = count;
    }
    if (*reportOption)
        options.reportPath = reportPath;
    if (*mapOption)
        options.mapPort.emplace(mapPort.at(0), mapPort.at(1));
    return Check(options, problem);
}
