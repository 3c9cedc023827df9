#pragma once

#include <sstream>
#include <string>
#include <vector>

// A program's output split into its lines, without the '\n's; a last line without one counts.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether lines appear in text as whole lines, in this order (others may stand between them).
inline bool HasLinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (const std::string& line : lines) {
        const std::size_t at = text.find(line + "\n", from);
        if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
            return false;
        from = at + line.size() + 1;
    }
    return true;
}
