#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// A match step's regular expression: ECMAScript, as std::regex takes it, searched for in one line
// of the device's at a time.
class CLinePattern {
public:
    // The most of one line that is searched: a chatty device's endless line must not make each
    // search slower than the last.
    static constexpr std::size_t kMaxLineBytes = 4 * 1024;

    // The pattern of text. Nothing, with the compiler's reason in problem, when text is no
    // regular expression.
    static std::optional<CLinePattern> Compile(const std::string& text, std::string& problem);

    // How many groups the expression has.
    std::size_t GroupCount() const { return m_regex.mark_count(); }

    // Searches the line's first kMaxLineBytes. On a find gives true, groups holding each group's
    // text (empty for one that took no part) and end where the find ends in line.
    bool Search(std::string_view line, std::vector<std::string>& groups, std::size_t& end) const;
    bool Search(std::string_view line) const;

private:
    explicit CLinePattern(std::regex regex) : m_regex(std::move(regex)) {}
    std::regex m_regex;
};
