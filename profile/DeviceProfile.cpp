/*
 * Turns the TOML text of a device profile into a checked DeviceProfile, or into one ProfileError
 * that says where the fault stands. A path is first judged by its file type and size, then read
 * with a bound, then parsed by toml++, and the resulting tree is walked by a reader that visits
 * keys in file order. The reader writes straight into the caller's profile and error, and every
 * check hands back false to stop the walk. The comparison of sent texts with awaited ones comes
 * last, because it needs complete steps. Baud texts have their own helpers, since one holding a
 * variable can be judged only after expansion.
 */
#include "profile/DeviceProfile.h"

#include "profile/Conversation.h"
#include "profile/LinePattern.h"
#include "profile/Variables.h"
#include "serial/BaudRates.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// A key of a TOML table with its value and the line it stands on.
struct Entry {
    // The key is copied, but pNode points into the parsed table, so an Entry is usable only while
    // that table lives.
    std::string key;
    const toml::node* pNode;
    int line;
    int column;
};

// toml++ keeps a table's keys sorted; the first fault and the variables go by the file's order.
std::vector<Entry> InFileOrder(const toml::table& table) {
    std::vector<Entry> entries;
    for (const auto& [key, node] : table) {
        entries.push_back({std::string(key.str()), &node, static_cast<int>(key.source().begin.line),
                           static_cast<int>(key.source().begin.column)});
    }
    // The column decides between keys on one line, as in lines = { rts = true, dtr = false },
    // where rts comes first although toml++ hands out dtr first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return entries;
}

int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted.append(text);
    return quoted + '"';
}

// "step after 3": a step as the messages name it.
std::string StepName(const char* phase, std::size_t index) {
    // index counts from 0 and the message from 1, so index 2 of "after" becomes "step after 3".
    // ReadSteps builds the same wording for its own messages; keep the two alike.
    return std::string("step ") + phase + " " + std::to_string(index + 1);
}

// Reads one profile; the first fault ends it, in m_error.
class CProfileReader {
public:
    // Only references are kept, so file, profile and error must outlive the reader.
    // ParseDeviceProfile uses it for a single expression, which meets that.
    CProfileReader(const std::string& file, DeviceProfile& profile, ProfileError& error)
        : m_file(file), m_profile(profile), m_error(error) {}

    // Dispatches each top-level key to its own method and stops at the first that returns false.
    // By then the profile has been reset and holds whatever was read before the fault, so a caller
    // must not use it after a false.
    bool Read(const toml::table& root) {
        // Starts from the defaults, so that steps and variables, which are appended, do not pile
        // up on those of an earlier read into the same object.
        m_profile = DeviceProfile{};
        // Set before any key is read, because CheckEchoedTexts takes the file name for its error
        // from the profile.
        m_profile.file = m_file;
        bool bHasName = false;
        for (const Entry& entry : InFileOrder(root)) {
            bool bOk = true;
            if (entry.key == "name") {
                bOk = ReadName(entry);
                bHasName = true;
            } else if (entry.key == "replies") {
                bOk = ReadReplies(entry);
            } else if (entry.key == "baud") {
                bOk = ReadBaud(entry, m_profile.baud);
            } else if (entry.key == "pauses") {
                bOk = ReadPauses(entry);
            } else if (entry.key == "variables") {
                bOk = ReadVariables(entry);
            } else if (entry.key == "before") {
                bOk = ReadSteps(entry, "before", m_profile.before);
            } else if (entry.key == "after") {
                bOk = ReadSteps(entry, "after", m_profile.after);
            } else if (entry.key == "serial") {
                bOk = ReadSerialField(entry);
            } else {
                bOk = Fail(entry.line, "unknown key " + Quoted(entry.key) +
                                           " (a profile has name, replies, baud, pauses, "
                                           "[variables], [serial], [[before]] and [[after]])");
            }
            if (!bOk) {
                return false;
            }
        }
        if (!bHasName) {
            return Fail(0, "\"name\" is missing: every profile names itself, e.g. name = "
                           "\"my-board\"");
        }
        // Runs after the loop because it compares steps with one another. The texts are still as
        // the profile wrote them here, with any ${name} unexpanded.
        return CheckEchoedTexts(m_profile, m_error);
    }

private:
    // Returns false in every case, so that a check can record its fault and leave in one
    // statement: return Fail(...).
    bool Fail(int line, std::string what) {
        m_error = ProfileError{m_file, line, std::move(what)};
        return false;
    }

