#include "cli/Platform.h"

#include "serial/SerialPort.h"
#include "transfer/ExitCode.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void OnInterrupt(int) {
    CSerialPort::ReleaseForExit();
    static const char kMessage[] = "\nupgrade-cli: interrupted\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(ExitStatus(ExitCode::Interrupted));
}

volatile std::sig_atomic_t g_nStopSignals = 0;

void OnStopSignal(int signal) {
    if (g_nStopSignals != 0)
        OnInterrupt(signal);
    g_nStopSignals = 1;
}

} // namespace

void InstallStopHandler() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

bool StopSignalled() {
    return g_nStopSignals != 0;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

std::string DescribePortError(int error) {
    std::string text = std::strerror(error);
    if (error == EACCES || error == EPERM)
        text += " (add yourself to the dialout group, then log in again)";
    else if (error == EWOULDBLOCK || error == EBUSY)
        text += " (another program is using it)";
    else if (error == ENOENT || error == ENODEV || error == ENXIO)
        text += " (no such device; is the adapter plugged in?)";
    else if (error == ENOTTY)
        text += " (not a serial device)";
    else if (error == EINVAL)
        text += " (the port refuses these line settings, such as the line speed)";
    return text;
}
