#pragma once

#include <string>
#include <string_view>

// The system's texts and paths are UTF-16, as the window toolkit on Windows wants them; the
// Linux side speaks UTF-8. A Linux file name may hold bytes that are not UTF-8 at all: such a
// byte becomes a lone surrogate U+DC80..U+DCFF on the way in and the same byte on the way out,
// so every path survives the round trip unchanged.

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The value of a hexadecimal digit, either case; -1 for any other byte.
int HexDigitValue(char c);
