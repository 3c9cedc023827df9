#pragma once

#include "profile/DeviceProfile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
    // The unit's serial number, taken from the pool before its first step; none without a pool.
    std::optional<std::string> serial;
};

// The variable that holds the unit's serial number when the run draws from a pool.
inline constexpr std::string_view kSerialVariable = "serial";

// The built-ins' names: payload_size, payload_size_hex, payload_crc32, payload_sha256,
// image_version, unit, port.
std::vector<std::string_view> BuiltinVariableNames();

// Named texts and the expansion of ${name} in a step's text: "$$" writes one '$', and a '$' not
// followed by '{' or '$' stands for itself, so that U-Boot's own $loadaddr passes unchanged.
class CVariables {
public:
    // The most one text may grow to: a few variables that each hold another twice would
    // otherwise double it with every level.
    static constexpr std::size_t kMaxExpandedBytes = 1024 * 1024;

    // Defines name as a text of the profile's or the operator's: its own ${name}s are expanded
    // where it is used. Replaces an earlier value.
    void Set(const std::string& name, std::string value) {
        m_values[name] = {std::move(value), false};
    }
    // Defines name as a fact of the unit (a checksum, a port's name), taken as it is.
    void SetFact(const std::string& name, std::string value) {
        m_values[name] = {std::move(value), true};
    }
    bool Has(std::string_view name) const { return m_values.find(name) != m_values.end(); }

    // text with every ${name} replaced, and the ${name}s in their values too. False, with what
    // is wrong in problem, at a name that nothing defines, a "${" without its '}', a variable that
    // leads back to itself (the chain named: a -> b -> a), or a text beyond kMaxExpandedBytes.
    // pNamesUsed, when given, gains every name looked up on the way, once, in the order met.
    bool Expand(std::string_view text, std::string& expanded, std::string& problem,
                std::vector<std::string>* pNamesUsed = nullptr) const;

private:
    friend class CExpansion;
    struct Value {
        std::string text;
        bool bFact = false;
    };
    std::map<std::string, Value, std::less<>> m_values;
};

// The variables of one unit, each later layer overriding the earlier: the built-ins from facts
// (and its serial number, when it has one), the profile's [variables], the --set values.
CVariables MakeUnitVariables(const DeviceProfile& profile, const PayloadFacts& facts,
                             const std::vector<VariableSetting>& settings);

// Checks, before any port opens, that every ${name} in the profile's steps is defined by the
// profile, a built-in, a --set or a match step before it that captures it, that every "${" is
// closed and no variable leads back to itself (each at the step's line), that every --set names a
// variable the profile uses, and that with the variables put in no expect matches the echo of the
// send before it (CheckEchoedTexts). ${serial} is defined when the run draws serial numbers from
// a pool (bSerials), and refused with a word on --serials when it does not. False at the first
// fault.
bool CheckProfileVariables(const DeviceProfile& profile,
                           const std::vector<VariableSetting>& settings, ProfileError& error,
                           bool bSerials = false);

// The step with its send, expect, until and fail texts expanded (a match's expression is taken as
// it stands). False, with problem, as Expand.
bool ExpandStep(const ProfileStep& step, const CVariables& variables, ProfileStep& expanded,
                std::string& problem);

// The steps with their send, expect, until and fail texts expanded. False, with problem, as
// Expand.
bool ExpandSteps(const std::vector<ProfileStep>& steps, const CVariables& variables,
                 std::vector<ProfileStep>& expanded, std::string& problem);
