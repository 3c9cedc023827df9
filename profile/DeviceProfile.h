#pragma once

#include "profile/SerialField.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the receiver's replies are judged during the transfer: the window's exact checks, or the
// tolerant ones of --tolerant.
enum class ReplyChecks { Strict, Tolerant };

// What one step does; every step does exactly one of these.
enum class StepAction { Send, Expect, Pause, Lines, Baud, Match };

// The longest wait or pause a step may ask for: a day. Longer is a slip of the pen (a timeout in
// milliseconds), and is refused rather than cut short.
constexpr double kLongestStepSeconds = 24 * 60 * 60;

// The largest profile file read: a profile is a few lines, and anything bigger (a device, a log
// given by mistake) is refused before it is read.
constexpr std::uintmax_t kMaxProfileFileBytes = 1024 * 1024;

// One step of a device profile, as the profile wrote it: texts still hold their ${name}s.
struct ProfileStep {
    StepAction action = StepAction::Send;
    // send: the bytes to write; expect: the text to wait for; match: the regular expression
    // (ECMAScript) a line of the device's must hold
    std::string text;
    // expect, match, a repeated send: the longest wait, > 0, <= kLongestStepSeconds
    double timeoutSeconds = 10.0;
    // expect, match, a repeated send: a device line holding one of these fails it
    std::vector<std::string> failTexts;
    bool verify = false;       // expect: passing it proves the image arrived whole
    double pauseSeconds = 0.0; // pause: how long, >= 0, <= kLongestStepSeconds
    std::optional<bool> dtr;   // lines: the level to set, or untouched
    std::optional<bool> rts;
    // baud: the line speed from this step on, as a number; or, given as a text that may hold
    // ${name}s, in text (ParseBaudRate reads it once expanded)
    std::uint32_t baudRate = 0;
    // send: 0 sends once; above 0, the text goes again every this many seconds until untilText
    // arrives (which passes the step as an expect of it would)
    double everySeconds = 0.0;
    std::string untilText;
    // match: the variable that each of the expression's groups becomes, in the groups' order
    std::vector<std::string> captureNames;
    int line = 0; // where the step's table starts in its file; 0 unknown

    bool operator==(const ProfileStep&) const = default;
};

// A device profile: how to talk to one kind of device around the transfer. Plain data; parsed
// and checked by ParseDeviceProfile, so every value in it is valid.
struct DeviceProfile {
    std::string file; // where it was read from: the path as given, or the built-in's name
    std::string name;
    ReplyChecks replies = ReplyChecks::Strict;
    std::optional<std::uint32_t> baud;
    // Whether the transfer pauses 200 ms after the handshake's 'C' and before the header block;
    // unset: it does with strict replies only (TransferPauses).
    std::optional<bool> pauses;
    // [variables] in the order the file gives them.
    std::vector<std::pair<std::string, std::string>> variables;
    std::vector<ProfileStep> before; // once the port is open; the transfer starts after the last
    std::vector<ProfileStep> after;  // once the end block is acknowledged
    // [serial]: where each unit's serial number goes in its copy of the payload.
    std::optional<SerialField> serial;

    bool operator==(const DeviceProfile&) const = default;
};

// Why a profile (or a --set) cannot be used: where, and what is wrong.
struct ProfileError {
    std::string file; // as DeviceProfile::file
    int line = 0;     // 1, 2, ...; 0 when the fault has no line (an unreadable file)
    std::string what;

    // "FILE:LINE: WHAT", or "FILE: WHAT" without a line; control bytes (a key made of terminal
    // escapes) escaped as the status escapes the device's text.
    std::string Message() const;
};

// The profile's texts in the words of its own file: "strict", "tolerant".
const char* ReplyChecksName(ReplyChecks replies);

// Whether the transfer makes its two 200 ms pauses: as `pauses` says, else with strict replies.
bool TransferPauses(const DeviceProfile& profile);

// A baud step's rate given as a text ("921600", once its variables are in): decimal digits for a
// rate above 0; nothing otherwise.
std::optional<std::uint32_t> ParseBaudRate(const std::string& text);

// Why a baud step's expanded text gives no rate a port here can take, or nothing when it does.
std::optional<std::string> BaudStepProblem(const std::string& text);

// Whether a step waits for the device: an expect, a match, a repeated send.
bool WaitsForTheDevice(const ProfileStep& step);

// Parses and checks a profile's TOML text; file names it in the errors. False, with the first
// fault in error, when the text is not TOML, holds a key that a profile does not know, a value
// of the wrong kind, a step with no action or two, a timeout that is not a positive number or
// longer than a day, a baud rate no port can be set to, `replies` other than "strict" or
// "tolerant", or an expect that the echo of a send would match (CheckEchoedTexts). ${name}s are
// checked by CheckProfileVariables, once the --set values are known.
bool ParseDeviceProfile(std::string_view text, const std::string& file, DeviceProfile& profile,
                        ProfileError& error);

// Reads and parses the profile file at path. Anything but a regular file (a FIFO would wait for
// a writer, /dev/zero never ends, a folder reads as empty) and a file over kMaxProfileFileBytes
// are refused before a byte is read; an unreadable file is an error too.
bool LoadDeviceProfileFile(const std::string& path, DeviceProfile& profile, ProfileError& error);

// A console echoes what it is sent, and an expect searches everything since the last match, the
// echo included. False, with the expect's line, at the first expect whose text or one of whose
// fail texts stands in the send just before it (pauses and line settings may come between): the
// echo alone would pass or fail that step, whatever the device answers.
bool CheckEchoedTexts(const DeviceProfile& profile, ProfileError& error);
