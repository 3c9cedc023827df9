// The entry point on Windows: the program gets the wide command line in UTF-8, so that a
// database or a list named outside the ANSI code page opens. Standard output is binary: the
// program writes its own line ends, and the text mode would turn CSV's "\r\n" into "\r\r\n";
// the output is then the same bytes as on Linux.
#include "common/Utf8Arguments.h"
#include "serials-cli/SerialsMain.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    Utf8Arguments arguments(argc, argv);
    return UpgradeSerialsMain(argc, arguments.Argv());
}
