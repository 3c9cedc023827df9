/*
 * Turns fault rules written as text into FaultRule records and hands them out one at a time when a
 * stage of the transfer comes up. CFaultPlan::Add cuts the text at its first colon, picks a parser
 * by the name in front of it, and stores the rule only if that parser accepts all of it. The
 * helpers share one contract: false means the input was refused and, except in ParsePreset and
 * SplitStageAndValue, that error holds the reason. Take then searches the stored rules in the
 * order they were added and marks the one it returns as used, which is the only state that changes
 * after parsing.
 */
#include "tools/DeviceSimFaults.h"

#include "common/TextConversion.h"
#include "transfer/Blocks.h"

#include <charconv>
#include <limits>

using namespace ymodem;

namespace {

// A positive decimal number that fits max; nothing else around it.
bool ParseNumber(std::string_view text, std::int64_t max, std::int64_t& value) {
    // from_chars would accept a leading minus, so a negative number has to be turned away here.
    // Zero passes, and callers that count from 1 check for it themselves.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    // from_chars stops at the first character that is no digit, so "12x" gives 12 with end at the
    // 'x', and only the comparison with the end of the text refuses it. By then value may already
    // be written, so it means nothing when the result is false. A number too large for 64 bits
    // comes back as an error in ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// Accepts 1 to 2147483647; the limit passed to ParseNumber is what makes the narrowing cast below
// lossless. blockCount is left alone on failure.
bool ParseBlockCount(std::string_view text, std::int32_t& blockCount, std::string& error) {
    std::int64_t value = 0;
    if (!ParseNumber(text, std::numeric_limits<std::int32_t>::max(), value) || value < 1) {
        error = "a data block is counted from 1: \"" + std::string(text) + "\"";
        return false;
    }
    blockCount = static_cast<std::int32_t>(value);
    return true;
}

// handshake | header | block:N | eot | end
bool ParseStage(std::string_view text, FaultRule& rule, std::string& error) {
    if (text == "handshake")
        rule.stage = FaultStage::Handshake;
    else if (text == "header")
        rule.stage = FaultStage::Header;
    else if (text == "eot")
        rule.stage = FaultStage::Eot;
    else if (text == "end")
        rule.stage = FaultStage::End;
    else if (text.substr(0, 6) == "block:") {
        // The prefix is six characters long, so "block:3" leaves "3". A bare "block:" leaves an
        // empty text, which ParseNumber refuses.
        rule.stage = FaultStage::Block;
        return ParseBlockCount(text.substr(6), rule.blockCount, error);
    } else {
        error =
            "unknown stage \"" + std::string(text) + "\" (handshake, header, block:N, eot or end)";
        return false;
    }
    return true;
}

// An empty text is valid and leaves bytes empty, which is how a rule says that nothing is
// answered. Bytes are appended as they are read, so a bad pair further on leaves the earlier ones
// in the vector; Add discards the whole rule in that case.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>& bytes, std::string& error) {
    if (text.size() % 2 != 0 || text.size() / 2 > CFaultPlan::kMaxAnswerBytes) {
        error = "the answer is written as pairs of hex digits, at most " +
                std::to_string(CFaultPlan::kMaxAnswerBytes) + " bytes: \"" + std::string(text) +
                "\"";
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            error = "not a hex byte: \"" + std::string(text.substr(i, 2)) + "\"";
            return false;
        }
        // "43" becomes 4 * 16 + 3 = 67, the letter 'C'.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// Splits "STAGE:VALUE" where STAGE may itself be "block:N".
bool SplitStageAndValue(std::string_view text, std::string_view& stage, std::string_view& value) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos)
        return false;
    // For "header:0643" the first colon is the split. For "block:3:0643" the first colon, at 5,
    // belongs to the stage, so the split moves to the second, at 7, giving "block:3" and "0643".
    // "block:3" alone has no second colon and fails.
    std::size_t split = first;
    if (text.substr(0, first) == "block") {
        split = text.find(':', first + 1);
        if (split == std::string_view::npos)
            return false;
    }
    stage = text.substr(0, split);
    // The value may be empty, as in "header:"; whether that is allowed is left to the parser of
    // the value.
    value = text.substr(split + 1);
    return true;
}

// Both 0 and kMaxDelay itself are accepted. delay is written only on success, so a default set
// beforehand survives a refusal.
bool ParseDelay(std::string_view value, std::chrono::milliseconds& delay, std::string& error) {
    std::int64_t milliseconds = 0;
    if (!ParseNumber(value, CFaultPlan::kMaxDelay.count(), milliseconds)) {
        error = "a delay is 0 to " + std::to_string(CFaultPlan::kMaxDelay.count()) +
                " milliseconds: \"" + std::string(value) + "\"";
        return false;
    }
    delay = std::chrono::milliseconds(milliseconds);
    return true;
}

