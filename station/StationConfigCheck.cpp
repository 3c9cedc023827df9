/*
 * Checks a run's configuration and words what it finds. CheckStationConfig collects the problems
 * of independent checks into one list instead of stopping at the first, each entry holding just
 * the facts its kind needs; StationProblemText turns one such entry into a line of text.
 */
#include "station/StationConfigCheck.h"

#include "profile/Variables.h"
#include "serial/BaudRates.h"
#include "station/PortIdentity.h"

#include <map>

namespace {

// One device served from two ports would see two senders at once.
void CheckPorts(const StationConfig& config, std::vector<StationProblem>& problems) {
    // Ends only the port checks; the remaining checks of the configuration still run.
    if (config.ports.empty()) {
        problems.push_back({.kind = StationProblemKind::NoPort});
        return;
    }
    std::map<std::string, std::string> labelByDevice;
    for (const StationPort& port : config.ports) {
        // emplace keeps the first label given for a device, so each later port is compared with
        // that one. If "COM3" and "3" share a key, the ports COM3, 3, 3 give SameDevice twice,
        // both with COM3 as otherPort.
        const auto [it, bNew] = labelByDevice.emplace(StationDeviceKey(port), port.label);
        if (bNew)
            continue;
        if (it->second == port.label)
            problems.push_back({.kind = StationProblemKind::PortTwice, .port = port.label});
        else
            problems.push_back({.kind = StationProblemKind::SameDevice,
                                .port = port.label,
                                .otherPort = it->second});
    }
}

} // namespace

std::vector<StationProblem> CheckStationConfig(const StationConfig& config) {
    std::vector<StationProblem> problems;
    CheckPorts(config, problems);
    if (ProfileError error;
        !CheckProfileVariables(config.profile, config.settings, error, config.DrawsSerials()))
        problems.push_back(
            {.kind = StationProblemKind::ProfileVariables, .profileError = std::move(error)});
    if (!IsSettableBaudRate(config.baudRate))
        problems.push_back(
            {.kind = StationProblemKind::UnsettableSpeed, .baudRate = config.baudRate});
    // A limit of 0 means no end, so it asks for nothing that needs the automatic mode.
    if (config.unitLimit != 0 && !config.watch)
        problems.push_back({.kind = StationProblemKind::UnitLimitWithoutWatch});
    if (config.DrawsSerials() && config.databaseUrl.empty())
        problems.push_back({.kind = StationProblemKind::SerialsWithoutDatabase});
    // Carries the profile's file and the table's line, so the message is worded through
    // ProfileError like that of a variable problem.
    if (config.profile.serial && !config.DrawsSerials())
        problems.push_back({.kind = StationProblemKind::SerialFieldWithoutSerials,
                            .profileError = {config.profile.file, config.profile.serial->line,
                                             "[serial] writes each unit's serial number into "
                                             "the payload: give --db URL --serials POOL"}});
    return problems;
}

std::string StationProblemText(const StationProblem& problem) {
    switch (problem.kind) {
    case StationProblemKind::NoPort:
        return "no port given";
    case StationProblemKind::PortTwice:
        return "port " + problem.port + " given twice";
    case StationProblemKind::SameDevice:
        return "ports " + problem.otherPort + " and " + problem.port + " lead to the same device";
    case StationProblemKind::ProfileVariables:
        return problem.profileError.Message();
    case StationProblemKind::UnsettableSpeed:
        return BaudRateRefusal(problem.baudRate);
    case StationProblemKind::UnitLimitWithoutWatch:
        return "a unit count needs the automatic mode";
    case StationProblemKind::SerialsWithoutDatabase:
        return "a pool of serial numbers needs the line's database";
    case StationProblemKind::SerialFieldWithoutSerials:
        return problem.profileError.Message();
    }
    // Reached only by a value outside the enum, as every kind returns above.
    return {};
}
