/*
 * Turns a profile into TOML text by joining strings, with no state kept between calls.
 * PrintDeviceProfile fixes the order, and TOML demands part of it: a key after a table's header
 * belongs to that table, so the top-level keys must come before [variables] and [serial]. Each
 * step is then a header followed by what PrintStep returns, which takes the keys of a wait from
 * PrintWait. Texts from the profile go through TomlString, so quoting is decided in one place.
 */
#include "profile/ProfilePrinter.h"

#include <charconv>
#include <cstdio>

namespace {

// Read from a fresh step, so that the value left out here is the one a step starts with, even
// after that default is changed.
constexpr double kDefaultTimeoutSeconds = ProfileStep{}.timeoutSeconds;

// A TOML basic string: control bytes as escapes, every other byte as it is (the parser has
// already checked that the text is UTF-8).
std::string TomlString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // char may be signed: a UTF-8 byte such as 0xC3 would then be negative and pass for a
        // control byte in the test below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\b':
            quoted += "\\b";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\f':
            quoted += "\\f";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                // The escape is six characters and a closing NUL, so 8 bytes hold it.
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
                quoted += escape;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

// A key as it may stand bare, or quoted.
std::string TomlKey(const std::string& key) {
    // An empty key has to be quoted, and so does one with a dot: bare, a.b would be read as key b
    // in a table a.
    const bool bBare = !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "abcdefghijklmnopqrstuvwxyz"
                                                             "0123456789_-") == std::string::npos;
    return bBare ? key : TomlString(key);
}

// The shortest text that reads back as the same number.
std::string TomlSeconds(double seconds) {
    char text[32];
    // Without a precision to_chars gives the shortest exact form: 0.5 stays 0.5, and 10.0 becomes
    // 10. It writes no closing NUL, so the text's end is result.ptr; a double's shortest form fits
    // well within 32 characters.
    const auto result = std::to_chars(text, text + sizeof text, seconds);
    return std::string(text, result.ptr);
}

std::string TomlBool(bool value) {
    return value ? "true" : "false";
}

std::string TomlList(const std::vector<std::string>& texts) {
    std::string list;
    for (const std::string& text : texts) {
        list += (list.empty() ? "" : ", ") + TomlString(text);
    }
    return "[" + list + "]";
}

// What an expect, a match and a repeated send share: the wait's length and the fail texts.
std::string PrintWait(const ProfileStep& step) {
    std::string text;
    // An exact comparison will do: a timeout written as 10 or as 10.0 becomes the same double as
    // the default.
    if (step.timeoutSeconds != kDefaultTimeoutSeconds) {
        text += "timeout = " + TomlSeconds(step.timeoutSeconds) + "\n";
    }
    if (!step.failTexts.empty()) {
        text += "fail = " + TomlList(step.failTexts) + "\n";
    }
    return text;
}

std::string PrintStep(const ProfileStep& step) {
    switch (step.action) {
    case StepAction::Send:
        // An interval above 0 marks the repeated send, which waits for its until text and so has a
        // timeout and fail texts. A plain send is printed as its text alone.
        if (step.everySeconds > 0) {
            return "send = " + TomlString(step.text) +
                   "\nevery = " + TomlSeconds(step.everySeconds) +
                   "\nuntil = " + TomlString(step.untilText) + "\n" + PrintWait(step);
        }
        return "send = " + TomlString(step.text) + "\n";
    case StepAction::Baud:
        // An empty text means the rate was given as a number, printed bare as 115200 would be;
        // otherwise the text, such as "${rate}", is printed quoted.
        return "baud = " +
               (step.text.empty() ? std::to_string(step.baudRate) : TomlString(step.text)) + "\n";
    case StepAction::Match:
        return "match = " + TomlString(step.text) + "\ninto = " + TomlList(step.captureNames) +
               "\n" + PrintWait(step);
    case StepAction::Pause:
        return "pause = " + TomlSeconds(step.pauseSeconds) + "\n";
    case StepAction::Lines: {
        std::string levels;
        // A line without a value is left out, which is not the same as false. With dtr true and
        // rts false the result is lines = { dtr = true, rts = false }; with only rts set there is
        // no leading comma.
        if (step.dtr) {
            levels += "dtr = " + TomlBool(*step.dtr);
        }
        if (step.rts) {
            levels += (levels.empty() ? "" : ", ") + ("rts = " + TomlBool(*step.rts));
        }
        return "lines = { " + levels + " }\n";
    }
    // Leaves the switch for the code below, so that each action ends in a return. With no default
    // label, a compiler can warn when a new action has no case here.
    case StepAction::Expect:
        break;
    }
    std::string text = "expect = " + TomlString(step.text) + "\n" + PrintWait(step);
    if (step.verify) {
        text += "verify = true\n";
    }
    return text;
}

} // namespace

std::string PrintDeviceProfile(const DeviceProfile& profile) {
    std::string text = "name = " + TomlString(profile.name) + "\n";
    text += "replies = " + TomlString(ReplyChecksName(profile.replies)) + "\n";
    if (profile.baud) {
        text += "baud = " + std::to_string(*profile.baud) + "\n";
    }
    if (profile.pauses) {
        text += "pauses = " + TomlBool(*profile.pauses) + "\n";
    } else {
        // Not in the file, yet the transfer's pace depends on it.
        text += "# pauses = " + TomlBool(TransferPauses(profile)) + " (the default with " +
                ReplyChecksName(profile.replies) + " replies)\n";
    }
    // The header is written only when there is something under it; a profile without variables
    // prints no empty table.
    if (!profile.variables.empty()) {
        text += "\n[variables]\n";
        for (const auto& [name, value] : profile.variables) {
            text += TomlKey(name) + " = " + TomlString(value) + "\n";
        }
    }
    if (profile.serial) {
        text += "\n[serial]\noffset = " + std::to_string(profile.serial->offset) +
                "\nsize = " + std::to_string(profile.serial->size) +
                "\nformat = " + TomlString(SerialFieldFormatName(profile.serial->format)) + "\n";
    }
    // The steps are printed in the order they are held, since each [[before]] or [[after]] header
    // adds one element to its array. The blank line comes once, ahead of a phase's first step, and
    // an empty phase leaves no trace.
    for (const auto& [phase, pSteps] :
         {std::pair{"before", &profile.before}, std::pair{"after", &profile.after}}) {
        if (!pSteps->empty()) {
            text += "\n";
        }
        for (const ProfileStep& step : *pSteps) {
            text += std::string("[[") + phase + "]]\n" + PrintStep(step);
        }
    }
    return text;
}
