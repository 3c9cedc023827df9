/*
 * Puts values in place of the ${name}s in a profile's steps. CheckProfileVariables tests a whole
 * profile without a unit, each value not yet known standing for itself; MakeUnitVariables collects
 * the values of one unit, and ExpandStep puts them into a step. Both the check and the real
 * expansion go through CVariables::Expand, so they follow the same rules. Expand makes one
 * CExpansion for each call, in which Text and Value call each other for variables that hold
 * variables.
 */
#include "profile/Variables.h"

#include "common/Crc32.h"

#include <algorithm>
#include <cstdio>

bool ParseVariableSetting(std::string_view argument, VariableSetting& setting,
                          std::string& problem) {
    // Only the first '=' splits, so "a=b=c" sets a to "b=c". "a=" sets an empty value, while "=b"
    // has no name and is refused.
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        problem = "--set \"" + std::string(argument) + "\": give it as NAME=VALUE";
        return false;
    }
    setting = VariableSetting{std::string(argument.substr(0, equals)),
                              std::string(argument.substr(equals + 1))};
    return true;
}

namespace {

std::string HexSize(std::uint64_t size) {
    // "0x", up to 16 digits and the NUL take 19 characters at most. The digits are lower case and
    // not padded: 4096 is 0x1000.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(size));
    return text;
}

// The built-ins, each with the fact of the unit that is its value.
struct BuiltinVariable {
    // Views of string literals, which last as long as the program, so BuiltinVariableNames may
    // hand them out.
    std::string_view name;
    std::string (*value)(const PayloadFacts& facts);
};

// The one list of built-ins: the check takes the names from it and MakeUnitVariables the values,
// so an entry added here is known to both.
const BuiltinVariable kBuiltinVariables[] = {
    {"payload_size", [](const PayloadFacts& facts) { return std::to_string(facts.payloadSize); }},
    {"payload_size_hex", [](const PayloadFacts& facts) { return HexSize(facts.payloadSize); }},
    {"payload_crc32", [](const PayloadFacts& facts) { return CCrc32::ToHex(facts.payloadCrc32); }},
    {"payload_sha256", [](const PayloadFacts& facts) { return facts.payloadSha256; }},
    {"image_version", [](const PayloadFacts& facts) { return facts.imageVersion; }},
    {"unit", [](const PayloadFacts& facts) { return facts.unit; }},
    {"port", [](const PayloadFacts& facts) { return facts.port; }},
};

} // namespace

std::vector<std::string_view> BuiltinVariableNames() {
    std::vector<std::string_view> names;
    for (const BuiltinVariable& variable : kBuiltinVariables)
        names.push_back(variable.name);
    return names;
}

// One Expand call. Each variable's value is expanded once however often it is used, so that a
// value used many times costs no more than one used once.
class CExpansion {
public:
    CExpansion(const CVariables& variables, std::vector<std::string>* pNamesUsed)
        : m_variables(variables), m_pNamesUsed(pNamesUsed) {}

    // Copies text to the end of expanded, putting in values on the way. "$${x} costs $5" becomes
    // "${x} costs $5": "$$" gives one '$', and a '$' before any other character than '$' or '{',
    // or at the end, is kept as it is.
    bool Text(std::string_view text, std::string& expanded, std::string& problem) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            const char next = at + 1 < text.size() ? text[at + 1] : '\0';
            if (c != '$' || (next != '$' && next != '{')) {
                expanded += c;
                continue;
            }
            if (next == '$') {
                expanded += '$';
                // Steps over the second '$' as well; otherwise the "${" in "$${x}" would be taken
                // for a variable.
                ++at;
                continue;
            }
            // The name ends at the first '}', so names do not nest: "${a${b}}" asks for a variable
            // called "a${b".
            const std::size_t close = text.find('}', at + 2);
            if (close == std::string_view::npos) {
                problem.assign(1, '"').append(text.substr(at)).append("\" has no closing '}'");
                return false;
            }
            const std::string* pValue = nullptr;
            if (!Value(text.substr(at + 2, close - at - 2), pValue, problem)) {
                return false;
            }
            expanded += *pValue;
            // Checked after each value put in, and in nested values too, since Value expands them
            // with this method. Thirty variables, each holding the next one twice, would otherwise
            // grow a single byte to a gigabyte. Plain characters are measured only when a value
            // follows them.
            if (expanded.size() > CVariables::kMaxExpandedBytes) {
                problem.assign(1, '"')
                    .append(text.substr(0, 40))
                    .append("...\" grows beyond ")
                    .append(std::to_string(CVariables::kMaxExpandedBytes))
                    .append(" bytes with its variables put in");
                return false;
            }
            at = close;
        }
        return true;
    }

