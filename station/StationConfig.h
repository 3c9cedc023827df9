#pragma once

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
    bool tolerant = false;           // CTolerantReplies instead of the strict checks
    std::uint32_t baudRate = 115200; // any rate the port accepts
    bool watch = false;              // the automatic mode: unit after unit on every port
    std::uint64_t unitLimit = 0;     // --watch: end after this many units in all; 0: no end
    std::string reportPath;          // where unit records are appended; empty: none
    // Instead of reportPath: a folder with a file a day, named by the records' UTC date.
    std::string reportFolder;
};

// The automatic mode's pace: a device has left its port after this much silence on the line
// following its unit, and a port whose node is missing is tried again this often.
inline constexpr std::chrono::seconds kLeaveSilence{2};
inline constexpr std::chrono::milliseconds kReopenInterval{250};