    bool ReadName(const Entry& entry) {
        // value_exact does not convert: name = 42 gives nothing here rather than "42". The other
        // readers rely on the same strictness for their kinds.
        const std::optional<std::string> name = entry.pNode->value_exact<std::string>();
        if (!name || name->empty()) {
            return Fail(entry.line, "\"name\" must be a text that is not empty");
        }
        m_profile.name = *name;
        return true;
    }

    bool ReadReplies(const Entry& entry) {
        const std::optional<std::string> replies = entry.pNode->value_exact<std::string>();
        // An empty optional equals no text, so a value of another kind, such as replies = true,
        // falls through to the fault below, which then leaves out the "not ..." part.
        if (replies == "strict") {
            m_profile.replies = ReplyChecks::Strict;
        } else if (replies == "tolerant") {
            m_profile.replies = ReplyChecks::Tolerant;
        } else {
            return Fail(entry.line, "\"replies\" must be \"strict\" or \"tolerant\"" +
                                        (replies ? ", not " + Quoted(*replies) : std::string()));
        }
        return true;
    }

    bool ReadPauses(const Entry& entry) {
        const std::optional<bool> pauses = entry.pNode->value_exact<bool>();
        if (!pauses) {
            return Fail(entry.line, "\"pauses\" must be true or false");
        }
        m_profile.pauses = *pauses;
        return true;
    }

    // The profile's baud and a baud step's: a rate the ports here can be set to.
    template <typename Rate> bool ReadBaud(const Entry& entry, Rate& rate) {
        // Rate is the optional of the profile or the plain number of a step; both take the
        // assignment below. value_exact refuses 115200.0 and "115200" alike, and ReadBaudStep
        // therefore handles texts before it comes here.
        const std::optional<std::int64_t> baud = entry.pNode->value_exact<std::int64_t>();
        // The range is checked on the 64-bit value, before the casts below: 4294967296 would
        // otherwise be cut down to 0, and a negative rate would turn into a large positive one.
        if (!baud || *baud <= 0 || *baud > std::numeric_limits<std::uint32_t>::max()) {
            return Fail(entry.line, "\"baud\" must be a whole number of bit/s above 0");
        }
        // A rate can be a valid number and still be one that no port here takes, hence a second
        // fault with its own reason.
        if (!IsSettableBaudRate(static_cast<std::uint32_t>(*baud))) {
            return Fail(entry.line, "\"baud\" = " + std::to_string(*baud) + ": " +
                                        BaudRateRefusal(static_cast<std::uint32_t>(*baud)));
        }
        rate = static_cast<std::uint32_t>(*baud);
        return true;
    }

    bool ReadVariables(const Entry& entry) {
        const toml::table* pTable = entry.pNode->as_table();
        if (pTable == nullptr) {
            return Fail(entry.line, "\"variables\" must be a table: [variables]");
        }
        for (const Entry& variable : InFileOrder(*pTable)) {
            const std::optional<std::string> value = variable.pNode->value_exact<std::string>();
            // An unquoted 0x41000000 is a TOML integer and is refused. Its spelling would be lost,
            // while a variable is put into other texts exactly as written.
            if (!value) {
                return Fail(variable.line, "variable " + Quoted(variable.key) +
                                               " must be a text, e.g. " + variable.key +
                                               " = \"0x41000000\"");
            }
            // Appended in file order, which is the order DeviceProfile promises for its variables.
            // The names are not judged here.
            m_profile.variables.emplace_back(variable.key, *value);
        }
        return true;
    }

