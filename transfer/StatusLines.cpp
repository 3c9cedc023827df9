/*
 * Joins pieces of text and passes on each line once its CR LF is there, even one split between two
 * texts.
 */
#include "transfer/StatusLines.h"

void CStatusLines::SetStatusText(std::string_view text) {
    m_begun.clear();
    AppendStatusText(text);
}

void CStatusLines::AppendStatusText(std::string_view text) {
    m_begun += text;
    for (std::size_t end; (end = m_begun.find("\r\n")) != std::string::npos;) {
        const std::string line = m_begun.substr(0, end);
        // Erased before the call, so m_begun holds only the rest when m_onLine runs.
        m_begun.erase(0, end + 2);
        m_onLine(line);
    }
}

void CStatusLines::Flush() {
    if (!m_begun.empty())
        m_onLine(m_begun);
    m_begun.clear();
}
