#pragma once

#include <QString>

#include <vector>

// One entry of the window's profile chooser: what it shows, and the key the set-up remembers.
struct ProfileChoice {
    QString text; // "Strict", "U-Boot", "my-board"
    QString key;  // a built-in's name ("uboot"), or the absolute path of a profile file
};

// What the chooser offers: the built-ins, then the *.toml files of the user's profiles folder
// ($XDG_CONFIG_HOME/upgrade-utility/profiles), each by its file name without .toml, by name.
std::vector<ProfileChoice> ListProfileChoices();

// Whether a key names a profile file rather than a built-in.
bool IsProfileFileKey(const QString& key);

// The entry for a profile file chosen anywhere: its file name without .toml, its absolute path.
ProfileChoice FileProfileChoice(const QString& path);

// The folder of the user's own profiles; empty when the environment names no home for it.
QString ProfileFolderPath();
