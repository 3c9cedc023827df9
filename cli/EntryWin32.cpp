// The entry point on Windows. main would get its arguments in the ANSI code page, where a file
// name outside it (Cyrillic or Greek on a Western system) arrives as question marks and cannot
// be opened. wmain gets the command line as Windows keeps it, in UTF-16, and the tool gets it
// in UTF-8, from which the image and the port are opened with their wide names.
#include "cli/CliMain.h"
#include "common/Utf8Arguments.h"

int wmain(int argc, wchar_t** argv) {
    Utf8Arguments arguments(argc, argv);
    return UpgradeCliMain(argc, arguments.Argv());
}
