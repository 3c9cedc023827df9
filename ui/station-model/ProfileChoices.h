#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One entry of the profile chooser: what it shows, and the key the set-up keeps.
struct ProfileChoice {
    std::string text; // "Strict", "U-Boot", "my-board"
    std::string key;  // a built-in's name ("uboot"), or the absolute path of a profile file (UTF-8)

    bool operator==(const ProfileChoice&) const = default;
};

// The chooser's last entry, which asks for a profile file anywhere.
inline constexpr const char* kOpenProfileText = "Open profile\u2026";

// What the chooser offers: the built-ins, then every *.toml file of folder (the user's profiles
// folder), each by its file name without .toml and keyed by its path, in the order of the names.
// A file named like a built-in is offered too: its key is its path, which no built-in takes.
std::vector<ProfileChoice> ListProfileChoices(const std::filesystem::path& folder);

// The entry for a profile file chosen anywhere: its file name without .toml, its absolute path.
ProfileChoice FileProfileChoice(const std::filesystem::path& file);

// Whether a set-up's profile key names a profile file rather than a built-in.
bool IsProfileFileKey(const std::string& key);

// Where among choices the chooser shows key, the set-up's profile. A profile file that choices
// lack (one opened from another folder, or one since gone) is added at their end, so that it
// stays chosen and Start can say what is wrong with it; another key that they lack has no place.
std::optional<std::size_t> KeepChosenProfile(std::vector<ProfileChoice>& choices,
                                             const std::string& key);
