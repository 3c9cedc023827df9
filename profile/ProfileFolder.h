#pragma once

#include <filesystem>

// The folder of the user's own profiles, NAME.toml each: $XDG_CONFIG_HOME/upgrade-utility/profiles
// (~/.config when unset) on Linux, %APPDATA%\upgrade-utility\profiles on Windows. Empty when the
// environment names no home for it.
std::filesystem::path UserProfileFolder();
