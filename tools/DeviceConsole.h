#pragma once

#include "tools/ConsoleEnvironment.h"
#include "tools/DeviceSimOptions.h"
#include "tools/PseudoTerminalHost.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <signal.h>

// The front a bootloader shows before it takes a file: a U-Boot-like console (banner, autoboot
// countdown, "=> " prompt with loady, crc32 and the environment's commands) or a menu that starts
// the download on "1". One device from power-on (when a sender listens) to the moment it goes away;
// each transfer is taken by CDeviceSim on the same line, with all of the options' answers and
// faults.
class CDeviceConsole {
public:
    // Where loady puts the file when no address is given, as U-Boot's loadaddr on QEMU's virt.
    static constexpr std::uint32_t kDefaultLoadAddress = 0x40200000;
    // With --units, a device whose work is done (a transfer, or booting past the countdown) goes
    // away after this long without a byte from the sender, so the next one can come.
    static constexpr std::chrono::milliseconds kDoneQuiet{2000};
    // While nobody has the line open there is nothing to wait on, so the device looks this often.
    static constexpr std::chrono::milliseconds kPresencePoll{5};
    // The console's speed when --baud gives none, as U-Boot's default baudrate.
    static constexpr std::uint32_t kDefaultBaudRate = 115200;
    // With --bootdelay 0, how long the board takes from power-on to its one look for a key.
    static constexpr std::chrono::milliseconds kStartUp{1000};

    CDeviceConsole(DeviceSimOptions options, CPseudoTerminalHost& line);

    // Runs the device and returns its exit status: CDeviceSim::kExitIntact only when the last
    // transfer brought an image intact.
    int Run(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask);

private:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // What came from the line: a byte (0 to 255), or why none.
    static constexpr int kTimedOut = -1;
    static constexpr int kGone = -2;    // the sender closed the line, or the line went away
    static constexpr int kStopped = -3; // a stop signal

    bool WaitForSender();
    void RunUBoot();
    void RunMenu();
    enum class Countdown { Stopped, Elapsed, LineEnded }; // Stopped: by a key
    Countdown CountDown();
    void BootAndFallSilent();
    void CommandLoop();
    bool Execute(const std::string& commandLine); // false when the device's line is gone
    bool LoadYCommand(const std::vector<std::string>& words);
    bool LoadY(std::uint32_t address, std::uint32_t baudRate);
    bool SwitchSpeed(std::uint32_t baudRate, int key, const std::string& keyName);
    std::string SenderSpeedNote(std::uint32_t expected) const;
    std::uint32_t ConsoleBaudRate() const;
    void Crc32(const std::vector<std::string>& words);
    int ReadByte(TimePoint deadline);
    int AwaitInput(TimePoint deadline);
    int TakeWaiting(TimePoint until);
    TimePoint Deadline() const;
    bool Ended(int byte); // true for kGone and kStopped, noting why
    void Write(const std::string& text);
    void Note(const std::string& text) const;

    DeviceSimOptions m_options;
    CPseudoTerminalHost& m_line;
    const volatile std::sig_atomic_t* m_pStopSignal = nullptr;
    const sigset_t* m_pWaitMask = nullptr;
    std::string m_input; // read from the line, not taken yet
    TimePoint m_poweredOn{};
    CConsoleEnvironment m_environment;
    TimePoint m_lastHeard{};
    bool m_bWorkDone = false;
    bool m_bIntact = false;
    std::uint32_t m_nLoadAddress = kDefaultLoadAddress;
    std::vector<std::uint8_t> m_image;
    std::string m_failure = "no image received";
};
