#include "ui/station-model/WordWrap.h"

#include <algorithm>

namespace {

// A word and the spaces before it.
struct Word {
    std::string_view gap;
    std::string_view text;
    bool bKeptWithPrevious; // the unit after a number: no break between them
};

bool StartsWithDigit(std::string_view word) {
    return !word.empty() && word.front() >= '0' && word.front() <= '9';
}

std::vector<Word> WordsOf(std::string_view paragraph) {
    std::vector<Word> words;
    std::size_t at = 0;
    while (at < paragraph.size()) {
        const std::size_t begin = paragraph.find_first_not_of(' ', at);
        if (begin == std::string_view::npos)
            break; // the spaces at its end show nothing
        const std::size_t end = std::min(paragraph.find(' ', begin), paragraph.size());
        const std::string_view gap = paragraph.substr(at, begin - at);
        const bool bKept = !words.empty() && gap == " " && StartsWithDigit(words.back().text);
        words.push_back({gap, paragraph.substr(begin, end - begin), bKept});
        at = end;
    }
    return words;
}

// The byte after the UTF-8 character that starts at at.
std::size_t NextCharacter(std::string_view text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

class CLines {
public:
    CLines(int width, const TextWidth& widthOf) : m_nWidth(width), m_widthOf(widthOf) {}

    void AddParagraph(std::string_view paragraph) {
        const std::vector<Word> words = WordsOf(paragraph);
        // Spaces that open a paragraph are its indent: they stay.
        m_line = words.empty() ? std::string() : std::string(words.front().gap);
        m_bHasWords = false;
        for (std::size_t first = 0; first < words.size();) {
            std::size_t last = first + 1;
            while (last < words.size() && words[last].bKeptWithPrevious)
                ++last;
            PlaceTogether(words, first, last);
            first = last;
        }
        if (m_bHasWords || words.empty())
            m_lines.push_back(std::move(m_line));
    }

    std::vector<std::string> Take() { return std::move(m_lines); }

private:
    bool Fits(std::string_view text) const { return m_widthOf(text) <= m_nWidth; }

    void EndLine() {
        m_lines.push_back(std::move(m_line));
        m_line.clear();
        m_bHasWords = false;
    }

    // Puts text after the line's words, parted by gap, or on a line of its own; false when it is
    // too wide even there.
    bool Place(std::string_view gap, std::string_view text) {
        if (m_bHasWords && Fits(m_line + std::string(gap) + std::string(text))) {
            m_line.append(gap).append(text);
            return true;
        }
        if (m_bHasWords)
            EndLine();
        if (!Fits(m_line + std::string(text)))
            return false;
        m_line.append(text);
        m_bHasWords = true;
        return true;
    }

    // Words first to last, which stay on one line when any line can hold them.
    void PlaceTogether(const std::vector<Word>& words, std::size_t first, std::size_t last) {
        const std::string_view gap = first == 0 ? std::string_view() : words[first].gap;
        const char* begin = words[first].text.data();
        const char* end = words[last - 1].text.data() + words[last - 1].text.size();
        if (Place(gap, std::string_view(begin, static_cast<std::size_t>(end - begin))))
            return;
        for (std::size_t i = first; i < last; ++i)
            if (!Place(i == first ? gap : words[i].gap, words[i].text))
                PlaceByCharacters(words[i].text);
    }

    // A word wider than a line, on lines of its own: as many characters on each as fit, and at
    // least one.
    void PlaceByCharacters(std::string_view word) {
        while (!word.empty()) {
            std::size_t fit = NextCharacter(word, 0);
            while (fit < word.size()) {
                const std::size_t next = NextCharacter(word, fit);
                if (!Fits(m_line + std::string(word.substr(0, next))))
                    break;
                fit = next;
            }
            m_line.append(word.substr(0, fit));
            m_bHasWords = true;
            word.remove_prefix(fit);
            if (!word.empty())
                EndLine();
        }
    }

    int m_nWidth;
    const TextWidth& m_widthOf;
    std::vector<std::string> m_lines;
    std::string m_line;
    bool m_bHasWords = false;
};

} // namespace

std::vector<std::string> WrapWords(std::string_view text, int width, const TextWidth& widthOf) {
    CLines lines(width, widthOf);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        lines.AddParagraph(text.substr(0, end));
        text.remove_prefix(end == text.size() ? end : end + 1);
    }
    return lines.Take();
}