    // [serial]: offset and size in bytes, and the format the number is written in.
    bool ReadSerialField(const Entry& entry) {
        const toml::table* pTable = entry.pNode->as_table();
        if (pTable == nullptr) {
            return Fail(entry.line, "\"serial\" must be a table: [serial] with offset, size and "
                                    "format");
        }
        // Filled locally and handed to the profile only after all checks, so m_profile.serial is
        // either unset or complete.
        SerialField field;
        field.line = entry.line;
        bool bOffset = false;
        bool bSize = false;
        bool bFormat = false;
        for (const Entry& key : InFileOrder(*pTable)) {
            // Read for whichever key comes, but looked at only for offset and size; for a format
            // text it is simply empty.
            const std::optional<std::int64_t> number = key.pNode->value_exact<std::int64_t>();
            if (key.key == "offset") {
                if (!number || *number < 0) {
                    return Fail(key.line, "\"offset\" must be a whole number of bytes, 0 or more");
                }
                field.offset = static_cast<std::uint64_t>(*number);
                bOffset = true;
            } else if (key.key == "size") {
                if (!number || *number <= 0 || *number > 64) {
                    return Fail(key.line, "\"size\" must be a whole number of bytes, 1 to 64");
                }
                field.size = static_cast<std::uint32_t>(*number);
                bSize = true;
            } else if (key.key == "format") {
                const std::optional<std::string> name = key.pNode->value_exact<std::string>();
                // A value that is no text and a text that names no format both end as an empty
                // optional, so one fault covers them.
                const std::optional<SerialFieldFormat> format =
                    name ? SerialFieldFormatNamed(*name) : std::nullopt;
                if (!format) {
                    return Fail(key.line, "\"format\" must be \"ascii\", \"u32le\" or \"u32be\"");
                }
                field.format = *format;
                bFormat = true;
            } else {
                return Fail(key.line, "unknown key " + Quoted(key.key) +
                                          " in [serial] (it has offset, size and format)");
            }
        }
        // The three flags are needed because the field's own values cannot tell whether a key was
        // given: an offset of 0, for one, is a legal value.
        if (!bOffset || !bSize || !bFormat) {
            return Fail(entry.line, "[serial] needs offset, size and format, e.g. offset = 64, "
                                    "size = 16, format = \"ascii\"");
        }
        // Waits until the loop is over because size and format may stand in either order. With
        // format = "u32le" a size of 16 passes the 1 to 64 check above and is refused here, while
        // "ascii" may keep it.
        if (field.format != SerialFieldFormat::Ascii && field.size != 4) {
            return Fail(entry.line, std::string("[serial] format \"") +
                                        SerialFieldFormatName(field.format) +
                                        "\" writes 4 bytes: give size = 4");
        }
        m_profile.serial = field;
        return true;
    }

    bool ReadSteps(const Entry& entry, const std::string& phase, std::vector<ProfileStep>& steps) {
        const toml::array* pArray = entry.pNode->as_array();
        // The second half of this test is what allows the loop below to dereference as_table()
        // without a check of its own.
        if (pArray == nullptr || !pArray->is_array_of_tables()) {
            return Fail(entry.line,
                        Quoted(phase) + " must be a list of steps, each a [[" + phase + "]] table");
        }
        for (const toml::node& node : *pArray) {
            ProfileStep step;
            // A step is pushed only once it has been read, so size() + 1 is the number of the
            // current one, counted from 1.
            const std::string where = "step " + phase + " " + std::to_string(steps.size() + 1);
            if (!ReadStep(*node.as_table(), where, step)) {
                return false;
            }
            steps.push_back(std::move(step));
        }
        return true;
    }

    // Goes over the keys twice. The first pass finds the one action and refuses unknown keys; the
    // second reads the values, knowing the action. That lets a qualifier stand above its action,
    // as in timeout = 5 followed by expect = "ok". Rules that join several keys are checked at the
    // end.
    bool ReadStep(const toml::table& table, const std::string& where, ProfileStep& step) {
        step.line = LineOf(table);
        const std::vector<Entry> entries = InFileOrder(table);
        std::vector<std::string> actions;
        for (const Entry& entry : entries) {
            if (IsAction(entry.key)) {
                actions.push_back(entry.key);
            } else if (!IsQualifier(entry.key)) {
                return Fail(entry.line,
                            "unknown key " + Quoted(entry.key) + " in " + where +
                                " (a step has one of send, expect, match, pause, lines, baud; "
                                "an expect or a match may add timeout and fail, an expect "
                                "verify, a match into, a send every and until)");
            }
        }
        if (actions.empty()) {
            return Fail(step.line, where + " has no action: give it one of send, expect, match, "
                                           "pause, lines, baud");
        }
        // actions has at least two elements here, which the message relies on; with three or more
        // it gives the full count but names the first two.
        if (actions.size() > 1) {
            return Fail(step.line, where + " has " + std::to_string(actions.size()) + " actions (" +
                                       actions[0] + ", " + actions[1] + "): give each step one");
        }
        // Records which keys were written, which the step itself cannot tell: timeoutSeconds is
        // 10.0 both by default and when the profile says timeout = 10.
        std::map<std::string, int> given; // key -> its line
        for (const Entry& entry : entries) {
            if (!ReadStepKey(entry, actions.front(), step)) {
                return false;
            }
            given[entry.key] = entry.line;
        }
        if (step.action == StepAction::Send) {
            return CheckRepeatedSend(step, given);
        }
        if (step.action == StepAction::Match) {
            return CheckMatch(step);
        }
        return true;
    }

