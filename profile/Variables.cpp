#include "profile/Variables.h"

#include "common/Crc32.h"

#include <cstdio>

bool ParseVariableSetting(std::string_view argument, VariableSetting& setting,
                          std::string& problem) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        problem = "--set \"" + std::string(argument) + "\": give it as NAME=VALUE";
        return false;
    }
    setting = VariableSetting{std::string(argument.substr(0, equals)),
                              std::string(argument.substr(equals + 1))};
    return true;
}

const std::vector<std::string_view>& BuiltinVariableNames() {
    static const std::vector<std::string_view> kNames = {"payload_size",  "payload_size_hex",
                                                         "payload_crc32", "payload_sha256",
                                                         "image_version", "unit",
                                                         "port"};
    return kNames;
}

bool CVariables::Expand(std::string_view text, std::string& expanded, std::string& problem) const {
    expanded.clear();
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (c != '$' || (next != '$' && next != '{')) {
            expanded += c;
            continue;
        }
        if (next == '$') {
            expanded += '$';
            ++at;
            continue;
        }
        const std::size_t close = text.find('}', at + 2);
        if (close == std::string_view::npos) {
            problem.assign(1, '"').append(text.substr(at)).append("\" has no closing '}'");
            return false;
        }
        const std::string_view name = text.substr(at + 2, close - at - 2);
        const auto found = m_values.find(name);
        if (found == m_values.end()) {
            problem = "${" + std::string(name) +
                      "} is not defined: not in [variables], not a built-in, not given by --set";
            return false;
        }
        expanded += found->second;
        at = close;
    }
    return true;
}

namespace {

std::string HexSize(std::uint64_t size) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(size));
    return text;
}

void SetProfileLayers(CVariables& variables, const DeviceProfile& profile,
                      const std::vector<VariableSetting>& settings) {
    for (const auto& [name, value] : profile.variables) {
        variables.Set(name, value);
    }
    for (const VariableSetting& setting : settings) {
        variables.Set(setting.name, setting.value);
    }
}

// The texts of a step that may hold ${name}s.
template <typename Step, typename Visit> bool ForEachText(Step& step, Visit visit) {
    if (step.action == StepAction::Send || step.action == StepAction::Expect) {
        if (!visit(step.text)) {
            return false;
        }
    }
    for (auto& text : step.failTexts) {
        if (!visit(text)) {
            return false;
        }
    }
    return true;
}

} // namespace

CVariables MakeUnitVariables(const DeviceProfile& profile, const PayloadFacts& facts,
                             const std::vector<VariableSetting>& settings) {
    CVariables variables;
    variables.Set("payload_size", std::to_string(facts.payloadSize));
    variables.Set("payload_size_hex", HexSize(facts.payloadSize));
    variables.Set("payload_crc32", CCrc32::ToHex(facts.payloadCrc32));
    variables.Set("payload_sha256", facts.payloadSha256);
    variables.Set("image_version", facts.imageVersion);
    variables.Set("unit", facts.unit);
    variables.Set("port", facts.port);
    SetProfileLayers(variables, profile, settings);
    return variables;
}

bool CheckProfileVariables(const DeviceProfile& profile,
                           const std::vector<VariableSetting>& settings, ProfileError& error) {
    // Only the names matter here: the built-ins' values come with each unit.
    CVariables defined;
    for (const std::string_view name : BuiltinVariableNames()) {
        defined.Set(std::string(name), {});
    }
    SetProfileLayers(defined, profile, settings);
    for (const std::vector<ProfileStep>* pSteps : {&profile.before, &profile.after}) {
        for (const ProfileStep& step : *pSteps) {
            std::string problem;
            std::string unused;
            const bool bOk = ForEachText(step, [&](const std::string& text) {
                return defined.Expand(text, unused, problem);
            });
            if (!bOk) {
                error = ProfileError{profile.file, step.line, problem};
                return false;
            }
        }
    }
    return true;
}

bool ExpandSteps(const std::vector<ProfileStep>& steps, const CVariables& variables,
                 std::vector<ProfileStep>& expanded, std::string& problem) {
    expanded = steps;
    for (ProfileStep& step : expanded) {
        const bool bOk = ForEachText(step, [&](std::string& text) {
            std::string result;
            if (!variables.Expand(text, result, problem)) {
                return false;
            }
            text = std::move(result);
            return true;
        });
        if (!bOk) {
            return false;
        }
    }
    return true;
}
