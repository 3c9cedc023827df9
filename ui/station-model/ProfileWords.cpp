#include "ui/station-model/ProfileWords.h"

#include <algorithm>

std::string BuiltinProfileTitle(std::string_view name) {
    if (name == "strict")
        return "Strict";
    if (name == "tolerant")
        return "Tolerant";
    if (name == "uboot")
        return "U-Boot";
    return std::string(name);
}

bool ProvesTheImage(const DeviceProfile& profile) {
    const auto proves = [](const ProfileStep& step) { return step.verify; };
    return std::any_of(profile.before.begin(), profile.before.end(), proves) ||
           std::any_of(profile.after.begin(), profile.after.end(), proves);
}
