/*
 * Turns the program's arguments into a filled DeviceSimOptions and holds the text of --help. The
 * parser walks the arguments once: a name is offered to the flags first, then looked up among the
 * options that take a value, and the value goes to a small parser for its kind. What depends on
 * several options together, which is the profile and the combinations that are refused, waits
 * until the walk is over, so these checks do not depend on the order of the arguments. The first
 * error ends the parse with a text in error, and options may then be partly filled.
 */
#include "tools/DeviceSimOptions.h"

#include "serial/BaudRates.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// 0, or a rate the sender's port can be set to: the simulated line runs at the sender's speed.
bool ParseBaud(const std::string& text, std::uint32_t& baud) {
    // Parsed into a local and stored only at the end, so a refused text leaves baud as it was.
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end has to be compared too:
    // "115200x" parses as 115200 but stops one short of the end and is refused. An empty text, a
    // minus sign and a value too large for 32 bits come back as errors in ec. 0 skips the rate
    // check, because it means no pacing.
    if (ec != std::errc() || end != text.data() + text.size() ||
        (value != 0 && !IsSettableBaudRate(value)))
        return false;
    baud = value;
    return true;
}

// Seconds, fractions allowed ("0.5"), more than 0 and at most a day.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& duration) {
    double seconds = 0;
    // The floating-point from_chars takes exponents as well, so "1e3" is 1000 seconds. It does not
    // depend on the locale: the decimal sign is always a point.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars also reads "inf" and "nan". The isfinite test is what stops NaN, since both range
    // comparisons are false for it and would let it through to the integer cast.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 86400)
        return false;
    // Rounded up, so a duration above zero stays above zero: "0.5" gives 500 ms and "0.0001" gives
    // 1 ms, not 0. That matters for fields where 0 has its own meaning, such as askAfter. The
    // limit of a day keeps the product far inside the integer's range.
    duration = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
    return true;
}

// A receiver that answers otherwise than the device the window is built for: its fault rules,
// added behind any given with --fault so that those come first, and its timing.
struct ReceiverProfile {
    const char* name;
    // Written in the syntax of --fault, because ApplyProfile passes them to the same
    // CFaultPlan::Add.
    std::vector<const char*> faults;
    // Copied over the option in every case, so a profile with no timing of its own has to name the
    // default here.
    std::chrono::milliseconds requestInterval;
    // Zero, as the empty braces of nak-eot give, means no limit.
    std::chrono::milliseconds endBlockDeadline;
};

// U-Boot's loady (2023.01): 'C' every 4.75 s while it waits; ACK alone to the header block and
// its 'C' when its own read times out, about 4.25 s later; ACK, ACK, 'C' to EOT; and it gives up
// when the end block has not begun about 2 s after that 'C'.
const ReceiverProfile kProfiles[] = {
    {"uboot",
     {"late-c:header", "answer:eot:060643"},
     std::chrono::milliseconds(4750),
     std::chrono::milliseconds(2000)},
    {"nak-eot", {"answer:eot:15"}, DeviceSimOptions::kDefaultRequestInterval, {}},
};

// Looks the name up in kProfiles and merges the entry into options. It must run once, and after
// all arguments are read: Add puts rules behind those already there, so running it during the walk
// would place the profile's rules ahead of any --fault that follows on the command line.
bool ApplyProfile(DeviceSimOptions& options, std::string& error) {
    for (const ReceiverProfile& profile : kProfiles) {
        if (options.profile != profile.name)
            continue;
        for (const char* fault : profile.faults) {
            // A rule that CFaultPlan refuses makes the whole parse fail, with the text Add left in
            // error; the caller puts "--profile: " in front of it.
            if (!options.faults.Add(fault, error))
                return false;
        }
        options.requestInterval = profile.requestInterval;
        options.endBlockDeadline = profile.endBlockDeadline;
        return true;
    }
    // The names are spelled out here and again in the help text, so a new entry in kProfiles needs
    // both changed.
    error = "unknown profile \"" + options.profile + "\" (uboot or nak-eot)";
    return false;
}