private:
    // Deeper than this, a chain of variables is no profile's own: it would only exhaust the stack.
    static constexpr std::size_t kMaxDepth = 64;

    // Points pValue at the expanded value of name. The order of the tests matters: finished values
    // and facts are answered first, and only a value still to be expanded is tested for a loop and
    // for depth. The pointer into m_done stays good while more values are added, because std::map
    // does not move its elements.
    bool Value(std::string_view name, const std::string*& pValue, std::string& problem) {
        // Noted before anything can fail or return early, and also for names met inside other
        // values. A --set variable that is used only through another one therefore counts as used.
        NoteUse(name);
        if (const auto done = m_done.find(name); done != m_done.end()) {
            pValue = &done->second;
            return true;
        }
        const auto found = m_variables.m_values.find(name);
        if (found == m_variables.m_values.end()) {
            problem = "${" + std::string(name) + "} is not defined" +
                      (m_chain.empty() ? "" : " (in the value of " + m_chain.back() + ")") +
                      ": not in [variables], not a built-in, not given by --set";
            return false;
        }
        // A fact is taken literally: a "${" in a text the device sent is not expanded. The checks
        // rely on this too, when they set a name to "${name}" to stand for itself.
        if (found->second.bFact) {
            pValue = &found->second.text;
            return true;
        }
        // A name still being expanded has been reached again. The message starts at that name, not
        // at the outermost: with x, a, b in the chain and a met again, it reads a -> b -> a.
        if (const auto loop = std::find(m_chain.begin(), m_chain.end(), name);
            loop != m_chain.end()) {
            std::string chain;
            for (auto it = loop; it != m_chain.end(); ++it) {
                chain += *it + " -> ";
            }
            problem = "the variables lead back to themselves: " + chain + std::string(name);
            return false;
        }
        if (m_chain.size() == kMaxDepth) {
            problem = "${" + std::string(name) + "}: variables hold variables more than " +
                      std::to_string(kMaxDepth) + " deep";
            return false;
        }
        // On the chain only while its own text is expanded, and taken off on failure too. Using a
        // variable twice side by side is thus no loop.
        m_chain.emplace_back(name);
        std::string expanded;
        const bool bOk = Text(found->second.text, expanded, problem);
        m_chain.pop_back();
        if (!bOk) {
            return false;
        }
        // Only a complete value is kept; a failure ends the whole call, so no partial one is ever
        // found in m_done.
        pValue = &m_done.emplace(std::string(name), std::move(expanded)).first->second;
        return true;
    }

    void NoteUse(std::string_view name) {
        if (m_pNamesUsed != nullptr &&
            std::find(m_pNamesUsed->begin(), m_pNamesUsed->end(), name) == m_pNamesUsed->end()) {
            m_pNamesUsed->emplace_back(name);
        }
    }

    const CVariables& m_variables;
    std::vector<std::string>* m_pNamesUsed;
    // std::less<> lets find take a string_view without building a string for each lookup.
    std::map<std::string, std::string, std::less<>> m_done; // name -> its value expanded
    std::vector<std::string> m_chain; // the variables being expanded, outermost first
};

bool CVariables::Expand(std::string_view text, std::string& expanded, std::string& problem,
                        std::vector<std::string>* pNamesUsed) const {
    // Cleared before text is read, so text must not be a view of expanded; the callers here expand
    // into a second string and move it over. After a failure expanded holds the part done so far.
    expanded.clear();
    return CExpansion(*this, pNamesUsed).Text(text, expanded, problem);
}

