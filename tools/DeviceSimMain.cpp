// device-sim: a simulated device that takes one firmware upgrade over a pseudo-terminal.
#include "common/ProductInfo.h"
#include "tools/DeviceConsole.h"
#include "tools/DeviceSim.h"
#include "tools/RandomLine.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <poll.h>
#include <time.h>

namespace {

volatile std::sig_atomic_t g_nStopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    g_nStopSignal = signal;
}

// Opens the line (and its link) and tells the starter its path on a line of its own.
bool OpenLine(CPseudoTerminalHost& line, const DeviceSimOptions& options) {
    std::string error;
    if (!line.Open(error)) {
        std::fprintf(stderr, "device-sim: cannot make a pseudo-terminal: %s\n", error.c_str());
        return false;
    }
    if (!options.linkPath.empty() && !line.Link(options.linkPath, error)) {
        std::fprintf(stderr, "device-sim: cannot make the link: %s\n", error.c_str());
        line.Close();
        return false;
    }
    std::printf("%s\n", line.FarEndPath().c_str());
    std::fflush(stdout);
    return true;
}

// The silence between two devices; a stop signal cuts it short.
void Pause(std::chrono::milliseconds gap, const sigset_t* waitMask) {
    const auto until = std::chrono::steady_clock::now() + gap;
    while (g_nStopSignal == 0) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        const long long nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000),
                            static_cast<long>(nanoseconds % 1'000'000'000)};
        ::ppoll(nullptr, 0, &wait, waitMask);
    }
}

// A device after its unit, failed or finished, asking again with 'C' once a second for
// options.askAfter: the station must not serve it a second time. False when a sender started
// another transfer meanwhile (sent anything at all).
bool AskAfterUnit(CPseudoTerminalHost& line, const DeviceSimOptions& options,
                  const sigset_t* waitMask) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + options.askAfter;
    auto nextRequest = Clock::now();
    while (g_nStopSignal == 0 && line.IsOpen() && Clock::now() < until) {
        const CPseudoTerminalHost::Status status = line.Check();
        if (status.readable) {
            std::uint8_t bytes[256];
            if (line.Read(bytes, sizeof bytes) > 0) {
                std::fprintf(stderr, "device-sim: FAILED: served again while it was still asking "
                                     "after its unit\n");
                return false;
            }
        }
        // As on a real line, nothing goes out while nobody listens.
        if (status.farEndOpen && Clock::now() >= nextRequest) {
            const std::uint8_t request = 'C';
            line.Write(&request, 1);
            nextRequest = Clock::now() + std::chrono::seconds(1);
        }
        Pause(std::chrono::milliseconds(50), waitMask);
    }
    return true;
}

// One device on a line the caller holds: with a console in front of the transfer, or asking
// for the file at once; or a line of random bytes.
int RunDevice(DeviceSimOptions options, CPseudoTerminalHost& line, const sigset_t* waitMask) {
    if (options.randomLine.bytesPerSecond != 0)
        return CRandomLine(options, line).Run(g_nStopSignal, waitMask);
    if (options.console != DeviceSimOptions::Console::None)
        return CDeviceConsole(std::move(options), line).Run(g_nStopSignal, waitMask);
    return CDeviceSim(std::move(options), &line).Run(g_nStopSignal, waitMask);
}

// Several devices, one after another, on one line or (--vanish) each on a new one. Exit status
// 0 only when every device received its image intact.
int ServeUnits(const DeviceSimOptions& options, const sigset_t* waitMask) {
    CPseudoTerminalHost line;
    int status = CDeviceSim::kExitIntact;
    for (std::uint32_t unit = 1; unit <= options.units && g_nStopSignal == 0; ++unit) {
        if (!line.IsOpen() && !OpenLine(line, options))
            return CDeviceSim::kExitSetup;
        DeviceSimOptions unitOptions = options;
        if (!options.outPath.empty())
            unitOptions.outPath = options.outPath + "." + std::to_string(unit);
        if (RunDevice(std::move(unitOptions), line, waitMask) != CDeviceSim::kExitIntact)
            status = CDeviceSim::kExitFailed;
        if (options.askAfter.count() > 0 && !AskAfterUnit(line, options, waitMask))
            status = CDeviceSim::kExitFailed;
        if (unit == options.units)
            break;
        if (options.vanish)
            line.Close(); // the device is unplugged: its line and link go
        Pause(options.unitGap, waitMask);
    }
    line.Close();
    return g_nStopSignal != 0 ? CDeviceSim::kExitFailed : status;
}

} // namespace

int main(int argc, char** argv) {
    DeviceSimOptions options;
    std::string error;
    if (!ParseDeviceSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "device-sim: %s\nTry device-sim --help.\n", error.c_str());
        return CDeviceSim::kExitUsage;
    }
    if (options.help) {
        std::fputs(DeviceSimUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(ProductInfo::VersionLine("device-sim").c_str(), stdout);
        return 0;
    }

    // The stop signals stay blocked except while the loop waits, so one that comes is seen at
    // once and the link is always removed on the way out.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&stopSignals, signal);
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t waitMask;
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&waitMask, signal);

    if (options.units == 0 && (options.console != DeviceSimOptions::Console::None ||
                               options.randomLine.bytesPerSecond != 0)) {
        CPseudoTerminalHost line;
        if (!OpenLine(line, options))
            return CDeviceSim::kExitSetup;
        const int status = RunDevice(std::move(options), line, &waitMask);
        line.Close();
        return status;
    }
    if (options.units == 0) {
        CDeviceSim device(std::move(options));
        return device.Run(g_nStopSignal, &waitMask);
    }
    return ServeUnits(options, &waitMask);
}