// The options without a value; false when name is none of them.
bool TakeFlag(const std::string& name, DeviceSimOptions& options) {
    // The flags are only recorded. The main program acts on --help and --version after the whole
    // parse has succeeded, so a bad argument elsewhere on the line is reported instead of the
    // help.
    if (name == "--help" || name == "-h")
        options.help = true;
    else if (name == "--version")
        options.version = true;
    else if (name == "--quiet" || name == "-q")
        options.quiet = true;
    else if (name == "--plain-header-ack")
        options.plainHeaderAck = true;
    else if (name == "--vanish")
        options.vanish = true;
    else
        return false;
    // Reached from each branch that matched, which tells the caller to go on to the next argument.
    return true;
}

// Tells a known option from an unknown one before any value is fetched, so a misspelt name is
// reported as unknown and not as lacking a value. Each name here needs its branch in TakeValue,
// except --fault, which is what the last branch assumes: a name added only here would have its
// value parsed as a fault rule.
bool TakesValue(const std::string& name) {
    static const char* const kNames[] = {
        "--link",      "--out",         "--baud",      "--idle-timeout", "--fault",     "--profile",
        "--units",     "--gap",         "--noise",     "--noise-back",   "--ask-after", "--console",
        "--countdown", "--random-line", "--bootdelay", "--env"};
    // Compares std::string with the C string, so by content; the whole name has to match, and
    // abbreviations such as "--idle" are not taken.
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&name](const char* known) { return name == known; });
}

bool ParseUnits(const std::string& value, std::uint32_t& units) {
    // The order matters. std::stoul accepts leading blanks and signs and throws on empty or
    // oversized text, so it is called last, when the text is known to be one to six digits. That
    // bounds the result at 999999. Zero is refused because units == 0 stands for the option not
    // being given.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
        value.size() > 6 || std::stoul(value) == 0)
        return false;
    units = static_cast<std::uint32_t>(std::stoul(value));
    return true;
}

bool ParseNoise(const std::string& name, const std::string& value, DeviceSimOptions::Noise& noise,
                std::string& error) {
    // ParseLineNoise knows nothing of the option it serves, so the name is put in front of its
    // message here; --noise and --noise-back share this code.
    if (ParseLineNoise(value, noise.bitErrorRate, noise.seed, error))
        return true;
    error = name + ": " + error;
    return false;
}

// "RATE" or "RATE:SEED": bytes a second, 1 to kMaxRandomRate, and a whole number.
bool ParseRandomLine(const std::string& value, DeviceSimOptions::RandomLine& randomLine) {
    const std::size_t colon = value.find(':');
    // Without a colon, find gives npos and substr takes the whole text. "20000:7" splits into rate
    // "20000" and seed "7".
    const std::string rate = value.substr(0, colon);
    std::uint32_t bytesPerSecond = 0;
    const auto [rateEnd, rateError] =
        std::from_chars(rate.data(), rate.data() + rate.size(), bytesPerSecond);
    // A rate of 0 is refused, since 0 in the options means that the line carries a device and not
    // random bytes.
    if (rateError != std::errc() || rateEnd != rate.data() + rate.size() || bytesPerSecond == 0 ||
        bytesPerSecond > DeviceSimOptions::kMaxRandomRate)
        return false;
    // With no colon the seed is left alone, so it keeps its default of 1. A colon promises a seed:
    // "20000:" is refused, as is "20000:7x".
    if (colon != std::string::npos) {
        const std::string seed = value.substr(colon + 1);
        const auto [seedEnd, seedError] =
            std::from_chars(seed.data(), seed.data() + seed.size(), randomLine.seed);
        if (seedError != std::errc() || seedEnd != seed.data() + seed.size() || seed.empty())
            return false;
    }
    // Stored last, so the rate, which is what switches the random line on, is set only when the
    // whole value was good.
    randomLine.bytesPerSecond = bytesPerSecond;
    return true;
}

