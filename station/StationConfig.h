#pragma once

#include "linedb/LineDatabase.h"
#include "profile/BuiltinProfiles.h"
#include "profile/DeviceProfile.h"
#include "profile/Variables.h"
#include "serial/PortAddress.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A port to serve, as the operator named it.
struct StationPort {
    std::string label; // as given: "COM3", "3", "/dev/ttyUSB0"; prefixes every line
    PortAddress address = PortAddress::Com(0);
};

// What the operator asked of one run of the station.
struct StationConfig {
    std::string imagePath; // UTF-8
    std::vector<StationPort> ports;
    // How to talk to the devices around the transfer, and how their replies are judged: the
    // built-in "strict" (no steps, the window's checks) unless the operator chose another.
    DeviceProfile profile = StrictProfile();
    std::vector<VariableSetting> settings; // --set NAME=VALUE, over the profile's variables
    std::uint32_t baudRate = 115200;       // any rate the port accepts
    bool watch = false;                    // the automatic mode: unit after unit on every port
    std::uint64_t unitLimit = 0;           // --watch: end after this many units in all; 0: no end
    std::string reportPath;                // where unit records are appended; empty: none
    // Instead of reportPath: a folder with a file a day, named by the records' UTC date.
    std::string reportFolder;
    // This station's name in the records and the line's database (--station, the host name).
    std::string station;
    // The line's database (--db): every unit's record goes into its units table; empty: none.
    std::string databaseUrl;
    // The pool each unit takes its serial number from (--serials); empty: units have none.
    std::string serialPool;
    FailurePolicy onFailure = FailurePolicy::Reuse; // what a failed unit's number becomes

    bool Tolerant() const { return profile.replies == ReplyChecks::Tolerant; }
    bool HasSteps() const { return !profile.before.empty() || !profile.after.empty(); }
    bool DrawsSerials() const { return !serialPool.empty(); }
};

// The automatic mode's pace: a device has left its port after this much silence on the line
// following its unit, and a port whose node is missing is tried again this often.
inline constexpr std::chrono::seconds kLeaveSilence{2};
inline constexpr std::chrono::milliseconds kReopenInterval{250};
