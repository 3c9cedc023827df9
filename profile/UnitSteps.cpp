/*
 * Prepares a profile for one unit and finds texts that cannot be expanded before a step runs.
 * ExpandUnitSteps hands out the steps as written and uses its expansion only as a test.
 */
#include "profile/UnitSteps.h"

#include <algorithm>

bool ExpandUnitSteps(const DeviceProfile& profile, const PayloadFacts& facts,
                     const std::vector<VariableSetting>& settings, UnitSteps& steps,
                     std::string& problem) {
    steps.variables = MakeUnitVariables(profile, facts, settings);
    steps.before = profile.before;
    steps.after = profile.after;
    CVariables withCaptures = steps.variables;
    for (const std::vector<ProfileStep>* pSteps : {&profile.before, &profile.after}) {
        for (const ProfileStep& step : *pSteps) {
            // A fact's text is not expanded again, so a name can stand for itself here without
            // leading back to itself.
            for (const std::string& name : step.captureNames)
                withCaptures.SetFact(name, "${" + name + "}");
        }
    }
    // Only success and problem count; the second call clears what the first put here.
    std::vector<ProfileStep> expanded;
    return ExpandSteps(profile.before, withCaptures, expanded, problem) &&
           ExpandSteps(profile.after, withCaptures, expanded, problem);
}

std::string ImageVersionDigits(std::optional<int> version) {
    if (!version)
        return {};
    // Filled from the right. (Strings here are never assigned from a char pointer: mingw's
    // GCC 12 warns wrongly there.)
    std::string digits(6, '0');
    // 90305 gives 090305: the digits run out and the leading zero stays. Of a longer number the
    // last six digits are kept.
    int nRest = *version;
    for (auto it = digits.rbegin(); it != digits.rend() && nRest > 0; ++it, nRest /= 10)
        *it = static_cast<char>('0' + nRest % 10);
    return digits;
}

bool ProvesTheImage(const DeviceProfile& profile) {
    const auto verifies = [](const ProfileStep& step) { return step.verify; };
    return std::any_of(profile.before.begin(), profile.before.end(), verifies) ||
           std::any_of(profile.after.begin(), profile.after.end(), verifies);
}
