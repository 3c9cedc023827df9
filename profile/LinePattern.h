#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

// A match step's regular expression, searched for in one line of the device's at a time. RE2
// takes it (Perl's and ECMAScript's common syntax; no back-references, no look-around), and its
// search takes time linear in the line whatever the expression, so no device's answer can keep a
// step searching past its time-out.
class CLinePattern {
public:
    // The most of one line that is searched: a chatty device's endless line must not make each
    // search slower than the last.
    static constexpr std::size_t kMaxLineBytes = 4 * 1024;
    // The largest compiled expression taken (RE2's program size, about one instruction per
    // character, class or repetition; `.{1,200}` is 600): a search costs at most a line's bytes
    // times this, which keeps the search of one line within a fraction of a second.
    static constexpr int kMaxProgramSize = 1000;

    // One group's text, and whether it reaches the end of the searched first kMaxLineBytes of a
    // line longer than that: the group may hold less than the device sent.
    struct Group {
        std::string text;
        bool bCut = false;
        friend bool operator==(const Group&, const Group&) = default;
    };

    // The pattern of text. Nothing, with the reason in problem, when text is no regular
    // expression that RE2 takes.
    static std::optional<CLinePattern> Compile(const std::string& text, std::string& problem);

    // How many groups the expression has.
    std::size_t GroupCount() const;

    // Searches the line's first kMaxLineBytes. On a find gives true, groups holding each group
    // (empty for one that took no part) and end where the find ends in line.
    bool Search(std::string_view line, std::vector<Group>& groups, std::size_t& end) const;
    bool Search(std::string_view line) const;

private:
    explicit CLinePattern(std::shared_ptr<const re2::RE2> pRegex) : m_pRegex(std::move(pRegex)) {}
    // Shared: a compiled expression is never changed, and copies of a pattern search alike.
    std::shared_ptr<const re2::RE2> m_pRegex;
};