// Whole seconds, 0 to a day, as U-Boot's bootdelay.
bool ParseBootDelay(const std::string& text, std::chrono::milliseconds& countdown) {
    unsigned seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Differs from ParseSeconds in two ways: 0 is allowed, and a fraction is not, since the
    // integer parse of "1.5" stops at the point and leaves the end unequal.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || seconds > 86400)
        return false;
    // Converts to milliseconds without loss: "3" is stored as 3000 ms, in the same field that
    // --countdown fills.
    countdown = std::chrono::seconds(seconds);
    return true;
}

// NAME=VALUE: a name without blanks or '=', and a value (U-Boot keeps no empty variable). The
// console's own variables come from their options.
bool ParseEnvironment(const std::string& text, DeviceSimOptions& options, std::string& error) {
    // Split at the first '=', so a value may contain more of them: "args=a=b" gives the name
    // "args" and the value "a=b".
    const std::size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    // The npos test has to come first: without an '=', name holds the whole text and equals + 1
    // wraps to 0, so the later tests alone would let a plain word through.
    if (equals == std::string::npos || name.empty() || equals + 1 == text.size() ||
        name.find_first_of(" \t") != std::string::npos) {
        error = "--env takes NAME=VALUE, a name without blanks and a value: \"" + text + "\"";
        return false;
    }
    if (name == "baudrate" || name == "bootdelay") {
        error = "--env " + name + ": set by --" + (name == "baudrate" ? "baud" : "bootdelay");
        return false;
    }
    // Keeps the names in environment unique. The comparison is exact, so names that differ only in
    // case count as two variables.
    for (const auto& variable : options.environment) {
        if (variable.first == name) {
            error = "--env " + name + " given twice";
            return false;
        }
    }
    options.environment.emplace_back(name, text.substr(equals + 1));
    return true;
}

// One option with its value.
bool TakeValue(const std::string& name, const std::string& value, DeviceSimOptions& options,
               std::string& error) {
    // Both paths share one test, and the name then chooses the field that is assigned. An empty
    // path has to be an error here, because an empty linkPath or outPath means that the option was
    // not given.
    if (name == "--link" || name == "--out") {
        if (value.empty()) {
            error = name + " needs a path";
            return false;
        }
        (name == "--link" ? options.linkPath : options.outPath) = value;
    } else if (name == "--baud") {
        if (!ParseBaud(value, options.baudRate)) {
            error = "--baud takes bits per second, 0 or a rate a serial port can be set to: \"" +
                    value + "\"";
            return false;
        }
    } else if (name == "--console") {
        if (value != "uboot" && value != "menu") {
            error = "--console takes uboot or menu: \"" + value + "\"";
            return false;
        }
        // The test above has left two words, so anything but "uboot" is "menu" here. A third
        // console needs both places changed.
        options.console =
            value == "uboot" ? DeviceSimOptions::Console::UBoot : DeviceSimOptions::Console::Menu;
    } else if (name == "--idle-timeout" || name == "--gap" || name == "--ask-after" ||
               name == "--countdown") {
        // Binds to the field the name stands for, so the four options share one parser and one
        // message. The last alternative is --idle-timeout, the only name left by the condition of
        // this branch; a fifth name would need its own line here or it would overwrite the idle
        // timeout.
        std::chrono::milliseconds& duration = name == "--gap"         ? options.unitGap
                                              : name == "--ask-after" ? options.askAfter
                                              : name == "--countdown" ? options.countdown
                                                                      : options.idleTimeout;
        if (!ParseSeconds(value, duration)) {
            error = name + " takes seconds, more than 0: \"" + value + "\"";
            return false;
        }
        // Countdown has a default and is also written by --bootdelay, so its value cannot show
        // which option set it. The two flags record that for the check after the walk.
        if (name == "--countdown")
            options.countdownGiven = true;
    } else if (name == "--bootdelay") {
        if (!ParseBootDelay(value, options.countdown)) {
            error = "--bootdelay takes whole seconds, 0 or more: \"" + value + "\"";
            return false;
        }
        options.bootDelayGiven = true;
    } else if (name == "--env") {
        return ParseEnvironment(value, options, error);
    } else if (name == "--units") {
        if (!ParseUnits(value, options.units)) {
            error = "--units takes a number of devices, 1 or more: \"" + value + "\"";
            return false;
        }
    } else if (name == "--profile") {
        // Only one profile can be applied, so a second is refused instead of replacing the first.
        // Options with a plain value, such as --baud, take the last one given.
        if (!options.profile.empty()) {
            error = "--profile given twice";
            return false;
        }
        // Only stored; whether the name exists is found out in ApplyProfile, once the walk is
        // over.
        options.profile = value;
    } else if (name == "--random-line") {
        if (!ParseRandomLine(value, options.randomLine)) {
            error = "--random-line takes bytes a second, 1 to " +
                    std::to_string(DeviceSimOptions::kMaxRandomRate) +
                    ", and a seed after a colon: \"" + value + "\"";
            return false;
        }
    } else if (name == "--noise" || name == "--noise-back") {
        return ParseNoise(name, value, name == "--noise" ? options.noise : options.noiseBack,
                          error);
    } else if (!options.faults.Add(value, error)) {
        // This branch is --fault. Its condition has already called Add, which puts the rule behind
        // the earlier ones, so only a refused rule gets in here.
        error = "--fault: " + error;
        return false;
    }
    return true;
}

} // namespace

