#pragma once

#include "profile/DeviceProfile.h"
#include "station/StationConfig.h"

#include <cstdint>
#include <string>
#include <vector>

// What stands in the way of a station's run.
enum class StationProblemKind {
    NoPort,                    // no port is named
    PortTwice,                 // port is named twice
    SameDevice,                // port leads to the device that otherPort, named earlier, leads to
    ProfileVariables,          // profileError: a ${name} nothing defines, a setting the profile
                               // does not use, a text its device would echo into an expect
    UnsettableSpeed,           // no serial port here can be set to baudRate
    UnitLimitWithoutWatch,     // a unit limit without the automatic mode
    SerialsWithoutDatabase,    // a pool of serial numbers without the line's database
    SerialFieldWithoutSerials, // profileError: a [serial] table, and no pool to draw from
};

// One problem with the facts that each front end words it from.
struct StationProblem {
    StationProblemKind kind = StationProblemKind::NoPort;
    std::string port{};          // PortTwice, SameDevice: the label as the operator gave it
    std::string otherPort{};     // SameDevice
    std::uint32_t baudRate = 0;  // UnsettableSpeed
    ProfileError profileError{}; // ProfileVariables
};

// Checks a run before any port opens: the ports (at least one, none twice, no two leading to one
// device), the profile's variables with the settings, the line speed (one the system can set),
// the unit limit, the pool of serial numbers with what the profile does with them. Gives every
// problem in that order, the order of the windows' set-up row; none when the run can start.
std::vector<StationProblem> CheckStationConfig(const StationConfig& config);

// The station's own words for a problem, one line as upgrade-cli reports it: "port COM3 given
// twice". The windows word the problems in sentences of their own (StationSetup).
std::string StationProblemText(const StationProblem& problem);
