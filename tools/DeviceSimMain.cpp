// device-sim: a simulated device that takes one firmware upgrade over a pseudo-terminal.
#include "tools/DeviceSim.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_nStopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    g_nStopSignal = signal;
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

    CDeviceSim device(std::move(options));
    return device.Run(g_nStopSignal, &waitMask);
}
