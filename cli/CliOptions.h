#pragma once

#include "linedb/LineDatabase.h"
#include "profile/Variables.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Everything upgrade-cli reads from its command line, before any file or port is touched.
struct CliOptions {
    bool help = false;
    bool version = false;                // --version
    std::optional<std::string> infoPath; // --info IMAGE
    std::vector<std::string> ports;      // --port PORT, in the order given
    std::optional<std::string> imagePath;
    bool tolerant = false;
    bool verbose = false;
    std::optional<std::uint32_t> baudRate; // --baud RATE
    bool watch = false;
    std::optional<std::uint64_t> count; // --count N
    std::optional<std::string> reportPath;
    bool listPorts = false;                                     // --list-ports
    std::optional<std::pair<std::string, std::string>> mapPort; // --map-port COM<n> DEVICE|none
    std::optional<std::string> profile;                         // --profile NAME|FILE
    std::vector<VariableSetting> settings;  // --set NAME=VALUE, in the order given
    bool showProfile = false;               // --show-profile
    std::optional<std::string> databaseUrl; // --db URL: the line's database
    std::optional<std::string> serialPool;  // --serials POOL
    std::optional<std::string> station;     // --station NAME; the host name when not given
    std::optional<FailurePolicy> onFailure; // --on-failure reuse|burn
};

// Parses argv (argc entries, the program's name first). Gives false with a one-line problem
// ("unknown option --frobnicate") on a usage error. Checks the combinations too: --info alone,
// --list-ports and --map-port alone, --count only with --watch, a port and an image for an
// upgrade, --show-profile only with --profile, a profile only for one port, --serials only with
// --db and --on-failure only with --serials.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& problem);

// The text of --help.
extern const char* const kCliUsage;