bool ParseDeviceSimOptions(const std::vector<std::string>& args, DeviceSimOptions& options,
                           std::string& error) {
    // The index is also moved inside the body, when an option takes the next argument as its
    // value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Only names that begin with "--" are split, and at the first '=': "--env=serial#=VB123"
        // gives the name "--env" and the value "serial#=VB123", which ParseEnvironment splits
        // again.
        if (const std::size_t equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        if (TakeFlag(name, options))
            continue;
        if (!TakesValue(name)) {
            // Quotes the argument as it was typed, since name has lost its "=value" part by now.
            error = "unknown argument \"" + args[i] + "\"";
            return false;
        }
        if (!hasValue) {
            if (i + 1 == args.size()) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "--out --quiet" names a file
            // "--quiet" and does not set the flag.
            value = args[++i];
        }
        if (!TakeValue(name, value, options, error))
            return false;
    }
    // Has to come before the checks below, because the one for --random-line sees a profile only
    // through the fault rules it adds.
    if (!options.profile.empty() && !ApplyProfile(options, error)) {
        error = "--profile: " + error;
        return false;
    }
    // Both write options.countdown, so with both given the later one would silently win.
    if (options.bootDelayGiven && options.countdownGiven) {
        error = "--bootdelay and --countdown both set the autoboot countdown; give one";
        return false;
    }
    // Checked after the walk so that --console may stand behind the options that need it. When
    // both --bootdelay and --env are out of place, the message names --bootdelay.
    if ((options.bootDelayGiven || !options.environment.empty()) &&
        options.console != DeviceSimOptions::Console::UBoot) {
        error = std::string(options.bootDelayGiven ? "--bootdelay" : "--env") +
                " belongs to the U-Boot-like console: give --console uboot";
        return false;
    }
    // The random line runs in place of a device, and RunDevice tests for it first, so a console or
    // fault rules given with it would have no effect; this refuses them instead of dropping them.
    if (options.randomLine.bytesPerSecond != 0 &&
        (!options.faults.Rules().empty() || options.console != DeviceSimOptions::Console::None)) {
        error = "--random-line answers nothing, so it takes no --fault, --profile or --console";
        return false;
    }
    return true;
}