namespace {

void SetProfileLayers(CVariables& variables, const DeviceProfile& profile,
                      const std::vector<VariableSetting>& settings) {
    for (const auto& [name, value] : profile.variables) {
        variables.Set(name, value);
    }
    // The settings go in after the profile's own values, so that --set can take their place.
    for (const VariableSetting& setting : settings) {
        variables.Set(setting.name, setting.value);
    }
}

// The texts of a step that may hold ${name}s.
template <typename Step, typename Visit> bool ForEachText(Step& step, Visit visit) {
    // A match's expression is taken as written: a '$' there is the expression's own.
    if (step.action == StepAction::Send || step.action == StepAction::Expect ||
        (step.action == StepAction::Baud && !step.text.empty())) {
        // visit may change the text in place. The first refusal ends the walk, with the texts
        // before it already changed.
        if (!visit(step.text)) {
            return false;
        }
    }
    if (!step.untilText.empty() && !visit(step.untilText)) {
        return false;
    }
    for (auto& text : step.failTexts) {
        if (!visit(text)) {
            return false;
        }
    }
    return true;
}

// A --set that nothing uses is most likely a typo (load_adress), and the device would get the
// profile's own value without a word.
bool CheckSettingsUsed(const std::string& file, const std::vector<VariableSetting>& settings,
                       const std::vector<std::string>& used, ProfileError& error) {
    // used must hold the names from every step by now, or a setting used only in a later step
    // would be refused.
    for (const VariableSetting& setting : settings) {
        if (std::find(used.begin(), used.end(), setting.name) != used.end()) {
            continue;
        }
        std::string names;
        for (const std::string& name : used) {
            names += (names.empty() ? "" : ", ") + name;
        }
        error = ProfileError{file, 0,
                             "--set " + setting.name + ": the profile uses no variable of that " +
                                 "name; " + (names.empty() ? "it uses none" : "it uses " + names)};
        return false;
    }
    return true;
}

} // namespace

CVariables MakeUnitVariables(const DeviceProfile& profile, const PayloadFacts& facts,
                             const std::vector<VariableSetting>& settings) {
    CVariables variables;
    for (const BuiltinVariable& variable : kBuiltinVariables)
        variables.SetFact(std::string(variable.name), variable.value(facts));
    // Without a serial number the name is not set to an empty text: unless the profile or a --set
    // defines it, a step that uses it fails to expand.
    if (facts.serial)
        variables.SetFact(std::string(kSerialVariable), *facts.serial);
    SetProfileLayers(variables, profile, settings);
    return variables;
}

namespace {

// Each name a match step captures, with the step: "step before 5".
std::vector<std::pair<std::string, std::string>> CapturedNames(const DeviceProfile& profile) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& [phase, pSteps] :
         {std::pair{"before", &profile.before}, std::pair{"after", &profile.after}}) {
        // Steps are counted from 1, afresh in each phase, for the operator to read.
        for (std::size_t i = 0; i < pSteps->size(); ++i) {
            for (const std::string& name : (*pSteps)[i].captureNames)
                names.emplace_back(name,
                                   std::string("step ") + phase + " " + std::to_string(i + 1));
        }
    }
    return names;
}

// A text that uses a capture before the step that makes it: which name, and where it is made.
std::string UsedBeforeCapture(const CVariables& defined, const DeviceProfile& profile,
                              const std::string& text) {
    // Tries the failed text again with every capture of the profile defined. If it expands now, a
    // missing capture was the cause; if it still fails, the empty answer leaves the first problem
    // standing.
    CVariables withCaptures = defined;
    const auto captured = CapturedNames(profile);
    for (const auto& [name, where] : captured)
        withCaptures.SetFact(name, "${" + name + "}");
    std::vector<std::string> used;
    std::string expanded;
    std::string problem;
    if (!withCaptures.Expand(text, expanded, problem, &used))
        return {};
    for (const std::string& name : used) {
        // A name defined already cannot be the cause; the first used name that is not, and that
        // some step captures, is the one reported.
        if (defined.Has(name))
            continue;
        for (const auto& [capturedName, where] : captured) {
            if (capturedName == name)
                return "${" + name + "} is captured only by " + where +
                       ", which comes later: a step may use a capture once it is made";
        }
    }
    return {};
}

} // namespace

