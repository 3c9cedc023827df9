// The entry point on Windows. main would get its arguments in the ANSI code page, where a file
// name outside it (Cyrillic or Greek on a Western system) arrives as question marks and cannot
// be opened. wmain gets the command line as Windows keeps it, in UTF-16, and the tool gets it
// in UTF-8, from which the image and the port are opened with their wide names.
#include "cli/CliMain.h"
#include "common/TextConversion.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return UpgradeCliMain(argc, pointers.data());
}
