#include "tools/DeviceConsole.h"

#include "common/Crc32.h"
#include "serial/BaudRates.h"
#include "tools/DeviceSim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <poll.h>
#include <time.h>

namespace {

constexpr const char* kBanner = "\r\n\r\nU-Boot 2023.01 (device-sim)\r\n\r\n"
                                "DRAM:  128 MiB\r\n"
                                "In:    serial\r\nOut:   serial\r\nErr:   serial\r\n"
                                "Net:   No ethernet found.\r\n";
constexpr const char* kPrompt = "=> ";
constexpr const char* kBootText = "Booting kernel...\r\n";
constexpr const char* kMenu = "\r\nBoot menu\r\n  1 = Download\r\n  2 = Boot\r\nSelect: ";

std::string Format(const char* format, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// As U-Boot reads numbers: hexadecimal, with or without 0x; 0 when it is none.
std::uint32_t ParseHex(const std::string& word) {
    try {
        return static_cast<std::uint32_t>(std::stoul(word, nullptr, 16));
    } catch (...) {
        return 0;
    }
}

// As U-Boot reads a decimal number: the digits it starts with; 0 when there are none.
std::uint32_t ParseDecimal(const std::string& word) {
    std::uint64_t value = 0;
    for (const char digit : word) {
        if (digit < '0' || digit > '9' || value > UINT32_MAX)
            break;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return value > UINT32_MAX ? 0 : static_cast<std::uint32_t>(value);
}

// Memory where nothing was loaded reads as zeros.
void FeedZeros(CCrc32& crc, std::uint64_t count) {
    static const std::uint8_t kZeros[4096] = {};
    for (; count > 0; count -= std::min<std::uint64_t>(count, sizeof kZeros))
        crc.Update(kZeros, std::min<std::uint64_t>(count, sizeof kZeros));
}

} // namespace

CDeviceConsole::CDeviceConsole(DeviceSimOptions options, CPseudoTerminalHost& line)
    : m_options(std::move(options)), m_line(line) {
    m_environment.Set("baudrate", std::to_string(ConsoleBaudRate()));
    m_environment.Set(
        "bootdelay",
        std::to_string(std::chrono::ceil<std::chrono::seconds>(m_options.countdown).count()));
    m_environment.Set("loadaddr", Format("0x%llx", kDefaultLoadAddress));
    for (const auto& [name, value] : m_options.environment)
        m_environment.Set(name, value);
}

int CDeviceConsole::Run(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask) {
    m_pStopSignal = &stopSignal;
    m_pWaitMask = waitMask;
    if (WaitForSender()) {
        Note("powered on with its console");
        if (m_options.console == DeviceSimOptions::Console::Menu)
            RunMenu();
        else
            RunUBoot();
    }
    // The verdict stands on the last line, whatever the transfers said before it.
    if (m_bIntact)
        std::fprintf(stderr, "device-sim: received %zu bytes at 0x%08X, intact\n", m_image.size(),
                     m_nLoadAddress);
    else
        std::fprintf(stderr, "device-sim: FAILED: %s\n", m_failure.c_str());
    std::fflush(stderr);
    return m_bIntact ? CDeviceSim::kExitIntact : CDeviceSim::kExitFailed;
}

// The device powers on once someone listens: what it prints while nobody does would be lost.
bool CDeviceConsole::WaitForSender() {
    const TimePoint until = Clock::now() + m_options.idleTimeout;
    while (m_line.IsOpen() && !m_line.Check().farEndOpen) {
        if (Clock::now() >= until) {
            m_failure = "no sender opened the line within " + Seconds(m_options.idleTimeout);
            return false;
        }
        const timespec wait{0, static_cast<long>(kPresencePoll.count() * 1'000'000)};
        ::ppoll(nullptr, 0, &wait, m_pWaitMask);
        if (*m_pStopSignal != 0) {
            m_failure = "interrupted by signal " + std::to_string(*m_pStopSignal);
            return false;
        }
    }
    m_lastHeard = Clock::now();
    m_poweredOn = m_lastHeard;
    return m_line.IsOpen();
}

void CDeviceConsole::RunUBoot() {
    Write(kBanner);
    switch (CountDown()) {
    case Countdown::Stopped:
        CommandLoop();
        break;
    case Countdown::Elapsed:
        BootAndFallSilent();
        break;
    case Countdown::LineEnded:
        break;
    }
}

// U-Boot's autoboot: it looks once for a key that came before the count, then the number is
// redrawn over itself with three backspaces every second; a key ends the count at 0 and is taken.
// With a count of 0 (bootdelay=0) the one look is all: what comes after it is too late.
CDeviceConsole::Countdown CDeviceConsole::CountDown() {
    const bool lookOnce = m_options.countdown.count() == 0;
    // Such a board spends its first second starting up; keys sent meanwhile wait for the look.
    if (lookOnce && TakeWaiting(m_poweredOn + kStartUp) != 0)
        return Countdown::LineEnded;
    const int seconds =
        lookOnce ? 0
                 : std::max(1, static_cast<int>(std::ceil(
                                   static_cast<double>(m_options.countdown.count()) / 1000)));
    Write(Format("Hit any key to stop autoboot: %2llu ", static_cast<unsigned long long>(seconds)));
    if (TakeWaiting(Clock::now()) != 0)
        return Countdown::LineEnded;
    if (!m_input.empty()) {
        m_input.erase(0, 1);
        Note("a key that came before the countdown stopped it");
        Write("\b\b\b 0\r\n");
        return Countdown::Stopped;
    }
    const auto tick = lookOnce ? m_options.countdown : m_options.countdown / seconds;
    for (int left = seconds; left > 0; --left) {
        const int key = ReadByte(Clock::now() + tick);
        if (key >= 0) {
            Note("a key stopped the autoboot countdown");
            Write("\b\b\b 0 \r\n");
            return Countdown::Stopped;
        }
        if (Ended(key))
            return Countdown::LineEnded;
        Write(Format("\b\b\b%2llu ", static_cast<unsigned long long>(left - 1)));
    }
    Write("\r\n");
    return Countdown::Elapsed;
}

void CDeviceConsole::BootAndFallSilent() {
    Write(kBootText);
    const std::string window = m_options.countdown.count() == 0
                                   ? "its first " + Seconds(kStartUp) + " (bootdelay 0)"
                                   : Seconds(m_options.countdown);
    Note("no key within " + window + ": booted, silent from now on");
    m_failure = "booted past the countdown: no key within " + window;
    m_bWorkDone = true;
    m_lastHeard = Clock::now();
    for (;;) {
        const int byte = ReadByte(Deadline());
        if (byte == kTimedOut || Ended(byte))
            return;
    }
}

// A line editor as a terminal sees it: what is typed is echoed, CR or LF ends the line (an LF
// right after a CR belongs to it), backspace erases, Ctrl-C drops the line.
void CDeviceConsole::CommandLoop() {
    Write(kPrompt);
    std::string line;
    bool afterCr = false;
    for (;;) {
        const int byte = ReadByte(Deadline());
        if (byte == kTimedOut) {
            if (!m_bWorkDone || m_options.units == 0)
                m_failure += "; nothing from the sender for " + Seconds(m_options.idleTimeout);
            return;
        }
        if (Ended(byte))
            return;
        const bool lineFeedOfCr = afterCr && byte == '\n';
        afterCr = byte == '\r';
        if (lineFeedOfCr)
            continue;
        if (byte == '\r' || byte == '\n') {
            Write("\r\n");
            if (!Execute(line))
                return;
            line.clear();
            m_lastHeard = Clock::now();
            Write(kPrompt);
        } else if (byte == 0x03) {
            line.clear();
            Write("<INTERRUPT>\r\n");
            Write(kPrompt);
        } else if (byte == 0x08 || byte == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                Write("\b \b");
            }
        } else if (byte >= 0x20 || byte == '\t') {
            line += static_cast<char>(byte);
            Write(std::string(1, static_cast<char>(byte)));
        }
    }
}

bool CDeviceConsole::Execute(const std::string& commandLine) {
    std::istringstream split(commandLine);
    std::vector<std::string> words;
    for (std::string word; split >> word;)
        words.push_back(word);
    if (words.empty())
        return true;
    const std::string& command = words.front();
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    if (command == "loady")
        return LoadYCommand(words);
    if (command == "crc32") {
        Crc32(words);
    } else if (command == "printenv") {
        Write(m_environment.PrintEnv(arguments));
    } else if (command == "setenv") {
        Write(m_environment.SetEnv(arguments));
    } else if (command == "saveenv") {
        Write(m_environment.SaveEnv());
    } else if (command == "help") {
        Write("crc32     - checksum calculation\r\n"
              "help      - print command description/usage\r\n"
              "loady     - load binary file over serial line (ymodem mode)\r\n"
              "printenv  - print environment variables\r\n"
              "saveenv   - save environment variables to persistent storage\r\n"
              "setenv    - set environment variables\r\n");
    } else {
        Write("Unknown command '" + command + "' - try 'help'\r\n");
    }
    return true;
}

// loady [ADDRESS [BAUD]]: a BAUD of 0, none or the console's own keeps the line as it is; any
// other is switched to for the transfer and back after it, each switch answered by the sender.
bool CDeviceConsole::LoadYCommand(const std::vector<std::string>& words) {
    const std::uint32_t address = words.size() > 1 ? ParseHex(words[1]) : kDefaultLoadAddress;
    const std::uint32_t consoleRate = ConsoleBaudRate();
    const std::uint32_t asked = words.size() > 2 ? ParseDecimal(words[2]) : 0;
    const std::uint32_t baudRate = asked != 0 ? asked : consoleRate;
    const bool switching = baudRate != consoleRate;
    if (switching && !IsSettableBaudRate(baudRate)) {
        Write(Format("## Baudrate %llu bps not supported\r\n", baudRate));
        return true;
    }
    if (switching && !SwitchSpeed(baudRate, '\r', "ENTER"))
        return false;
    Write(Format("## Ready for binary (ymodem) download to 0x%08llX at %llu bps...\r\n", address,
                 baudRate));
    if (!LoadY(address, baudRate))
        return false;
    if (!switching)
        return true;
    const bool intact = m_bIntact;
    if (!SwitchSpeed(consoleRate, 0x1B, "ESC"))
        return false;
    m_bIntact = intact;
    m_line.SetDeviceBaudRate(0); // the console takes the sender's speed again, as before loady
    return true;
}

// U-Boot's switch of its line speed: it says so at the speed it leaves, then takes nothing but
// the key, read at the new speed. Bytes read before the switch are not taken for the key: the
// sender must answer the switch line. Without the key, the board waits on and the unit fails.
bool CDeviceConsole::SwitchSpeed(std::uint32_t baudRate, int key, const std::string& keyName) {
    Write("## Switch baudrate to " + std::to_string(baudRate) + " bps and press " + keyName +
          " ...\r\n");
    m_line.SetDeviceBaudRate(baudRate);
    m_input.clear();
    Note("line speed " + std::to_string(baudRate) + " bit/s; waiting for " + keyName);
    for (;;) {
        const int byte = ReadByte(Deadline());
        if (byte == key)
            return true;
        if (byte >= 0)
            continue;
        m_bIntact = false;
        m_bWorkDone = true;
        m_failure = "loady: no " + keyName + " at " + std::to_string(baudRate) + " bps" +
                    SenderSpeedNote(baudRate);
        if (byte == kTimedOut)
            m_failure += "; nothing from the sender for " + Seconds(m_options.idleTimeout);
        Ended(byte);
        return false;
    }
}

// Why a sender was not understood, when the pseudo-terminal shows its speed was another.
std::string CDeviceConsole::SenderSpeedNote(std::uint32_t expected) const {
    const std::uint32_t sender = m_line.SenderBaudRate();
    if (sender == 0 || sender == expected)
        return {};
    return "; the sender's line was at " + std::to_string(sender) + " bps";
}

std::uint32_t CDeviceConsole::ConsoleBaudRate() const {
    return m_options.baudRate != 0 ? m_options.baudRate : kDefaultBaudRate;
}

// One transfer, taken as device-sim takes it without a console, paced (when the options pace
// the line) at the transfer's speed; then U-Boot's summary.
bool CDeviceConsole::LoadY(std::uint32_t address, std::uint32_t baudRate) {
    DeviceSimOptions transferOptions = m_options;
    if (transferOptions.baudRate != 0)
        transferOptions.baudRate = baudRate;
    CDeviceSim transfer(std::move(transferOptions), &m_line);
    transfer.HandBackLine();
    transfer.Run(*m_pStopSignal, m_pWaitMask);
    m_lastHeard = Clock::now(); // the transfer heard the sender until it ended
    m_bWorkDone = true;
    m_bIntact = transfer.Intact();
    if (m_bIntact) {
        m_image = transfer.Image();
        m_nLoadAddress = address;
        Write(Format("## Total Size      = 0x%08llx = %llu Bytes\r\n", m_image.size(),
                     m_image.size()));
        Write(Format("## Start Addr      = 0x%08llX\r\n", address));
    } else {
        m_failure = "loady: " + transfer.Verdict() +
                    (m_line.DeviceBaudRate() != 0 ? SenderSpeedNote(baudRate) : std::string());
        Write("## Binary (ymodem) download aborted\r\n");
    }
    return m_line.IsOpen() && m_line.Check().farEndOpen && *m_pStopSignal == 0;
}

// U-Boot's crc32 over memory: the loaded image where it lies, zero bytes around it.
void CDeviceConsole::Crc32(const std::vector<std::string>& words) {
    if (words.size() < 3) {
        Write("crc32 - checksum calculation\r\n\r\nUsage:\r\n"
              "crc32 address count [addr]\r\n    - compute CRC32 checksum [save at addr]\r\n");
        return;
    }
    const std::uint64_t from = ParseHex(words[1]);
    const std::uint64_t size = ParseHex(words[2]);
    // Before the image, the image's part in the range, after it: fed a piece at a time.
    CCrc32 crc;
    const std::uint64_t imageFrom = m_nLoadAddress;
    const std::uint64_t imageTo = imageFrom + m_image.size();
    const std::uint64_t to = from + size;
    FeedZeros(crc, std::min(to, imageFrom) - std::min(from, imageFrom));
    if (const std::uint64_t overlapFrom = std::max(from, imageFrom),
        overlapTo = std::min(to, imageTo);
        overlapFrom < overlapTo)
        crc.Update(m_image.data() + (overlapFrom - imageFrom), overlapTo - overlapFrom);
    FeedZeros(crc, std::max(to, imageTo) - std::max(from, imageTo));
    std::uint32_t value = crc.Value();
    if (const FaultRule* rule = m_options.faults.Take(FaultStage::Check, 0, FaultAction::Lie)) {
        value = ~value;
        Note("fault " + rule->ruleText + ": crc32 reports " + CCrc32::ToHex(value) +
             " instead of " + CCrc32::ToHex(crc.Value()));
    }
    Write(Format("crc32 for %08llx ... %08llx ==> ", from, from + size - 1) + CCrc32::ToHex(value) +
          "\r\n");
}

void CDeviceConsole::RunMenu() {
    Write(kMenu);
    for (;;) {
        const int byte = ReadByte(Deadline());
        if (byte == kTimedOut || Ended(byte))
            return;
        if (byte == '\r' || byte == '\n')
            continue;
        if (byte == '1') {
            Write("1\r\nDownload: send the file by YMODEM now\r\n");
            if (!LoadY(kDefaultLoadAddress, ConsoleBaudRate()))
                return;
            Write(m_bIntact ? Format("Download complete: %llu bytes\r\n", m_image.size())
                            : std::string("Download failed\r\n"));
            m_lastHeard = Clock::now();
        } else if (byte == '2') {
            Write("2\r\n");
            BootAndFallSilent();
            return;
        } else {
            Write(std::string(1, static_cast<char>(byte)) + "\r\nUnknown choice\r\n");
        }
        Write(kMenu);
    }
}

// The console's wait: until the sender's idle time-out, or, on a line that serves several
// devices, until a short quiet once the device's work is done.
CDeviceConsole::TimePoint CDeviceConsole::Deadline() const {
    if (m_bWorkDone && m_options.units != 0)
        return m_lastHeard + kDoneQuiet;
    return m_lastHeard + m_options.idleTimeout;
}

int CDeviceConsole::ReadByte(TimePoint deadline) {
    for (;;) {
        if (!m_input.empty()) {
            const auto byte = static_cast<std::uint8_t>(m_input.front());
            m_input.erase(0, 1);
            return byte;
        }
        if (const int result = AwaitInput(deadline); result < 0)
            return result;
    }
}

// Everything that comes until `until` waits in m_input, as in a UART's buffer; 0, or why the
// line ended.
int CDeviceConsole::TakeWaiting(TimePoint until) {
    for (;;) {
        const int result = AwaitInput(until);
        if (result == kTimedOut)
            return 0;
        if (result < 0)
            return result;
    }
}

// Waits until deadline for bytes and adds them to m_input: 1 when some came, else why none.
int CDeviceConsole::AwaitInput(TimePoint deadline) {
    for (;;) {
        if (*m_pStopSignal != 0)
            return kStopped;
        if (!m_line.IsOpen())
            return kGone;
        const CPseudoTerminalHost::Status status = m_line.Check();
        if (status.readable) {
            std::uint8_t buffer[256];
            const std::size_t count = m_line.Read(buffer, sizeof buffer);
            m_input.append(reinterpret_cast<const char*>(buffer), count);
            if (count > 0) {
                m_lastHeard = Clock::now();
                return 1;
            }
        }
        if (!status.farEndOpen)
            return kGone;
        const TimePoint now = Clock::now();
        if (now >= deadline)
            return kTimedOut;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                            static_cast<long>(left.count() % 1'000'000'000)};
        pollfd entry{m_line.Descriptor(), POLLIN, 0};
        ::ppoll(&entry, 1, &wait, m_pWaitMask);
    }
}

bool CDeviceConsole::Ended(int byte) {
    if (byte == kStopped) {
        m_failure += "; interrupted by signal " + std::to_string(*m_pStopSignal);
        return true;
    }
    if (byte == kGone) {
        Note("the sender closed the line");
        return true;
    }
    return false;
}

// As on a real line, nothing goes out while nobody listens; a full terminal is waited out.
void CDeviceConsole::Write(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size() && m_line.IsOpen() && m_line.Check().farEndOpen) {
        sent += m_line.Write(reinterpret_cast<const std::uint8_t*>(text.data()) + sent,
                             text.size() - sent);
        if (sent < text.size()) {
            const timespec wait{0, static_cast<long>(kPresencePoll.count() * 1'000'000)};
            ::ppoll(nullptr, 0, &wait, m_pWaitMask);
        }
    }
}

void CDeviceConsole::Note(const std::string& text) const {
    if (!m_options.quiet)
        std::fprintf(stderr, "device-sim: %s\n", text.c_str());
}
