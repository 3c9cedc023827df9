// The entry point on Windows: the program gets the wide command line in UTF-8, so that a
// database or a list named outside the ANSI code page opens.
#include "common/Utf8Arguments.h"
#include "serials-cli/SerialsMain.h"

int wmain(int argc, wchar_t** argv) {
    Utf8Arguments arguments(argc, argv);
    return UpgradeSerialsMain(argc, arguments.Argv());
}
