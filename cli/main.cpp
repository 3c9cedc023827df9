// upgrade-cli: the firmware upgrade for scripts and production lines. It judges the image as
// the window's Browse does and sends it with the same transfer as the window's Upgrade button,
// with the terminal in place of the window.
#include "cli/CliMain.h"
#include "cli/CliObserver.h"
#include "cli/CliOptions.h"
#include "cli/Platform.h"
#include "cli/PortListing.h"
#include "cli/PortMapping.h"
#include "cli/ProfiledUpgrade.h"
#include "cli/StationConsole.h"
#include "common/ProductInfo.h"
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "image/ImageVerdict.h"
#include "profile/BuiltinProfiles.h"
#include "profile/DeviceProfile.h"
#include "profile/ProfileLookup.h"
#include "profile/ProfilePrinter.h"
#include "profile/Variables.h"
#include "serial/PortAddress.h"
#include "serial/PortError.h"
#include "station/HostName.h"
#include "station/PortIdentity.h"
#include "station/StationRun.h"
#include "station/UpgradeStation.h"
#include "transfer/ExitCode.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeTransfer.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

int Usage(const char* problem) {
    std::fprintf(stderr, "upgrade-cli: %s\nTry 'upgrade-cli --help'.\n", problem);
    return ExitStatus(ExitCode::Usage);
}

// Prints the verdict as the status box would show it and gives the exit code it ends with.
int TellVerdict(ImageVerdict verdict) {
    std::printf("%s\n", std::string(ImageVerdictText(verdict)).c_str());
    std::fflush(stdout);
    switch (verdict) {
    case ImageVerdict::NotFound:
        return ExitStatus(ExitCode::FileNotFound);
    case ImageVerdict::Invalid:
        return ExitStatus(ExitCode::InvalidFile);
    case ImageVerdict::Verified:
        break;
    }
    return ExitStatus(ExitCode::Success);
}

void PrintImageFacts(const JudgedImage& judged) {
    if (judged.version)
        std::printf("Version: %06d\n", *judged.version);
    else
        std::printf("Version: none\n");
    std::printf("Payload: %ld bytes\n", static_cast<long>(judged.payloadBytes));
}

// Says why a port did not open, in the operator's terms, beside the system's own text.
void ExplainPortFailure(const std::string& devicePath, const PortError& error) {
    const std::string name = devicePath.empty() ? "the port" : devicePath;
    if (error.kind != PortErrorKind::None)
        std::fprintf(stderr, "upgrade-cli: cannot open %s: %s\n", name.c_str(),
                     DescribePortError(error).c_str());
    else
        std::fprintf(stderr, "upgrade-cli: cannot open %s\n", name.c_str());
}

// The profile the options ask for: --profile, else --tolerant's or the default. False, with
// the fault said on standard error, when it cannot be used; checked before any port opens.
bool ChooseProfile(const CliOptions& options, DeviceProfile& profile) {
    ProfileError error;
    bool bFound = false;
    if (options.profile) {
        bFound = FindDeviceProfile(*options.profile, profile, error);
    } else {
        const std::string name = options.tolerant ? "tolerant" : "strict";
        bFound = ParseDeviceProfile(*BuiltinProfileText(name), name, profile, error);
    }
    if (bFound &&
        CheckProfileVariables(profile, options.settings, error, options.serialPool.has_value()))
        return true;
    std::fprintf(stderr, "upgrade-cli: %s\n", error.Message().c_str());
    return false;
}

int RunUpgrade(const PortAddress& port, const std::string& portText, const char* imagePath,
               const DeviceProfile& profile, const std::vector<VariableSetting>& settings,
               bool verbose, std::uint32_t baudRate) {
    // Without steps the run is the window's, byte for byte and text for text.
    const bool bSteps = !profile.before.empty() || !profile.after.empty();
    CFirmwareImage image;
    const JudgedImage judged = JudgeImage(image, Utf8ToUtf16(imagePath),
                                          bSteps ? PayloadHash::Compute : PayloadHash::Skip);
    if (const int verdict = TellVerdict(judged.verdict); verdict != ExitStatus(ExitCode::Success))
        return verdict;
    UnitSteps steps;
    std::string problem;
    if (bSteps && !ExpandUnitSteps(profile, StationImageOf(judged).UnitFacts(1, portText), settings,
                                   steps, problem))
        return Usage((profile.file + ": " + problem).c_str());

    InstallInterruptHandler();
    CCliObserver observer(image.PayloadSize(), StandardErrorIsTerminal(), verbose);
    CUpgradeTransfer transfer(image, observer);
    CTolerantReplies tolerantReplies;
    if (profile.replies == ReplyChecks::Tolerant)
        transfer.SetTolerantReplies(&tolerantReplies);
    transfer.SetPauses(TransferPauses(profile));
    ExitCode code = ExitCode::Success;
    if (bSteps) {
        code = RunWithSteps(transfer, observer, port, baudRate, steps);
    } else {
        transfer.SetBaudRate(baudRate);
        transfer.Run(port);
        code = ExitCodeFor(transfer.LastOutcome());
    }
    observer.Finish();

    if (transfer.LastOutcome() == UpgradeOutcome::PortNotOpened)
        ExplainPortFailure(ResolvePortPath(port), transfer.PortOpenError());
    return ExitStatus(code);
}