// The rules that take no argument: false when ruleText is none of them.
bool ParsePreset(std::string_view ruleText, FaultRule& rule) {
    // The whole rule text is compared, not just the name, so a preset with anything after it, such
    // as "end-nak:1", is not recognised. Presets that set only an answer rely on FaultRule's
    // default action, Answer.
    if (ruleText == "header-ack-bad") {
        // Ten bytes, so the sender's read of ten completes at once, with the ACK followed by NAK
        // where 'C' belongs.
        rule.stage = FaultStage::Header;
        rule.answer = {0, 0, 0, 0, 0, 0, 0, 0, ACK, NAK};
    } else if (ruleText == "eot-no-c") {
        rule.stage = FaultStage::Eot;
        rule.answer = {ACK};
    } else if (ruleText == "end-nak") {
        rule.stage = FaultStage::End;
        rule.answer = {NAK};
    } else if (ruleText == "crc-wrong") {
        // ParseStage knows no word for Check, so this preset is the only way to get a rule for
        // that stage.
        rule.stage = FaultStage::Check;
        rule.action = FaultAction::Lie;
    } else {
        return false;
    }
    return true;
}

// nak-block:N and hangup-after:N
bool ParseBlockRule(std::string_view name, std::string_view rest, FaultRule& rule,
                    std::string& error) {
    // Add calls this for two names only, so whatever is not "nak-block" is "hangup-after". A third
    // name would need its own branch here.
    rule.stage = FaultStage::Block;
    if (name == "nak-block")
        rule.answer = {NAK};
    else
        rule.action = FaultAction::HangUp;
    return ParseBlockCount(rest, rule.blockCount, error);
}

// late-c:STAGE or late-c:STAGE:MS; only the two answers that carry a 'C' can hold it back.
bool ParseLateRequest(std::string_view ruleText, std::string_view rest, FaultRule& rule,
                      std::string& error) {
    const std::size_t split = rest.find(':');
    // Without a second colon split is npos, and substr then takes all of rest as the stage.
    const std::string_view stage = rest.substr(0, split);
    if (stage != "header" && stage != "eot") {
        error = "late-c applies to header or eot, the answers that end with 'C': \"";
        error.append(ruleText).append("\"");
        return false;
    }
    // The result can be ignored because the check above lets through only two words that
    // ParseStage accepts.
    ParseStage(stage, rule, error);
    rule.action = FaultAction::LateRequest;
    rule.delay = CFaultPlan::kDefaultLateRequest;
    // The default delay must be set before this line, since "late-c:eot" ends at the first test
    // while "late-c:eot:1500" goes on to overwrite 4250 with 1500. A trailing colon with no number
    // is an error, not a request for the default.
    return split == std::string_view::npos || ParseDelay(rest.substr(split + 1), rule.delay, error);
}

// answer:STAGE:HEX and delay:STAGE:MS
bool ParseAnswerOrDelay(std::string_view ruleText, std::string_view name, std::string_view rest,
                        FaultRule& rule, std::string& error) {
    std::string_view stage;
    std::string_view value;
    if (!SplitStageAndValue(rest, stage, value)) {
        // Appended piece by piece: GCC 12 at -O2 takes "literal" + std::string&& for an
        // overlapping copy (-Wrestrict).
        error = "\"";
        error.append(ruleText).append("\" needs a stage and a value, as in ").append(name);
        error.append(name == "answer" ? ":header:0643" : ":eot:1500");
        return false;
    }
    if (!ParseStage(stage, rule, error))
        return false;
    // The action stays at its default, Answer, so only the bytes need filling in.
    if (name == "answer")
        return ParseHex(value, rule.answer, error);
    rule.action = FaultAction::Delay;
    return ParseDelay(value, rule.delay, error);
}

} // namespace

