#pragma once

#include "common/TextConversion.h"

#include <windows.h>

#include <string>
#include <string_view>

// The model speaks UTF-8; the wide Win32 API speaks UTF-16 in wchar_t, which on Windows has the
// size of char16_t.
inline std::wstring WideOf(std::string_view utf8) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const std::u16string wide = Utf8ToUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string Utf8Of(const std::wstring& wide) {
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

// A control's text.
inline std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Sets a control's text unless it says so already, so that it is not drawn again for nothing.
inline void SetText(HWND control, std::string_view utf8) {
    const std::wstring wide = WideOf(utf8);
    if (TextOf(control) != wide)
        ::SetWindowTextW(control, wide.c_str());
}