// Several ports, or the automatic mode, or a report: the station runs the ports, this thread
// draws the board and watches for Ctrl-C.
int RunStation(const CliOptions& options, const std::vector<PortAddress>& ports,
               const DeviceProfile& profile) {
    StationConfig config;
    config.imagePath = *options.imagePath;
    config.profile = profile;
    config.settings = options.settings;
    config.baudRate = options.baudRate.value_or(profile.baud.value_or(CSerialPort::kBaudRate));
    config.watch = options.watch;
    config.unitLimit = options.count.value_or(0);
    config.reportPath = options.reportPath.value_or(std::string());
    config.station = options.station.value_or(HostName());
    config.databaseUrl = options.databaseUrl.value_or(std::string());
    config.serialPool = options.serialPool.value_or(std::string());
    config.onFailure = options.onFailure.value_or(FailurePolicy::Reuse);
    std::vector<std::string> labels;
    std::vector<std::string> devices;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        StationPort port;
        port.label = options.ports[i];
        port.address = ports[i];
        labels.push_back(port.label);
        devices.push_back(StationDevicePath(port));
        config.ports.push_back(std::move(port));
    }

    CStationConsole console(std::move(labels), std::move(devices), StandardErrorIsTerminal(),
                            options.verbose);
    CUpgradeStation station(console);
    // Before Start, so that no signal can come between the ports opening and the handler.
    InstallStopHandler();
    switch (station.Start(config)) {
    case StationStart::Started:
        break;
    case StationStart::FileNotFound:
        return TellVerdict(ImageVerdict::NotFound);
    case StationStart::InvalidFile:
        return TellVerdict(ImageVerdict::Invalid);
    case StationStart::BadConfig:
    case StationStart::ReportNotWritable:
        return Usage(station.Problem().c_str());
    case StationStart::LineDbRefused:
        std::fprintf(stderr, "upgrade-cli: %s\n", station.Problem().c_str());
        return ExitStatus(ExitCode::Usage);
    case StationStart::LineDbUnavailable:
        std::fprintf(stderr, "upgrade-cli: %s\n", station.Problem().c_str());
        return ExitStatus(ExitCode::DatabaseLost);
    }
    TellVerdict(ImageVerdict::Verified);

    // Ends the moment the last port is done; the interval only paces the redraws and the look
    // at the stop signal.
    // A reader of standard output gone (| head) ends the run as SIGTERM does: every unit in
    // flight is recorded and every port released.
    do {
        if ((StopSignalled() || console.OutputLost()) && !station.StopRequested())
            station.RequestStop();
        console.Redraw();
    } while (!station.WaitFinishedFor(CStationConsole::kRedrawInterval));
    station.Wait();
    console.PrintSummary();
    if (station.StopRequested())
        std::fputs(console.OutputLost() ? "upgrade-cli: standard output was closed; interrupted\n"
                                        : "upgrade-cli: interrupted\n",
                   stderr);
    if (station.RecordFailed())
        std::fputs("upgrade-cli: a record could not be written\n", stderr);
    return ExitStatus(station.RunExitCode());
}

} // namespace

int UpgradeCliMain(int argc, char** argv) {
    CliOptions options;
    std::string problem;
    if (!ParseCliOptions(argc, argv, options, problem))
        return Usage(problem.c_str());
    if (options.help) {
        std::fputs(kCliUsage, stdout);
        return ExitStatus(ExitCode::Success);
    }
    if (options.version) {
        std::fputs(ProductInfo::VersionLine("upgrade-cli").c_str(), stdout);
        return ExitStatus(ExitCode::Success);
    }
    if (options.listPorts)
        return ListPortsCommand();
    if (options.mapPort)
        return MapPortCommand(options.mapPort->first, options.mapPort->second);

    if (options.infoPath) {
        const JudgedImage judged = JudgeImage(Utf8ToUtf16(*options.infoPath), PayloadHash::Skip);
        const int verdict = TellVerdict(judged.verdict);
        if (verdict == ExitStatus(ExitCode::Success))
            PrintImageFacts(judged);
        return verdict;
    }

    DeviceProfile profile;
    if (!ChooseProfile(options, profile))
        return ExitStatus(ExitCode::Usage);
    if (options.showProfile) {
        std::fputs(PrintDeviceProfile(profile).c_str(), stdout);
        return ExitStatus(ExitCode::Success);
    }

    std::vector<PortAddress> ports;
    for (const std::string& text : options.ports) {
        const std::optional<PortAddress> port = PortAddress::Parse(text);
        if (!port)
            return Usage("PORT must be 1 to 16, COM1 to COM16, or a device path");
        ports.push_back(*port);
    }
    // One port and nothing of the station asked for: the single upgrade on this thread, its
    // status texts straight to standard output. A record to keep, in a report or the line's
    // database, or a serial number to write, makes it a station of one port.
    if (ports.size() == 1 && !options.watch && !options.reportPath && !options.databaseUrl &&
        !profile.serial)
        return RunUpgrade(ports.front(), options.ports.front(), options.imagePath->c_str(), profile,
                          options.settings, options.verbose,
                          options.baudRate.value_or(profile.baud.value_or(CSerialPort::kBaudRate)));
    return RunStation(options, ports, profile);
}
