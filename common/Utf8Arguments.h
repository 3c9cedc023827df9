#pragma once

#include "common/TextConversion.h"

#include <string>
#include <vector>

// A Windows program's wmain arguments in UTF-8, as main's argv: wmain gets the command line in
// UTF-16, as Windows keeps it, where main would get it in the ANSI code page and a file named
// outside it (Cyrillic or Greek on a Western system) would arrive as question marks.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, wchar_t** argv) {
        static_assert(sizeof(wchar_t) == sizeof(char16_t));
        for (int i = 0; i < argc; ++i)
            m_arguments.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
        for (std::string& argument : m_arguments)
            m_pointers.push_back(argument.data());
        m_pointers.push_back(nullptr);
    }
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    char** Argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_pointers;
};
