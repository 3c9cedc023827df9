#include "profile/LinePattern.h"

#include <re2/re2.h>

#include <algorithm>

namespace {

RE2::Options PatternOptions() {
    RE2::Options options;
    // Bytes as they come, one character each, as the device's text is taken everywhere else: a
    // line that is no UTF-8 is still searched, and "." takes one byte.
    options.set_encoding(RE2::Options::EncodingLatin1);
    // The reason goes into the profile's error; nothing is printed from inside the library.
    options.set_log_errors(false);
    return options;
}

} // namespace

std::optional<CLinePattern> CLinePattern::Compile(const std::string& text, std::string& problem) {
    auto pRegex = std::make_shared<const RE2>(text, PatternOptions());
    if (!pRegex->ok()) {
        problem = pRegex->error();
        return std::nullopt;
    }
    if (pRegex->ProgramSize() > kMaxProgramSize) {
        problem = "the expression is too large (" + std::to_string(pRegex->ProgramSize()) +
                  " steps compiled; at most " + std::to_string(kMaxProgramSize) + ")";
        return std::nullopt;
    }
    return CLinePattern(std::move(pRegex));
}

std::size_t CLinePattern::GroupCount() const {
    return static_cast<std::size_t>(m_pRegex->NumberOfCapturingGroups());
}

bool CLinePattern::Search(std::string_view line, std::vector<Group>& groups,
                          std::size_t& end) const {
    const std::string_view searched = line.substr(0, std::min(line.size(), kMaxLineBytes));
    const bool bLineCut = searched.size() < line.size();
    std::vector<re2::StringPiece> found(GroupCount() + 1);
    if (!m_pRegex->Match(re2::StringPiece(searched.data(), searched.size()), 0, searched.size(),
                         RE2::UNANCHORED, found.data(), static_cast<int>(found.size()))) {
        return false;
    }
    groups.clear();
    for (std::size_t i = 1; i < found.size(); ++i) {
        Group group;
        if (found[i].data() != nullptr) {
            group.text.assign(found[i].data(), found[i].size());
            group.bCut =
                bLineCut && found[i].data() + found[i].size() == searched.data() + searched.size();
        }
        groups.push_back(std::move(group));
    }
    end = static_cast<std::size_t>(found[0].data() + found[0].size() - searched.data());
    return true;
}

bool CLinePattern::Search(std::string_view line) const {
    std::vector<Group> groups;
    std::size_t end = 0;
    return Search(line, groups, end);
}