std::string DeviceSimUsage() {
    // Adjacent literals are joined at compile time; only the rules for --fault are inserted at run
    // time, from CFaultPlan, so that part follows its parser's own text. The rest is written by
    // hand: the defaults quoted here, such as 30 for the idle timeout, 3 for the gap and 2 for the
    // countdown, repeat values in DeviceSimOptions and have to be changed with them.
    return "Usage: device-sim [OPTION]...\n"
           "  or:  device-sim --help | --version\n"
           "\n"
           "A simulated device for firmware upgrades. It makes a pseudo-terminal and\n"
           "answers on it as a bootloader answers a YMODEM batch with CRC-16: it takes one\n"
           "file, checks every block (first byte, block number and complement, sequence,\n"
           "CRC-16, the size from the header block, the 0x1A fill after the image) and\n"
           "exits.\n"
           "\n"
           "Standard output: the path of the pseudo-terminal's far end, alone on the first\n"
           "line, once the line (and the link) is ready; give that path, or the link, to\n"
           "the sender. Standard error: progress, then one verdict line, such as\n"
           "  device-sim: received 1500 bytes in 2 blocks, intact\n"
           "  device-sim: FAILED: bad CRC in data block 3: received 0x1234, computed 0xBEEF\n"
           "\n"
           "While the sender has the line open and has sent nothing, the device asks for\n"
           "the file with 'C' once a second; as on a real line, nothing is sent while\n"
           "nobody listens. It answers the header block with ACK, 'C' (see\n"
           "--plain-header-ack), each data block with ACK, EOT with ACK, 'C' and the end\n"
           "block with ACK. A block that breaks the protocol is answered with NAK and ends\n"
           "the run. The run also ends when the sender closes the line.\n"
           "\n"
           "Options:\n"
           "  --link PATH          also make a symlink PATH to the far end, for example\n"
           "                       $UPGRADE_PORT_DIR/COM1; an old symlink there is\n"
           "                       replaced; removed at exit, SIGINT and SIGTERM included\n"
           "  --out FILE           write the received image there: exactly the size the\n"
           "                       header block gives; after a failure, what had arrived\n"
           "  --baud RATE          pace both directions as a RATE bit/s 8N1 line would,\n"
           "                       ten bits a byte (e.g. 115200), at a rate a serial port\n"
           "                       can be set to; without it, or with 0, answer at once\n"
           "  --plain-header-ack   answer the header block with ACK, 'C' alone. By default\n"
           "                       0x00 bytes come first, so that a sender that reads ten\n"
           "                       bytes has them at once: eight, less one for each 'C'\n"
           "                       the device repeated before the header block came\n"
           "  --idle-timeout SECS  give up after this long without a byte from the sender\n"
           "                       (or without a sender); default 30; fractions allowed\n"
           "  --fault RULE         commit a failure; may be given more than once:\n" +
           CFaultPlan::Syntax() +
           "  --profile NAME       answer as another receiver does; rules given with\n"
           "                       --fault come first:\n"
           "      uboot              U-Boot's loady: late-c:header (ACK alone, 'C' 4.25 s\n"
           "                         later), answer:eot:060643 (ACK, ACK, 'C'), a 'C'\n"
           "                         every 4.75 s while waiting, and a failure when the\n"
           "                         end block has not begun 2 s after the 'C' after EOT;\n"
           "                         --fault late-c:header:MS sets another delay\n"
           "      nak-eot            NAK to the first EOT, ACK, 'C' to the second\n" +
           "  --units N            serve N devices one after another, each answering as\n"
           "                       the options say; --out FILE then gets FILE.1, FILE.2...\n"
           "                       A sender that opens the line and closes it without\n"
           "                       a byte (a watcher that took a 'C') is waited out, not\n"
           "                       a failure\n"
           "  --gap SECS           the silence between two devices (default 3)\n"
           "  --vanish             between devices, remove the pseudo-terminal and the\n"
           "                       link, and bring the next device on a new one (its\n"
           "                       path printed on a line of its own)\n"
           "  --noise BER[:SEED]   flip each bit the device receives with probability BER\n"
           "                       (such as 1e-5), from a generator started at SEED\n"
           "                       (default 1): the same seed spoils the same bits. The\n"
           "                       device then answers a spoilt block with NAK, once the\n"
           "                       line is quiet, and takes it again; the verdict counts\n"
           "                       the NAKs it sent\n"
           "  --noise-back BER[:SEED]\n"
           "                       the same for the bytes the device sends; a block sent\n"
           "                       again because its ACK was lost is acknowledged again\n"
           "                       and kept once\n"
           "  --ask-after SECS     after each unit the device keeps asking with 'C' once a\n"
           "                       second for SECS, as a device that failed or finished\n"
           "                       does, then falls silent for --gap; a sender that\n"
           "                       starts another transfer meanwhile is a failure\n"
           "  --random-line RATE[:SEED]\n"
           "                       no device, only random bytes on the line: RATE a second\n"
           "                       (such as 20000) from a generator started at SEED\n"
           "                       (default 1), while a sender has the line open, as a\n"
           "                       board read at the wrong line speed looks; what comes\n"
           "                       is read and thrown away. It ends when the sender\n"
           "                       closes the line after sending something, or after\n"
           "                       --idle-timeout; the verdict counts the bytes both ways\n"
           "                       and the payload bytes kept, always 0. Not with --fault,\n"
           "                       --profile or --console\n"
           "  --console uboot      before the transfer, a U-Boot-like console: a banner,\n"
           "                       \"Hit any key to stop autoboot\" counting down (without\n"
           "                       a key it boots and falls silent), then a \"=> \" prompt\n"
           "                       with loady [ADDRESS [BAUD]] (takes the file as the\n"
           "                       options say), crc32 ADDRESS SIZE over the received\n"
           "                       bytes, printenv, setenv, saveenv and help. With a\n"
           "                       BAUD other than the console's speed (--baud, else\n"
           "                       115200), loady says \"## Switch baudrate to BAUD bps\n"
           "                       and press ENTER ...\", then reads at BAUD only: the\n"
           "                       sender must set its port to BAUD (the device sees the\n"
           "                       pseudo-terminal's speed) and send CR; pacing follows\n"
           "                       BAUD. After the transfer it says \"## Switch baudrate\n"
           "                       to 115200 bps and press ESC ...\" and waits for ESC at\n"
           "                       the console's speed. Bytes sent at the wrong speed\n"
           "                       arrive as garbage, both ways, as between two UARTs; a\n"
           "                       sender that never switches fails the unit, and so does\n"
           "                       one that never sends ESC. A BAUD no serial port takes\n"
           "                       gets \"## Baudrate BAUD bps not supported\". The\n"
           "                       device powers on when a sender opens the\n"
           "                       line and goes when it closes it; with --units, also\n"
           "                       2 s after its transfer or boot with nothing typed,\n"
           "                       and the next one starts with its banner\n"
           "  --console menu       before the transfer, a menu; \"1\" takes the file\n"
           "  --countdown SECS     the autoboot countdown of --console uboot (default 2)\n"
           "  --bootdelay SECS     the same in whole seconds, as U-Boot's bootdelay; 0 is\n"
           "                       a board that must be caught at power-on: it prints its\n"
           "                       banner, and one second after power-on it prints\n"
           "                       \"Hit any key to stop autoboot:  0 \" and looks once for\n"
           "                       a key that came meanwhile: with one, \"=> \" at once;\n"
           "                       without, it boots. A key sent only once the countdown\n"
           "                       shows is too late\n"
           "  --env NAME=VALUE     a variable of the console's environment (such as\n"
           "                       serial#=VB123), beside baudrate, bootdelay and loadaddr;\n"
           "                       may be given more than once. printenv [NAME]... shows\n"
           "                       them, setenv NAME [VALUE] changes them (serial# and\n"
           "                       ethaddr only once), saveenv answers OK\n"
           "  --quiet, -q          print the verdict only\n"
           "  --help, -h           this text\n"
           "  --version            the program's version\n"
           "\n"
           "Exit status: 0 when the whole image arrived intact (end block received and\n"
           "acknowledged; with --units, for every device; with --console, in the last\n"
           "transfer of each device), 1 when the transfer failed, timed out or was\n"
           "interrupted (always with --random-line), 2 on a usage error, 3 when the\n"
           "pseudo-terminal or the link could not be made.\n";
}
