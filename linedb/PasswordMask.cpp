#include "linedb/PasswordMask.h"

#include "common/TextConversion.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace {

// A secret this short would turn every word of a message into dots, and guards nothing: it is
// masked where the URL holds it, not wherever its letters happen to stand.
constexpr std::size_t kShortestMaskedAnywhere = 3;

// %XX decoded as libpq decodes a URI's parts; a malformed escape stays as it is.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            decoded +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool IsPasswordKey(std::string_view key) {
    std::string lower = PercentDecoded(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "password";
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A stretch of the URL that holds a password: [begin, end).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// "user:secret@" after the scheme. libpq takes the user part up to the first '@' before a '/';
// a password with a '/' in it is not one to libpq, yet still no text to show, so the last '@'
// before the query counts as well.
void UserInfoSpans(std::string_view url, std::vector<Span>& spans) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return;
    const std::size_t start = scheme + 3;
    const std::size_t query = std::min(url.find('?', start), url.size());
    const std::size_t libpqAt = url.find_first_of("@/", start);
    const std::size_t lastAt = url.rfind('@', query == 0 ? 0 : query - 1);
    for (const std::size_t at :
         {libpqAt != std::string_view::npos && url[libpqAt] == '@' ? libpqAt
                                                                   : std::string_view::npos,
          lastAt != std::string_view::npos && lastAt >= start ? lastAt : std::string_view::npos}) {
        if (at == std::string_view::npos)
            continue;
        const std::size_t colon = url.find(':', start);
        if (colon != std::string_view::npos && colon < at)
            spans.push_back({colon + 1, at});
    }
}

// "password=secret" among a URI's query parameters, "&" between them.
void QuerySpans(std::string_view url, std::vector<Span>& spans) {
    const std::size_t query = url.find('?', url.find("://"));
    if (url.find("://") == std::string_view::npos || query == std::string_view::npos)
        return;
    std::size_t begin = query + 1;
    while (begin <= url.size()) {
        const std::size_t end = std::min(url.find('&', begin), url.size());
        const std::string_view parameter = url.substr(begin, end - begin);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && IsPasswordKey(parameter.substr(0, equals)))
            spans.push_back({begin + equals + 1, end});
        begin = end + 1;
    }
}

// libpq's key=value form: "host=db password=secret" or "password = 'it''s \' quoted'".
void ConninfoSpans(std::string_view text, std::vector<Span>& spans) {
    if (text.find("://") != std::string_view::npos)
        return;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        const std::size_t keyBegin = i;
        while (i < text.size() && !IsSpace(text[i]) && text[i] != '=')
            ++i;
        const std::string_view key = text.substr(keyBegin, i - keyBegin);
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size() || text[i] != '=') {
            i = std::max(i, keyBegin + 1);
            continue;
        }
        ++i;
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        const std::size_t valueBegin = i;
        if (i < text.size() && text[i] == '\'') {
            for (++i; i < text.size() && text[i] != '\''; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            i = std::min(i + 1, text.size());
        } else {
            while (i < text.size() && !IsSpace(text[i]))
                ++i;
        }
        if (IsPasswordKey(key))
            spans.push_back({valueBegin, i});
    }
}

std::vector<Span> PasswordSpans(std::string_view url) {
    std::vector<Span> spans;
    UserInfoSpans(url, spans);
    QuerySpans(url, spans);
    ConninfoSpans(url, spans);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    return spans;
}

void ReplaceAll(std::string& text, const std::string& secret) {
    if (secret.size() < kShortestMaskedAnywhere)
        return;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::char_traits<char>::length(kPasswordMask)))
        text.replace(at, secret.size(), kPasswordMask);
}

} // namespace

std::string UrlWithoutPassword(const std::string& url) {
    std::string shown;
    std::size_t copied = 0;
    for (const Span& span : PasswordSpans(url)) {
        if (span.begin < copied) {
            copied = std::max(copied, span.end); // one stretch masked once
            continue;
        }
        shown += url.substr(copied, span.begin - copied);
        shown += kPasswordMask;
        copied = span.end;
    }
    return shown + url.substr(std::min(copied, url.size()));
}

std::vector<std::string> PasswordsOf(const std::string& url) {
    std::vector<std::string> secrets;
    for (const Span& span : PasswordSpans(url)) {
        const std::string typed = url.substr(span.begin, span.end - span.begin);
        secrets.push_back(typed);
        secrets.push_back(PercentDecoded(typed));
        if (typed.size() >= 2 && typed.front() == '\'' && typed.back() == '\'')
            secrets.push_back(typed.substr(1, typed.size() - 2));
    }
    if (const char* environment = std::getenv("PGPASSWORD"); environment && *environment)
        secrets.emplace_back(environment);
    // The longest first, so that a secret inside another is not masked in pieces.
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    return secrets;
}

std::string MessageWithoutPasswords(std::string message, const std::string& url) {
    for (const std::string& secret : PasswordsOf(url))
        ReplaceAll(message, secret);
    return message;
}