    static bool IsAction(const std::string& key) {
        return key == "send" || key == "expect" || key == "match" || key == "pause" ||
               key == "lines" || key == "baud";
    }
    // Together with IsAction this is the full set of step keys. A new qualifier needs an entry
    // here, a rule in Qualifies and a branch in ReadStepKey before its fall-through to the fail
    // texts.
    static bool IsQualifier(const std::string& key) {
        return key == "timeout" || key == "fail" || key == "verify" || key == "every" ||
               key == "until" || key == "into";
    }
    // Whether a qualifier may stand beside action.
    static bool Qualifies(const std::string& key, const std::string& action) {
        // A send is let through although only a repeated one may have these: whether every and
        // until are present is known only after all keys are read, so CheckRepeatedSend settles
        // it.
        if (key == "timeout" || key == "fail") {
            return action == "expect" || action == "match" || action == "send";
        }
        if (key == "verify") {
            return action == "expect";
        }
        if (key == "every" || key == "until") {
            return action == "send";
        }
        // Reached for "into" alone, provided the caller passes nothing but keys that IsQualifier
        // accepts.
        return action == "match"; // into
    }

    // A send with every repeats until its until text comes; one without either sends once and
    // waits for nothing.
    bool CheckRepeatedSend(const ProfileStep& step, const std::map<std::string, int>& given) {
        const bool bEvery = given.count("every") > 0;
        const bool bUntil = given.count("until") > 0;
        // Both halves are required together. With every but no until, the awaited text would stay
        // empty, and an empty text is found in any string.
        if (bEvery && !bUntil) {
            return Fail(step.line, "\"every\" needs \"until\", the text that ends the repeats, "
                                   "e.g. until = \"=> \"");
        }
        if (bUntil && !bEvery) {
            return Fail(step.line, "\"until\" needs \"every\", how often to send, e.g. every = "
                                   "0.1");
        }
        if (!bEvery) {
            // The fault points at the line of the key itself, taken from given, and not at the
            // start of the step. If both keys are there, timeout is the one reported.
            for (const char* key : {"timeout", "fail"}) {
                if (const auto found = given.find(key); found != given.end()) {
                    return Fail(found->second, Quoted(key) +
                                                   " belongs to an expect step, a match or a "
                                                   "repeated send (every, until), not to a single "
                                                   "send");
                }
            }
        }
        return true;
    }

    // The expression compiles and has a group for each name of into.
    bool CheckMatch(const ProfileStep& step) {
        std::string problem;
        // Compiled only to test it; the step keeps the expression as text, and the compiled
        // pattern is dropped when this method returns.
        const std::optional<CLinePattern> pattern = CLinePattern::Compile(step.text, problem);
        if (!pattern) {
            return Fail(step.line, "\"match\" = " + Quoted(step.text) +
                                       " is no regular expression: " + problem);
        }
        // Names are paired with groups by position, so the counts must agree. Two groups with into
        // = ["serial"] are refused, and so is one group without into; an expression without groups
        // needs no into.
        if (pattern->GroupCount() != step.captureNames.size()) {
            return Fail(step.line, "\"match\" = " + Quoted(step.text) + " has " +
                                       std::to_string(pattern->GroupCount()) +
                                       " group(s) and \"into\" names " +
                                       std::to_string(step.captureNames.size()) +
                                       ": name one variable for each group");
        }
        return true;
    }

