#pragma once

#include "profile/DeviceProfile.h"
#include "profile/Variables.h"

#include <optional>
#include <string>
#include <vector>

// A profile's steps for one unit, as the profile wrote them, and the unit's variables: each step
// is expanded as it starts, once the captures of the steps before it are known.
struct UnitSteps {
    std::vector<ProfileStep> before;
    std::vector<ProfileStep> after;
    CVariables variables;
};

// The profile's steps and the unit's variables (MakeUnitVariables), every step's texts checked to
// expand with them (the captures standing for themselves). False, with problem, as ExpandSteps.
bool ExpandUnitSteps(const DeviceProfile& profile, const PayloadFacts& facts,
                     const std::vector<VariableSetting>& settings, UnitSteps& steps,
                     std::string& problem);

// The image_version variable: the header's date as six digits (YYMMDD), or empty without one.
std::string ImageVersionDigits(std::optional<int> version);

// Whether any step of the profile proves the image (verify = true).
bool ProvesTheImage(const DeviceProfile& profile);
