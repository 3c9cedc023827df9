#pragma once

#include "common/TextConversion.h"

#include <string>

// The model speaks UTF-8; the wide Win32 API speaks UTF-16 in wchar_t, which on Windows has the
// size of char16_t.
inline std::wstring WideOf(const std::string& utf8) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const std::u16string wide = Utf8ToUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string Utf8Of(const std::wstring& wide) {
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}
