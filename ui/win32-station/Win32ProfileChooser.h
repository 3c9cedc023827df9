#pragma once

#include "ui/station-model/ProfileChoices.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The device profile chooser in a drop-down list: the built-ins, the user's own profiles
// (NAME.toml in the user's profiles folder) and the set-up's profile, then "Open profile…",
// which asks for a file anywhere and offers it from then on.
class CWin32ProfileChooser {
public:
    HWND Create(HWND parent, int id);
    HWND Handle() const { return m_hList; }

    // The entries anew, with key chosen. A name that no entry has is offered as it is: Start
    // says whether it names a profile.
    void Show(const std::string& key);
    // Whether the operator has chosen "Open profile…".
    bool OpenProfileChosen() const;
    // Asks for a profile file and chooses it; the profile before, when the operator cancels.
    void OpenProfile(HWND owner, const std::string& before);
    // The chosen profile's key; none while "Open profile…" is chosen.
    std::optional<std::string> ChosenKey() const;

private:
    std::size_t Selected() const;

    HWND m_hList = nullptr;
    std::vector<ProfileChoice> m_choices; // the entries before "Open profile…"
};