bool CheckProfileVariables(const DeviceProfile& profile,
                           const std::vector<VariableSetting>& settings, ProfileError& error,
                           bool bSerials) {
    // The built-ins' values come with each unit, and a capture's with the step that makes it;
    // here each stands for itself, so that the echo check still sees where one goes.
    CVariables defined;
    for (const std::string_view name : BuiltinVariableNames()) {
        defined.SetFact(std::string(name), "${" + std::string(name) + "}");
    }
    const std::string serialName(kSerialVariable);
    // Left undefined without serial numbers, so that a use of it fails below and can be explained.
    if (bSerials)
        defined.SetFact(serialName, "${" + serialName + "}");
    SetProfileLayers(defined, profile, settings);
    // The expansion goes into a copy: the caller's profile stays as written, and CheckEchoedTexts
    // gets the expanded texts of all steps together.
    DeviceProfile expanded = profile;
    std::vector<std::string> used;
    // Goes through the steps in running order, as the names defined grow with each capture. A
    // capture made in a before step can be used in an after step, but not the other way round.
    for (std::vector<ProfileStep>* pSteps : {&expanded.before, &expanded.after}) {
        for (ProfileStep& step : *pSteps) {
            std::string problem;
            const bool bOk = ForEachText(step, [&](std::string& text) {
                std::string result;
                if (!defined.Expand(text, result, problem, &used)) {
                    // Replaces the general problem with a more telling one where it can, the early
                    // capture first. The serial number's hint needs its ${name} in the text
                    // itself; when it is reached through another variable, the general problem
                    // stays.
                    if (const std::string early = UsedBeforeCapture(defined, profile, text);
                        !early.empty())
                        problem = early;
                    else if (!defined.Has(serialName) &&
                             text.find("${" + serialName + "}") != std::string::npos)
                        problem = "${" + serialName +
                                  "} is the unit's serial number: give --db URL --serials POOL";
                    return false;
                }
                text = std::move(result);
                return true;
            });
            if (!bOk) {
                error = ProfileError{profile.file, step.line, problem};
                return false;
            }
            // A rate that comes from a built-in or a capture is known only as the unit runs.
            if (step.action == StepAction::Baud && !step.text.empty() &&
                step.text.find("${") == std::string::npos) {
                if (const std::optional<std::string> bad = BaudStepProblem(step.text)) {
                    error = ProfileError{profile.file, step.line, *bad};
                    return false;
                }
            }
            // Only after the step's own texts have been checked, so a match cannot use in its fail
            // texts what it captures itself.
            for (const std::string& name : step.captureNames)
                defined.SetFact(name, "${" + name + "}");
        }
    }
    // Comes after the loop because both checks need every step: the first the complete list of
    // used names, the second the expanded texts. The first to fail sets error.
    return CheckSettingsUsed(profile.file, settings, used, error) &&
           CheckEchoedTexts(expanded, error);
}

bool ExpandStep(const ProfileStep& step, const CVariables& variables, ProfileStep& expanded,
                std::string& problem) {
    // The copy brings along what is not expanded, such as timeouts, capture names and a match's
    // expression. On failure it may hold a mixture of expanded and unexpanded texts.
    expanded = step;
    return ForEachText(expanded, [&](std::string& text) {
        std::string result;
        if (!variables.Expand(text, result, problem)) {
            return false;
        }
        text = std::move(result);
        return true;
    });
}

bool ExpandSteps(const std::vector<ProfileStep>& steps, const CVariables& variables,
                 std::vector<ProfileStep>& expanded, std::string& problem) {
    expanded.clear();
    for (const ProfileStep& step : steps) {
        ProfileStep one;
        if (!ExpandStep(step, variables, one, problem)) {
            return false;
        }
        expanded.push_back(std::move(one));
    }
    return true;
}
