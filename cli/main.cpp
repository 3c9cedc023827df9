// upgrade-cli: the firmware upgrade for scripts and production lines. It judges the image as
// the window's Browse does and sends it with the same transfer as the window's Upgrade button,
// with the terminal in place of the window.
#include "cli/CliMain.h"
#include "cli/CliObserver.h"
#include "cli/CliOptions.h"
#include "cli/Platform.h"
#include "cli/PortArgument.h"
#include "cli/PortListing.h"
#include "cli/PortMapping.h"
#include "cli/StationConsole.h"
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "station/PortIdentity.h"
#include "station/UpgradeStation.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeTransfer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

enum ExitCode {
    kExitSuccess = 0,
    kExitUsage = 1,
    kExitFileNotFound = 2,
    kExitInvalidFile = 3,
    kExitCannotOpenPort = 4,
    kExitConnectFailed = 5,
    kExitTransferError = 6,
};

int Usage(const char* problem) {
    std::fprintf(stderr, "upgrade-cli: %s\nTry 'upgrade-cli --help'.\n", problem);
    return kExitUsage;
}

// Opens and judges the image in the order Browse does; prints the verdict as the status box
// would show it.
int JudgeImage(CFirmwareImage& image, const char* path) {
    if (!image.Open(Utf8ToUtf16(path))) {
        std::printf("File NOT found!\n");
        return kExitFileNotFound;
    }
    image.ReadHeader();
    if (!image.CheckHeader()) {
        image.Close();
        std::printf("Invalid File!\n");
        return kExitInvalidFile;
    }
    std::printf("File verified!\n");
    std::fflush(stdout);
    return kExitSuccess;
}

void PrintImageFacts(const CFirmwareImage& image) {
    if (image.Header().hasVersion != 0)
        std::printf("Version: %06d\n", image.VersionNumber());
    else
        std::printf("Version: none\n");
    std::printf("Payload: %ld bytes\n", static_cast<long>(image.PayloadSize()));
}

// Says why a port did not open, in the operator's terms, beside the system's own text.
void ExplainPortFailure(const std::string& devicePath, int error) {
    const std::string name = devicePath.empty() ? "the port" : devicePath;
    if (error != 0)
        std::fprintf(stderr, "upgrade-cli: cannot open %s: %s\n", name.c_str(),
                     DescribePortError(error).c_str());
    else
        std::fprintf(stderr, "upgrade-cli: cannot open %s\n", name.c_str());
}

int RunUpgrade(const PortArgument& port, const char* imagePath, bool tolerant, bool verbose,
               std::uint32_t baudRate) {
    CFirmwareImage image;
    if (const int verdict = JudgeImage(image, imagePath); verdict != kExitSuccess)
        return verdict;

    InstallInterruptHandler();
    CCliObserver observer(image.PayloadSize(), StandardErrorIsTerminal(), verbose);
    CUpgradeTransfer transfer(image, observer);
    CTolerantReplies tolerantReplies;
    if (tolerant)
        transfer.SetTolerantReplies(&tolerantReplies);
    tolerantReplies.SetRetryListener(&observer);
    transfer.SetBaudRate(baudRate);
    std::string devicePath;
    if (port.portNumber > 0) {
        devicePath = PortDisplayName(port.portNumber);
        transfer.Run(port.portNumber);
    } else {
        devicePath = port.devicePath;
        transfer.RunOnDevice(port.devicePath);
    }
    observer.Finish();

    switch (transfer.LastOutcome()) {
    case CUpgradeTransfer::Outcome::Succeeded:
        return kExitSuccess;
    case CUpgradeTransfer::Outcome::PortNotOpened:
        ExplainPortFailure(devicePath, transfer.PortOpenError());
        return kExitCannotOpenPort;
    case CUpgradeTransfer::Outcome::ConnectFailed:
        return kExitConnectFailed;
    default:
        return kExitTransferError;
    }
}

// Several ports, or the automatic mode, or a report: the station runs the ports, this thread
// draws the board and watches for Ctrl-C.
int RunStation(const CliOptions& options, const std::vector<PortArgument>& ports) {
    StationConfig config;
    config.imagePath = *options.imagePath;
    config.tolerant = options.tolerant;
    config.baudRate = options.baudRate.value_or(CSerialPort::kBaudRate);
    config.watch = options.watch;
    config.unitLimit = options.count.value_or(0);
    config.reportPath = options.reportPath.value_or(std::string());
    std::vector<std::string> labels;
    std::vector<std::string> devices;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        StationPort port;
        port.label = options.ports[i];
        port.portNumber = ports[i].portNumber;
        port.devicePath = ports[i].devicePath;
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
        std::printf("File NOT found!\n");
        return kExitFileNotFound;
    case StationStart::InvalidFile:
        std::printf("Invalid File!\n");
        return kExitInvalidFile;
    case StationStart::BadConfig:
    case StationStart::ReportNotWritable:
        return Usage(station.Problem().c_str());
    }
    std::printf("File verified!\n");
    std::fflush(stdout);

    // Ends the moment the last port is done; the interval only paces the redraws and the look
    // at the stop signal.
    do {
        if (StopSignalled() && !station.StopRequested())
            station.RequestStop();
        console.Redraw();
    } while (!station.WaitFinishedFor(CStationConsole::kRedrawInterval));
    station.Wait();
    console.PrintSummary();
    if (station.StopRequested())
        std::fputs("upgrade-cli: interrupted\n", stderr);
    return station.ExitCode();
}

} // namespace

int UpgradeCliMain(int argc, char** argv) {
    CliOptions options;
    std::string problem;
    if (!ParseCliOptions(argc, argv, options, problem))
        return Usage(problem.c_str());
    if (options.help) {
        std::fputs(kCliUsage, stdout);
        return kExitSuccess;
    }
    if (options.listPorts)
        return ListPortsCommand();
    if (options.mapPort)
        return MapPortCommand(options.mapPort->first, options.mapPort->second);

    if (options.infoPath) {
        CFirmwareImage image;
        const int verdict = JudgeImage(image, options.infoPath->c_str());
        if (verdict == kExitSuccess)
            PrintImageFacts(image);
        return verdict;
    }

    std::vector<PortArgument> ports(options.ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!ParsePortArgument(options.ports[i], ports[i]))
            return Usage("PORT must be 1 to 16, COM1 to COM16, or a device path");
    }
    // One port and nothing of the station asked for: the single upgrade, as it has always run.
    if (ports.size() == 1 && !options.watch && !options.reportPath)
        return RunUpgrade(ports.front(), options.imagePath->c_str(), options.tolerant,
                          options.verbose, options.baudRate.value_or(CSerialPort::kBaudRate));
    return RunStation(options, ports);
}
