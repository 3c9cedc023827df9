#include "cli/Platform.h"

#include "serial/SerialPort.h"
#include "transfer/ExitCode.h"

#include <csignal>
#include <cstdlib>
#include <sys/ioctl.h>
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

// Handles signal unless the program was started with it ignored: under nohup a hang-up must not
// end the run.
void HandleUnlessIgnored(int signal, void (*handler)(int)) {
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void InstallHandler(void (*handler)(int)) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        HandleUnlessIgnored(signal, handler);
    // Standard output's reader gone: the write says EPIPE, and the caller ends the run in order.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

void InstallStopHandler() {
    InstallHandler(OnStopSignal);
    // A report past the file size limit: the append fails with EFBIG and the run says so.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool StopSignalled() {
    return g_nStopSignals != 0;
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void InstallInterruptHandler() {
    InstallHandler(OnInterrupt);
}

void EndForLostOutput() {
    OnInterrupt(SIGTERM);
    ::_exit(130); // not reached: OnInterrupt ends the program
}