    // Stores one key's value in the step. The action keys come first and return early, so from the
    // Qualifies test on, the key is a qualifier and action says what it stands beside.
    bool ReadStepKey(const Entry& entry, const std::string& action, ProfileStep& step) {
        const toml::node& node = *entry.pNode;
        if (entry.key == "send" || entry.key == "expect" || entry.key == "match") {
            const std::optional<std::string> text = node.value_exact<std::string>();
            if (!text) {
                return Fail(entry.line, Quoted(entry.key) + " must be a text");
            }
            if (text->empty()) {
                return Fail(entry.line, Quoted(entry.key) + " must not be empty");
            }
            step.action = entry.key == "send"     ? StepAction::Send
                          : entry.key == "expect" ? StepAction::Expect
                                                  : StepAction::Match;
            step.text = *text;
            return true;
        }
        if (entry.key == "pause") {
            const std::optional<double> seconds = Seconds(node);
            // 0 is accepted here, unlike for timeout and every: a pause of no length still has a
            // meaning, a wait of none does not.
            if (!seconds || *seconds < 0 || *seconds > kLongestStepSeconds) {
                return Fail(entry.line,
                            "\"pause\" must be a number of seconds, 0 or more, up to " + DayText());
            }
            step.action = StepAction::Pause;
            step.pauseSeconds = *seconds;
            return true;
        }
        if (entry.key == "lines") {
            step.action = StepAction::Lines;
            return ReadLines(entry, step);
        }
        if (entry.key == "baud") {
            step.action = StepAction::Baud;
            return ReadBaudStep(entry, step);
        }
        // Comes before the value is looked at, so verify = 3 beside a send is reported as
        // misplaced and not as a wrong value.
        if (!Qualifies(entry.key, action)) {
            return Fail(entry.line, Quoted(entry.key) + " does not belong to " + Quoted(action) +
                                        " (timeout and fail qualify an expect, a match or a "
                                        "repeated send; verify an expect; into a match; every "
                                        "and until a send)");
        }
        if (entry.key == "timeout") {
            const std::optional<double> seconds = Seconds(node);
            if (!seconds || *seconds <= 0 || *seconds > kLongestStepSeconds) {
                return Fail(entry.line,
                            "\"timeout\" must be a number of seconds above 0, up to " + DayText());
            }
            step.timeoutSeconds = *seconds;
            return true;
        }
        if (entry.key == "every") {
            const std::optional<double> seconds = Seconds(node);
            // 0 must not get through: everySeconds > 0 is how WaitsForTheDevice and
            // CheckEchoedTexts recognise a repeated send, so a 0 would make the step count as a
            // single one.
            if (!seconds || *seconds <= 0 || *seconds > kLongestStepSeconds) {
                return Fail(entry.line,
                            "\"every\" must be a number of seconds above 0, up to " + DayText());
            }
            step.everySeconds = *seconds;
            return true;
        }
        if (entry.key == "until") {
            const std::optional<std::string> text = node.value_exact<std::string>();
            if (!text || text->empty()) {
                return Fail(entry.line, "\"until\" must be a text that is not empty");
            }
            step.untilText = *text;
            return true;
        }
        if (entry.key == "into") {
            return ReadCaptureNames(entry, step);
        }
        if (entry.key == "verify") {
            const std::optional<bool> verify = node.value_exact<bool>();
            if (!verify) {
                return Fail(entry.line, "\"verify\" must be true or false");
            }
            step.verify = *verify;
            return true;
        }
        // "fail" is the only qualifier left at this point, so it is not tested for.
        return ReadFailTexts(entry, step);
    }

    // A number, or a text that may take a variable ("${transfer_baud}"), checked once the
    // variables are known.
    bool ReadBaudStep(const Entry& entry, ProfileStep& step) {
        if (const std::optional<std::string> text = entry.pNode->value_exact<std::string>()) {
            // An empty step.text is what a baud given as a number leaves behind, so an empty text
            // would look like that form with a rate of 0.
            if (text->empty()) {
                return Fail(entry.line, "\"baud\" must not be empty");
            }
            // A text without a variable, such as "921600", can be judged now and gets its fault
            // with a line. One with "${" passes as it is, since its digits are not known yet.
            if (text->find("${") == std::string::npos) {
                if (const std::optional<std::string> problem = BaudStepProblem(*text)) {
                    return Fail(entry.line, *problem);
                }
            }
            step.text = *text;
            return true;
        }
        // The numeric form fills baudRate and leaves text empty, while the text form does the
        // opposite.
        return ReadBaud(entry, step.baudRate);
    }

    // Names as ${name} can take them: letters, digits and '_'; none twice, none a built-in's.
    bool ReadCaptureNames(const Entry& entry, ProfileStep& step) {
        const toml::array* pArray = entry.pNode->as_array();
        const char* const kWhat = "\"into\" must be a list of variable names (letters, digits, "
                                  "_), one for each group, e.g. into = [\"serial\"]";
        if (pArray == nullptr) {
            return Fail(entry.line, kWhat);
        }
        // A capture named like a built-in would give one ${name} two sources, so those names are
        // fetched once for the whole list and refused below.
        const std::vector<std::string_view> builtins = BuiltinVariableNames();
        for (const toml::node& node : *pArray) {
            const std::optional<std::string> name = node.value_exact<std::string>();
            // Characters such as '}' or a space are kept out, as they could not stand within
            // ${name}. The test does not look at the position, so a name may begin with a digit.
            if (!name || name->empty() ||
                name->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789_") != std::string::npos) {
                return Fail(entry.line, kWhat);
            }
            if (std::find(builtins.begin(), builtins.end(), *name) != builtins.end()) {
                return Fail(entry.line, "\"into\" names " + Quoted(*name) +
                                            ", a built-in variable: give the capture a name of "
                                            "its own");
            }
            // Compares with the names taken so far from this list: into = ["a", "b", "a"] fails at
            // its third element.
            if (std::find(step.captureNames.begin(), step.captureNames.end(), *name) !=
                step.captureNames.end()) {
                return Fail(entry.line, "\"into\" names " + Quoted(*name) + " twice");
            }
            step.captureNames.push_back(*name);
        }
        return true;
    }

