/*
 * Finds the profile that --profile names by trying the sources in a fixed order and parsing the
 * first that has it. That source decides: when its text is faulty, its error is the answer and no
 * later source is tried. FindDeviceProfile is the same search with the folder taken from the
 * user's environment.
 */
#include "profile/ProfileLookup.h"

#include "profile/BuiltinProfiles.h"
#include "profile/ProfileFolder.h"

#include <system_error>

namespace {

// A dot rules a name out as a separator does, so "board.toml" and "./board" are taken as paths at
// once; the colon does the same for "C:board".
bool IsBareName(const std::string& nameOrPath) {
    return !nameOrPath.empty() && nameOrPath.find_first_of("/\\.:") == std::string::npos;
}

} // namespace

bool FindDeviceProfileIn(const std::string& nameOrPath, const std::filesystem::path& folder,
                         DeviceProfile& profile, ProfileError& error) {
    if (IsBareName(nameOrPath)) {
        if (const auto builtin = BuiltinProfileText(nameOrPath)) {
            return ParseDeviceProfile(*builtin, nameOrPath + " (built-in)", profile, error);
        }
        // An empty folder joined with the name would give a relative path, and a NAME.toml in the
        // working directory would pass for the user's own.
        if (!folder.empty()) {
            const std::filesystem::path own = folder / (nameOrPath + ".toml");
            std::error_code ignored;
            if (std::filesystem::is_regular_file(own, ignored)) {
                return LoadDeviceProfileFile(own.string(), profile, error);
            }
        }
        // Asked only to give a message that lists where the name was sought; a bare name that does
        // exist falls through and is loaded as a path.
        std::error_code ignored;
        if (!std::filesystem::exists(nameOrPath, ignored)) {
            std::string builtins;
            for (const std::string_view name : BuiltinProfileNames()) {
                builtins += (builtins.empty() ? "" : ", ") + std::string(name);
            }
            error =
                ProfileError{nameOrPath, 0,
                             "no such profile: not a built-in (" + builtins + ")" +
                                 (folder.empty() ? std::string() : ", not in " + folder.string()) +
                                 ", not a file"};
            return false;
        }
    }
    return LoadDeviceProfileFile(nameOrPath, profile, error);
}

bool FindDeviceProfile(const std::string& nameOrPath, DeviceProfile& profile, ProfileError& error) {
    return FindDeviceProfileIn(nameOrPath, UserProfileFolder(), profile, error);
}
