/*
 * Asks Windows for the text of an error code, falls back to a language of the system's choosing,
 * trims the end and converts the rest to UTF-8.
 */
#include "serial/SystemMessageWin32.h"

#include "common/TextConversion.h"

#include <windows.h>

std::string SystemMessage(std::uint32_t code) {
    // System texts can hold placeholders such as %1; no arguments are passed here, so the
    // placeholders must stay unexpanded.
    const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t szText[512];
    DWORD nLength =
        ::FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         szText, sizeof szText / sizeof szText[0], nullptr);
    if (nLength == 0)
        nLength = ::FormatMessageW(kFlags, nullptr, code, 0, szText,
                                   sizeof szText / sizeof szText[0], nullptr);
    while (nLength > 0 && (szText[nLength - 1] == L'\r' || szText[nLength - 1] == L'\n' ||
                           szText[nLength - 1] == L' ' || szText[nLength - 1] == L'.'))
        --nLength;
    // Also reached when the trimming left nothing.
    if (nLength == 0)
        return "error " + std::to_string(code);
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(szText), nLength));
}
