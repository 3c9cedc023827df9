// The Windows entry point. The program takes no arguments: the command line is not read.
#include "app/UpgradeUtilityApp.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, PWSTR /*commandLine*/,
                    int /*showCommand*/) {
    theApp.InitInstance();
    return 0;
}
