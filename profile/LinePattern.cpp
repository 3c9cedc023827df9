#include "profile/LinePattern.h"

#include <algorithm>

std::optional<CLinePattern> CLinePattern::Compile(const std::string& text, std::string& problem) {
    try {
        return CLinePattern(std::regex(text, std::regex::ECMAScript));
    } catch (const std::regex_error& error) {
        problem = error.what();
        return std::nullopt;
    }
}

bool CLinePattern::Search(std::string_view line, std::vector<std::string>& groups,
                          std::size_t& end) const {
    const std::string_view searched = line.substr(0, std::min(line.size(), kMaxLineBytes));
    std::match_results<std::string_view::const_iterator> found;
    // The library's own limits (a pattern too complex for the line) count as no match.
    try {
        if (!std::regex_search(searched.begin(), searched.end(), found, m_regex))
            return false;
    } catch (const std::regex_error&) {
        return false;
    }
    groups.clear();
    for (std::size_t i = 1; i < found.size(); ++i)
        groups.push_back(found[i].str());
    end = static_cast<std::size_t>(found[0].second - searched.begin());
    return true;
}

bool CLinePattern::Search(std::string_view line) const {
    std::vector<std::string> groups;
    std::size_t end = 0;
    return Search(line, groups, end);
}
