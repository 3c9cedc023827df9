#include "transfer/StatusLines.h"

#include "common/TextConversion.h"

void CStatusLines::Take(std::u16string_view text, bool replace) {
    if (replace)
        m_begun.clear();
    m_begun += Utf16ToUtf8(text);
    for (std::size_t end; (end = m_begun.find("\r\n")) != std::string::npos;) {
        const std::string line = m_begun.substr(0, end);
        m_begun.erase(0, end + 2);
        m_onLine(line);
    }
}

void CStatusLines::Flush() {
    if (!m_begun.empty())
        m_onLine(m_begun);
    m_begun.clear();
}