    bool ReadFailTexts(const Entry& entry, ProfileStep& step) {
        const toml::array* pArray = entry.pNode->as_array();
        const char* const kWhat = "\"fail\" must be a list of texts that are not empty, e.g. "
                                  "fail = [\"==> \"]";
        if (pArray == nullptr) {
            return Fail(entry.line, kWhat);
        }
        for (const toml::node& node : *pArray) {
            const std::optional<std::string> text = node.value_exact<std::string>();
            // An empty text would be found in every line and fail the step at once. An empty list,
            // by contrast, is accepted and means the same as no fail key.
            if (!text || text->empty()) {
                return Fail(entry.line, kWhat);
            }
            step.failTexts.push_back(*text);
        }
        return true;
    }

    bool ReadLines(const Entry& entry, ProfileStep& step) {
        const toml::table* pTable = entry.pNode->as_table();
        const char* const kWhat = "\"lines\" must set dtr, rts or both to true or false, e.g. "
                                  "lines = { dtr = false, rts = true }";
        // An empty table would make a step that sets nothing, so it is refused together with
        // values that are no table.
        if (pTable == nullptr || pTable->empty()) {
            return Fail(entry.line, kWhat);
        }
        for (const Entry& line : InFileOrder(*pTable)) {
            const std::optional<bool> level = line.pNode->value_exact<bool>();
            // The key is judged before its value, so that cts = 1 is reported as an unknown key
            // and not as a level of the wrong kind. A line that is not named keeps its empty
            // optional and is left untouched.
            if (line.key != "dtr" && line.key != "rts") {
                return Fail(line.line,
                            "unknown key " + Quoted(line.key) + " in lines (it has dtr and rts)");
            }
            if (!level) {
                return Fail(line.line, kWhat);
            }
            (line.key == "dtr" ? step.dtr : step.rts) = *level;
        }
        return true;
    }

    static std::string DayText() {
        // The cast drops the decimals that to_string gives a double: "86400 (a day)" and not
        // "86400.000000 (a day)".
        return std::to_string(static_cast<long>(kLongestStepSeconds)) + " (a day)";
    }

    // A whole or fractional number of seconds; infinity and NaN are no time.
    static std::optional<double> Seconds(const toml::node& node) {
        // Lets integers and floats through, so timeout = 5 and timeout = 0.5 both work;
        // value<double>() then converts the integer.
        if (!node.is_number()) {
            return std::nullopt;
        }
        const std::optional<double> seconds = node.value<double>();
        // TOML has inf and nan as numbers. A NaN makes every comparison false, so the range checks
        // of the callers, written as "too small or too large", would let it pass.
        if (!seconds || !std::isfinite(*seconds)) {
            return std::nullopt;
        }
        return seconds;
    }

    const std::string& m_file;
    DeviceProfile& m_profile;
    ProfileError& m_error;
};

} // namespace

std::string ProfileError::Message() const {
    std::string message = file;
    if (line > 0) {
        message.append(":").append(std::to_string(line));
    }
    message.append(": ").append(what);
    // Without the quotes that the status puts around the device's texts.
    const std::string escaped = QuoteForStatus(message);
    // Cuts one character from each end, which relies on QuoteForStatus putting exactly one quote
    // there. The whole message is escaped, since the file name and the quoted keys may hold
    // control bytes too.
    return escaped.substr(1, escaped.size() - 2);
}

const char* ReplyChecksName(ReplyChecks replies) {
    return replies == ReplyChecks::Tolerant ? "tolerant" : "strict";
}

bool TransferPauses(const DeviceProfile& profile) {
    // A written pauses wins either way: pauses = true makes a tolerant profile pause, and pauses =
    // false keeps a strict one from it.
    return profile.pauses.value_or(profile.replies == ReplyChecks::Strict);
}

