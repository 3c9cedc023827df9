#pragma once

#include "profile/DeviceProfile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One --set NAME=VALUE from the command line.
struct VariableSetting {
    std::string name;
    std::string value;
};

// Splits "NAME=VALUE" at its first '='; the value may be empty and may hold more '='. False, with
// what is wrong in problem, when there is no '=' or no name before it.
bool ParseVariableSetting(std::string_view argument, VariableSetting& setting,
                          std::string& problem);

// What the built-in variables tell of the payload and the unit being served.
struct PayloadFacts {
    std::uint64_t payloadSize = 0;
    std::uint32_t payloadCrc32 = 0;
    std::string payloadSha256; // 64 lower-case hex digits
    std::string imageVersion;  // six digits, or empty when the header carries no date
    std::string unit;          // the unit's number within the run
    std::string port;          // the port as the operator wrote it
};

// The built-ins' names: payload_size, payload_size_hex, payload_crc32, payload_sha256,
// image_version, unit, port.
const std::vector<std::string_view>& BuiltinVariableNames();

// Named texts and the expansion of ${name} in a step's text: "$$" writes one '$', and a '$' not
// followed by '{' or '$' stands for itself, so that U-Boot's own $loadaddr passes unchanged.
class CVariables {
public:
    // Defines name, replacing an earlier value.
    void Set(const std::string& name, std::string value) { m_values[name] = std::move(value); }
    bool Has(std::string_view name) const { return m_values.find(name) != m_values.end(); }

    // text with every ${name} replaced. False, with what is wrong in problem, at a name that
    // nothing defines or a "${" without its '}'.
    bool Expand(std::string_view text, std::string& expanded, std::string& problem) const;

private:
    std::map<std::string, std::string, std::less<>> m_values;
};

// The variables of one unit, each later layer overriding the earlier: the built-ins from facts,
// the profile's [variables], the --set values.
CVariables MakeUnitVariables(const DeviceProfile& profile, const PayloadFacts& facts,
                             const std::vector<VariableSetting>& settings);

// Checks, before any port opens, that every ${name} in the profile's steps is defined by the
// profile, a built-in or a --set, and that every "${" is closed. False, with the step's line, at
// the first that is not.
bool CheckProfileVariables(const DeviceProfile& profile,
                           const std::vector<VariableSetting>& settings, ProfileError& error);

// The steps with their send, expect and fail texts expanded. False, with problem, as Expand.
bool ExpandSteps(const std::vector<ProfileStep>& steps, const CVariables& variables,
                 std::vector<ProfileStep>& expanded, std::string& problem);
