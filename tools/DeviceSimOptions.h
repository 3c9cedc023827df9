#pragma once

#include "tools/DeviceSimFaults.h"
#include "tools/LineNoise.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DeviceSimOptions {
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30'000};
    static constexpr std::chrono::milliseconds kDefaultRequestInterval{1000};

    std::string linkPath;       // --link: a symlink to the far end, removed at exit
    std::string outPath;        // --out: where the received image goes
    std::uint32_t baudRate = 0; // --baud: 0 answers as fast as it can
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
    bool plainHeaderAck = false;
    std::string profile; // --profile: the receiver whose answers the device gives
    // While the sender says nothing, the device asks with 'C' this often.
    std::chrono::milliseconds requestInterval = kDefaultRequestInterval;
    // How soon after the 'C' that follows EOT the end block must begin; 0: no limit.
    std::chrono::milliseconds endBlockDeadline{0};
    // --units: devices served one after another on the line, each a new device with the same
    // answers and faults; 0 when not given (one device, as a plain run).
    std::uint32_t units = 0;
    // --gap: the silence between two devices.
    std::chrono::milliseconds unitGap{3000};
    // --vanish: between devices the line goes away (pseudo-terminal and link) and the next
    // device comes on a new one, as a USB serial device unplugged and another plugged in.
    bool vanish = false;
    // --ask-after: after each device's unit, it keeps asking with 'C' once a second this long (as
    // a real device does after its unit, failed or finished), then falls silent; 0: not at all.
    std::chrono::milliseconds askAfter{0};
    // --noise, --noise-back: bits flipped on the way to the device, and on the way back.
    struct Noise {
        double bitErrorRate = 0;
        std::uint64_t seed = CLineNoise::kDefaultSeed;
    };
    Noise noise;
    Noise noiseBack;
    // --console: the bootloader's front that comes before the transfer: none (the device asks
    // for the file at once), a U-Boot-like prompt, or a menu.
    enum class Console { None, UBoot, Menu };
    Console console = Console::None;
    // --random-line: instead of a device, a line that carries only random bytes, this many a
    // second, from a generator started at seed; 0 bytes a second: the device proper.
    static constexpr std::uint32_t kMaxRandomRate = 1'000'000;
    struct RandomLine {
        std::uint32_t bytesPerSecond = 0;
        std::uint64_t seed = 1;
    };
    RandomLine randomLine;
    // --countdown: how long the U-Boot-like console waits for a key before it boots.
    static constexpr std::chrono::milliseconds kDefaultCountdown{2000};
    std::chrono::milliseconds countdown = kDefaultCountdown;
    // --bootdelay: the countdown in whole seconds, as U-Boot's variable sets it; 0 makes the
    // board look once for a key that came in its first second, then boot. Not with --countdown.
    bool bootDelayGiven = false;
    bool countdownGiven = false; // --countdown
    // --env NAME=VALUE: the U-Boot-like console's environment beside its own variables, in the
    // order given.
    std::vector<std::pair<std::string, std::string>> environment;
    bool quiet = false;
    bool help = false;
    bool version = false; // --version: the program's version
    CFaultPlan faults;
};

// Reads the arguments that follow the program's name. A usage error gives false and says why in
// error. "--name value" and "--name=value" are both taken.
bool ParseDeviceSimOptions(const std::vector<std::string>& args, DeviceSimOptions& options,
                           std::string& error);

// The text of --help.
std::string DeviceSimUsage();
