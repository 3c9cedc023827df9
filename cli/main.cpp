// upgrade-cli: the firmware upgrade for scripts and production lines. It judges the image as
// the window's Browse does and sends it with the same transfer as the window's Upgrade button,
// with the terminal in place of the window.
#include "cli/CliMain.h"
#include "cli/CliObserver.h"
#include "cli/Platform.h"
#include "cli/PortArgument.h"
#include "cli/PortListing.h"
#include "cli/PortMapping.h"
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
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

constexpr const char* kUsage =
    R"(Usage: upgrade-cli --info IMAGE
       upgrade-cli --port PORT [--tolerant] [--verbose] IMAGE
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
                 the mapping made with --map-port, else /dev/ttyS<n-1>.
  --tolerant     Accept the answers of receivers such as U-Boot's loady: ACK
                 alone to the header block with 'C' up to 10 s later, ACK ACK 'C'
                 to EOT, and NAK to the first EOT (EOT is then sent once more).
                 No block is ever sent twice. Without it, the header block must
                 be answered with ACK 'C' and EOT with ACK then 'C'.
  --verbose      Print the time of each stage and the data rate on standard error.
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
to standard error when it is a terminal.

Exit codes: 0 success, 1 usage error, 2 file not found, 3 invalid file,
            4 cannot open port, 5 connect failed, 6 error during the transfer,
            7 the port mapping could not be made.
)";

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

int RunUpgrade(const PortArgument& port, const char* imagePath, bool tolerant, bool verbose) {
    CFirmwareImage image;
    if (const int verdict = JudgeImage(image, imagePath); verdict != kExitSuccess)
        return verdict;

    InstallInterruptHandler();
    CCliObserver observer(image.PayloadSize(), StandardErrorIsTerminal(), verbose);
    CUpgradeTransfer transfer(image, observer);
    CTolerantReplies tolerantReplies;
    if (tolerant)
        transfer.SetTolerantReplies(&tolerantReplies);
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

} // namespace

int UpgradeCliMain(int argc, char** argv) {
    const char* infoPath = nullptr;
    const char* portText = nullptr;
    const char* imagePath = nullptr;
    bool verbose = false;
    bool tolerant = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitSuccess;
        } else if (arg == "--info" || arg == "--port") {
            if (i + 1 >= argc)
                return Usage((std::string(arg) + " needs a value").c_str());
            (arg == "--info" ? infoPath : portText) = argv[++i];
        } else if (arg == "--list-ports") {
            return ListPortsCommand();
        } else if (arg == "--map-port") {
            if (i + 2 >= argc)
                return Usage("--map-port needs COM<n> and a DEVICE (or none)");
            return MapPortCommand(argv[i + 1], argv[i + 2]);
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--tolerant") {
            tolerant = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + std::string(arg)).c_str());
        } else if (imagePath == nullptr) {
            imagePath = argv[i];
        } else {
            return Usage("more than one image given");
        }
    }

    if (infoPath != nullptr) {
        if (portText != nullptr || imagePath != nullptr)
            return Usage("--info takes one image and no port");
        CFirmwareImage image;
        const int verdict = JudgeImage(image, infoPath);
        if (verdict == kExitSuccess)
            PrintImageFacts(image);
        return verdict;
    }
    if (portText == nullptr)
        return Usage("give --port PORT IMAGE, or --info IMAGE");
    if (imagePath == nullptr)
        return Usage("no image given");

    PortArgument port;
    if (!ParsePortArgument(portText, port))
        return Usage("PORT must be 1 to 16, COM1 to COM16, or a device path");
    return RunUpgrade(port, imagePath, tolerant, verbose);
}
