/*
 * Asks the operator for a file or a folder through the system's dialogs and returns the path as a
 * wide string. An empty string stands for a cancelled dialog and for a failed one alike. Files go
 * through GetOpenFileNameW; folders go through the COM file dialog, with SHBrowseForFolderW in its
 * place when that object cannot be created.
 */
#include "ui/win32-station/Win32Choosers.h"

#include "ui/win32-station/Win32Text.h"

#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwchar>

namespace {

// Room for the longest path the system can give.
constexpr DWORD kPathBufferChars = 32768;

// The filters as GetOpenFileName takes them: each name and pattern ended by a nul, and one more
// after the last.
std::wstring FilterOf(std::span<const station_text::FileFilter> filters) {
    // A filter named A with the pattern *.a gives A, nul, *.a, nul, nul: seven characters, which
    // std::wstring keeps although nuls stand among them.
    std::wstring joined;
    for (const station_text::FileFilter& filter : filters) {
        joined += WideOf(filter.name) + L'\0';
        joined += WideOf(filter.pattern) + L'\0';
    }
    return joined + L'\0';
}

// The browser passes on the lParam of BROWSEINFOW as start. TRUE says that it is a path and not an
// item list.
int CALLBACK StartFolderBrowser(HWND browser, UINT message, LPARAM, LPARAM start) {
    if (message == BFFM_INITIALIZED)
        ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}

} // namespace

std::wstring AskForFile(HWND owner, std::string_view title,
                        std::span<const station_text::FileFilter> filters,
                        const std::wstring& start) {
    // Named variables, because the dialog's structure holds bare pointers into them until the call
    // returns.
    const std::wstring caption = WideOf(title);
    const std::wstring filter = FilterOf(filters);
    std::wstring buffer(kPathBufferChars, L'\0');
    // The buffer carries the start path in and the chosen path out. At most 32767 characters are
    // copied, so a nul is left at the end.
    std::copy_n(start.begin(), std::min<std::size_t>(start.size(), kPathBufferChars - 1),
                buffer.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kPathBufferChars;
    dialog.lpstrTitle = caption.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!::GetOpenFileNameW(&dialog))
        return {};
    // Cuts the 32768 characters down to the path before the first nul.
    buffer.resize(std::wcslen(buffer.c_str()));
    return buffer;
}

std::wstring AskForFolder(HWND owner, std::string_view title, const std::wstring& start) {
    const std::wstring caption = WideOf(title);
    IFileOpenDialog* dialog = nullptr;
    // Needs COM initialised on the calling thread; otherwise the creation fails and the older
    // browser is used.
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)))) {
        DWORD options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        dialog->SetTitle(caption.c_str());
        IShellItem* folder = nullptr;
        // A start that is empty or cannot be resolved leaves the dialog to open where it chooses.
        if (!start.empty() &&
            SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&folder)))) {
            dialog->SetFolder(folder);
            folder->Release();
        }
        std::wstring chosen;
        IShellItem* result = nullptr;
        // Show also returns a failure code when the operator cancels, so chosen stays empty.
        if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&result))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = path;
                ::CoTaskMemFree(path);
            }
            result->Release();
        }
        dialog->Release();
        return chosen;
    }
    // Without that COM class: the older folder browser, which Windows has always had.
    BROWSEINFOW browse{};
    browse.hwndOwner = owner;
    browse.lpszTitle = caption.c_str();
    browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    browse.lpfn = StartFolderBrowser;
    browse.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
    if (chosen == nullptr)
        return {};
    std::wstring path(kPathBufferChars, L'\0');
    if (!::SHGetPathFromIDListEx(chosen, path.data(), kPathBufferChars, GPFIDL_DEFAULT))
        path.clear();
    ::CoTaskMemFree(chosen);
    path.resize(std::wcslen(path.c_str()));
    return path;
}
