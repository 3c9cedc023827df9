/*
 * Keeps a drop-down list in step with m_choices: entry i of the list is m_choices[i], and one more
 * entry after them opens a file. An index equal to m_choices.size() therefore means "Open
 * profile…", and the methods tell the cases apart by that comparison alone. Show rebuilds both
 * sides together.
 */
#include "ui/win32-station/Win32ProfileChooser.h"

#include "profile/ProfileFolder.h"
#include "ui/station-model/StationWindowText.h"
#include "ui/win32-station/Win32Choosers.h"
#include "ui/win32-station/Win32Text.h"

#include <commctrl.h>

#include <filesystem>

HWND CWin32ProfileChooser::Create(HWND parent, int id) {
    const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    m_hList = ::CreateWindowExW(
        0, WC_COMBOBOXW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0,
        0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    return m_hList;
}

void CWin32ProfileChooser::Show(const std::string& key) {
    m_choices = ListProfileChoices(UserProfileFolder());
    std::optional<std::size_t> selected = KeepChosenProfile(m_choices, key);
    if (!selected) {
        // Added at the end, so the indexes of the other entries stay valid.
        m_choices.push_back(ProfileChoice{key, key});
        selected = m_choices.size() - 1;
    }
    ::SendMessageW(m_hList, CB_RESETCONTENT, 0, 0);
    // The list has no CBS_SORT style, so the entries keep the order of m_choices.
    for (const ProfileChoice& choice : m_choices)
        ::SendMessageW(m_hList, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(WideOf(choice.text).c_str()));
    ::SendMessageW(m_hList, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(WideOf(kOpenProfileText).c_str()));
    ::SendMessageW(m_hList, CB_SETCURSEL, static_cast<WPARAM>(*selected), 0);
}

std::size_t CWin32ProfileChooser::Selected() const {
    // With nothing selected CB_ERR (-1) becomes the largest size_t, which ChosenKey treats as no
    // choice and OpenProfileChosen as not the last entry.
    return static_cast<std::size_t>(::SendMessageW(m_hList, CB_GETCURSEL, 0, 0));
}

bool CWin32ProfileChooser::OpenProfileChosen() const {
    return Selected() == m_choices.size();
}

void CWin32ProfileChooser::OpenProfile(HWND owner, const std::string& before) {
    const std::wstring file =
        AskForFile(owner, station_text::kProfileChooserTitle, station_text::kProfileFilters, {});
    // Show runs after a cancel too, as it moves the selection off "Open profile…".
    Show(file.empty() ? before : FileProfileChoice(std::filesystem::path(file)).key);
}

std::optional<std::string> CWin32ProfileChooser::ChosenKey() const {
    const std::size_t selected = Selected();
    if (selected >= m_choices.size())
        return std::nullopt;
    return m_choices[selected].key;
}