std::optional<std::uint32_t> ParseBaudRate(const std::string& text) {
    // Ten digits are enough for the largest 32-bit value, 4294967295, and always fit unsigned long
    // long, so stoull cannot throw. The digit test is needed because stoull would skip leading
    // blanks, accept a sign and stop quietly at the "x" of "9600x".
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long rate = std::stoull(text);
    // Ten digits can still be too many: "9999999999" passes the length test and is refused here.
    // Zeros in front are accepted, so "0009600" gives 9600.
    if (rate == 0 || rate > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(rate);
}

// Used while reading for texts without variables, and declared in the header for texts that have
// been expanded. It tells a text that is no rate from a rate that cannot be set, and the returned
// words are a complete message.
std::optional<std::string> BaudStepProblem(const std::string& text) {
    const std::optional<std::uint32_t> rate = ParseBaudRate(text);
    if (!rate) {
        return "\"baud\" = " + Quoted(text) + " is no whole number of bit/s above 0";
    }
    if (!IsSettableBaudRate(*rate)) {
        return "\"baud\" = " + Quoted(text) + ": " + BaudRateRefusal(*rate);
    }
    return std::nullopt;
}

bool WaitsForTheDevice(const ProfileStep& step) {
    // A single send writes and moves on. A repeated one waits for its until text, and everySeconds
    // is what sets the two apart.
    return step.action == StepAction::Expect || step.action == StepAction::Match ||
           (step.action == StepAction::Send && step.everySeconds > 0);
}

// On a TOML syntax fault the profile is left as it was; on a later fault it has been reset and
// partly filled. error is written only when the result is false.
bool ParseDeviceProfile(std::string_view text, const std::string& file, DeviceProfile& profile,
                        ProfileError& error) {
    // Testing the result and asking it for error() needs toml++ built with its exceptions off;
    // with them on, parse returns a plain table and throws instead.
    toml::parse_result parsed = toml::parse(text, file);
    if (!parsed) {
        error = ProfileError{file, static_cast<int>(parsed.error().source().begin.line),
                             "not TOML: " + std::string(parsed.error().description())};
        return false;
    }
    // parsed owns the tree that the reader's entries point into and lives until Read is done. The
    // profile keeps copies of the texts, so nothing in it refers to the tree afterwards.
    return CProfileReader(file, profile, error).Read(parsed.table());
}

namespace {

// Why the thing at path is no profile file to read, or nothing when it may be one (a path that
// does not exist or cannot be looked at is left to the open, which says why).
std::optional<std::string> NotAProfileFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // status follows symbolic links, so a link to a profile is judged by the file it leads to.
    const fs::file_status status = fs::status(path, ignored);
    switch (status.type()) {
    case fs::file_type::regular: {
        const std::uintmax_t size = fs::file_size(path, ignored);
        // If the size cannot be had, the file is let through, as the bounded read in
        // LoadDeviceProfileFile enforces the same limit again. A file of exactly 1048576 bytes is
        // still accepted.
        if (!ignored && size > kMaxProfileFileBytes) {
            return "is " + std::to_string(size) + " bytes; a profile is at most " +
                   std::to_string(kMaxProfileFileBytes) + " (1 MiB)";
        }
        return std::nullopt;
    }
    case fs::file_type::directory:
        return std::string("is a folder, not a profile file");
    case fs::file_type::fifo:
        return std::string("is not a regular file (a FIFO)");
    case fs::file_type::character:
    case fs::file_type::block:
        return std::string("is not a regular file (a device)");
    case fs::file_type::socket:
        return std::string("is not a regular file (a socket)");
    case fs::file_type::unknown:
        return std::string("is not a regular file");
    default: // not there, or not to be looked at: left to the open
        return std::nullopt;
    }
}

} // namespace