// For example, "nak-block:3" gives the name "nak-block" and the rest "3", and is stored as stage
// Block, blockCount 3, answer NAK. The rule keeps its own copy of the text, so ruleText need not
// outlive the call.
bool CFaultPlan::Add(std::string_view ruleText, std::string& error) {
    FaultRule rule;
    rule.ruleText = std::string(ruleText);
    const std::size_t colon = ruleText.find(':');
    const std::string_view name = ruleText.substr(0, colon);
    // npos + 1 wraps round to 0, so without this test a rule with no colon would get its whole
    // text as the argument.
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : ruleText.substr(colon + 1);
    // Tells "silent" from "silent:", as rest is empty for both. The first falls through to the
    // unknown fault message, the second gets the unknown stage message from ParseStage.
    const bool hasArgument = colon != std::string_view::npos;

    bool parsed = false;
    if ((name == "nak-block" || name == "hangup-after") && hasArgument) {
        parsed = ParseBlockRule(name, rest, rule, error);
    } else if ((name == "silent" || name == "hangup" || name == "stop-reading") && hasArgument) {
        rule.action = name == "silent"   ? FaultAction::Silent
                      : name == "hangup" ? FaultAction::HangUp
                                         : FaultAction::StopReading;
        parsed = ParseStage(rest, rule, error);
    } else if (name == "late-c" && hasArgument) {
        parsed = ParseLateRequest(ruleText, rest, rule, error);
    } else if ((name == "answer" || name == "delay") && hasArgument) {
        parsed = ParseAnswerOrDelay(ruleText, name, rest, rule, error);
    } else if (ParsePreset(ruleText, rule)) {
        parsed = true;
    } else {
        error = "unknown fault \"" + std::string(ruleText) + "\" (see --help)";
    }
    // A parser that fails may leave the rule half filled, so it is stored only here, after
    // success.
    if (parsed)
        m_rules.push_back(std::move(rule));
    return parsed;
}

// Each call uses up a rule, so it should be made only when the fault is about to be committed.
// Giving "nak-block:3" twice makes two separate rules, so two calls for block 3 succeed and the
// third returns nullptr. The pointer leads into m_rules, and a later Add may move the elements and
// leave it dangling.
const FaultRule* CFaultPlan::Take(FaultStage stage, std::int32_t blockCount, FaultAction action) {
    for (FaultRule& rule : m_rules) {
        if (rule.used || rule.stage != stage || rule.action != action)
            continue;
        // blockCount matters for the Block stage alone; for the other stages any number matches.
        if (stage == FaultStage::Block && rule.blockCount != blockCount)
            continue;
        rule.used = true;
        return &rule;
    }
    return nullptr;
}

// The names and the 4250 are plain text here, so a change to Add or to kDefaultLateRequest has to
// be repeated by hand.
std::string CFaultPlan::Syntax() {
    return "      nak-block:N        answer data block N with NAK (data blocks count\n"
           "                         from 1, on past 255)\n"
           "      silent:STAGE       answer nothing from STAGE on (handshake: no 'C')\n"
           "      header-ack-bad     answer the header block with eight 0x00, ACK, NAK: ten\n"
           "                         bytes, the ACK not followed by 'C'\n"
           "      hangup-after:N     after acknowledging data block N, close the line (the\n"
           "                         pseudo-terminal and the link) as soon as the sender\n"
           "                         goes on: an unplugged cable\n"
           "      hangup:STAGE       the same after any stage\n"
           "      stop-reading:STAGE answer STAGE, then read nothing more and fall\n"
           "                         silent, holding the line open: the sender's writes\n"
           "                         wait, as towards a USB device whose firmware hangs\n"
           "                         (the line takes not one more byte). The run ends when\n"
           "                         the sender closes the line or after --idle-timeout\n"
           "                         counted from the stop\n"
           "      eot-no-c           answer EOT with ACK alone, no 'C'\n"
           "      end-nak            answer the end block with NAK\n"
           "      crc-wrong          with --console uboot: the first crc32 prints a CRC\n"
           "                         that is not the one of the received bytes\n"
           "      answer:STAGE:HEX   answer STAGE once with these bytes instead, e.g.\n"
           "                         answer:header:43064315; an empty HEX answers nothing\n"
           "                         that once; at handshake the bytes replace one 'C'\n"
           "      delay:STAGE:MS     answer STAGE MS milliseconds late (handshake: the\n"
           "                         first 'C' after the sender opens the line)\n"
           "      late-c:STAGE[:MS]  STAGE is header or eot: answer without the 'C' (ACK\n"
           "                         alone, no padding) and send the 'C' MS milliseconds\n"
           "                         later (default 4250, as U-Boot's loady does after the\n"
           "                         header block)\n"
           "    STAGE is handshake, header, block:N, eot or end. Each rule acts once. What\n"
           "    the device answers without an ACK it does not keep, so a sender may send it\n"
           "    again without that counting as a block received twice.\n";
}

std::string DescribeStage(FaultStage stage, std::int32_t blockCount) {
    switch (stage) {
    case FaultStage::Handshake:
        return "the handshake";
    case FaultStage::Header:
        return "the header block";
    case FaultStage::Block:
        return "data block " + std::to_string(blockCount);
    case FaultStage::Eot:
        return "EOT";
    case FaultStage::End:
        return "the end block";
    case FaultStage::Check:
        return "the crc32 command";
    }
    // Reached only for a value outside the enumeration. With no default label in the switch, a
    // compiler that warns about unhandled enumerators can point out a newly added stage.
    return {};
}
