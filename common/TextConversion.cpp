/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and reads hex digits. On the way in,
 * DecodeUtf8 either accepts a whole sequence or refuses it, and a refused byte is escaped alone.
 * On the way out, Utf16ToUtf8 joins surrogate pairs, turns escapes back into raw bytes and encodes
 * the rest.
 */
#include "common/TextConversion.h"

#include <cstdint>

namespace {

constexpr char32_t kEscapeBase = 0xDC00; // lone low surrogates carry undecodable bytes

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left are split into two halves of 10: U+1F600 leaves 0xF600, which gives
        // D83D DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at the front of s and its code point; 0 when the
// first byte does not start one.
std::size_t DecodeUtf8(std::string_view s, char32_t& cp) {
    // Reads the first byte unchecked, so s must not be empty; the loop in Utf8ToUtf16 ensures
    // that.
    const auto b0 = static_cast<std::uint8_t>(s[0]);
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF would decode to 0x2F and come back as one byte,
    // not two. Encoded surrogates are refused too, as they could be mistaken for escapes or halves
    // of a pair.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t cp = 0;
        std::size_t len = DecodeUtf8(utf8, cp);
        if (len == 0) {
            // A refused byte is at least 0x80, since lower ones decode alone, so the escape lands
            // in U+DC80..U+DCFF. Only this byte is consumed, and decoding resumes at the next.
            cp = kEscapeBase + static_cast<std::uint8_t>(utf8[0]);
            len = 1;
        }
        AppendUtf16(out, cp);
        utf8.remove_prefix(len);
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Pairs must be tested before escapes, because the low half of a real pair can also lie in
        // U+DC80..U+DCFF.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
            // Written raw, since AppendUtf8 would turn the byte into a multi-byte sequence.
            out.push_back(static_cast<char>(cp - kEscapeBase));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // any other lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, cp);
    }
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