bool LoadDeviceProfileFile(const std::string& path, DeviceProfile& profile, ProfileError& error) {
    if (const std::optional<std::string> why = NotAProfileFile(path)) {
        error = ProfileError{path, 0, *why};
        return false;
    }
    // Cleared so that a value left by some earlier call is not reported as the reason for this
    // open; 0 afterwards means that no reason is known.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The stream keeps no reason of its own; the failed open left the system's in errno.
        const int reason = errno;
        error = ProfileError{path, 0, "cannot be read"};
        if (reason != 0) {
            error.what += ": " + std::generic_category().message(reason);
        }
        return false;
    }
    // Read with a bound too: the file may have grown since it was looked at.
    std::string text(kMaxProfileFileBytes + 1, '\0');
    // The buffer is one byte larger than the limit. A full buffer therefore proves the file too
    // big without reading the rest, and gcount() gives the true length of a shorter one.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxProfileFileBytes) {
        error = ProfileError{path, 0,
                             "is more than " + std::to_string(kMaxProfileFileBytes) +
                                 " bytes; a profile is at most that (1 MiB)"};
        return false;
    }
    // Tests bad() and not the stream as a whole: a file shorter than the buffer sets the end and
    // fail bits in the normal case, and only the bad bit tells of a real read error.
    if (in.bad()) {
        error = ProfileError{path, 0, "cannot be read"};
        return false;
    }
    return ParseDeviceProfile(text, path, profile, error);
}

namespace {

// Why the echo of sent would pass or fail the waiting step, or nothing. What a step waits for:
// an expect's text, a repeated send's until text, a match's expression.
std::optional<std::string> EchoProblem(const ProfileStep& step, const std::string& sent) {
    // The returned text is the middle of a sentence that CheckEchoedTexts completes with the
    // sender's name. It also tests whether the text begins with "fails", so that first word must
    // stay in step with the test there.
    if (step.action == StepAction::Match) {
        std::string ignored;
        const std::optional<CLinePattern> pattern = CLinePattern::Compile(step.text, ignored);
        // An expression that does not compile counts as no problem here; for profiles that were
        // read, CheckMatch has refused it already.
        if (pattern && pattern->Search(sent)) {
            return "matches " + Quoted(step.text) + ", and the text that ";
        }
    } else {
        const std::string& awaited = step.action == StepAction::Send ? step.untilText : step.text;
        if (sent.find(awaited) != std::string::npos) {
            return "expects " + Quoted(awaited) + ", which ";
        }
    }
    // Reached only when the echo would not pass the step, so a text that would do both is reported
    // as passing it.
    for (const std::string& fail : step.failTexts) {
        if (sent.find(fail) != std::string::npos) {
            return "fails on " + Quoted(fail) + ", which ";
        }
    }
    return std::nullopt;
}

} // namespace

bool CheckEchoedTexts(const DeviceProfile& profile, ProfileError& error) {
    // Pairs each phase's name with a pointer to its steps, so the vectors are not copied.
    for (const auto& [phase, pSteps] :
         {std::pair{"before", &profile.before}, std::pair{"after", &profile.after}}) {
        const std::vector<ProfileStep>& steps = *pSteps;
        // Index of the latest send that no wait has followed yet. It starts empty for each phase,
        // so the last send of "before" is not held against the first wait of "after".
        std::optional<std::size_t> lastSend;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const ProfileStep& step = steps[i];
            // A repeated send waits after its own text, which the device echoes every time.
            if (step.action == StepAction::Send && step.everySeconds > 0) {
                lastSend = i;
            }
            if (!WaitsForTheDevice(step)) {
                // Of the steps that do not wait, only a send matters. Pauses, line settings and
                // baud changes leave lastSend alone, so the send before them still counts for the
                // next wait.
                if (step.action == StepAction::Send) {
                    lastSend = i;
                }
                continue;
            }
            // The wait ends at its match; what follows searches after it, past the echo.
            const std::optional<std::size_t> send = std::exchange(lastSend, std::nullopt);
            // With send "version", expect "ready", expect "version", the first expect uses up the
            // send, and the second finds none and is not checked.
            if (!send) {
                continue;
            }
            const std::optional<std::string> problem = EchoProblem(step, steps[*send].text);
            if (!problem) {
                continue;
            }
            // rfind with position 0 can match only at the very start, which makes it a test for
            // the prefix. It chooses between "fail it" and "pass it" in the message.
            const bool bFails = problem->rfind("fails", 0) == 0;
            // With send = "boot" as the first step and expect = "boot" as the second, this gives:
            // step before 2 expects "boot", which step before 1 sends: the device's echo of it
            // would pass it. For a repeated send both indexes are equal, and the wording becomes
            // "it sends itself".
            error = ProfileError{
                profile.file, step.line,
                StepName(phase, i) + " " + *problem +
                    (*send == i ? "it sends itself" : StepName(phase, *send) + " sends") +
                    ": the device's echo of it would " + (bFails ? "fail it" : "pass it") +
                    "; wait for a text that only the device's answer holds"};
            return false;
        }
    }
    return true;
}
