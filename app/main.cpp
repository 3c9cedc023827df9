#include "app/UpgradeUtilityApp.h"
#include "common/ProductInfo.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before any window: no display is needed to ask a program its version.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(ProductInfo::VersionLine("upgrade-utility").c_str(), stdout);
        return 0;
    }
    // Otherwise the program takes no options: Qt gets only the program's name, so that no
    // argument, not even one of Qt's own such as -style, changes what the operator sees.
    static char defaultName[] = "upgrade-utility";
    char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : defaultName;
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    // Lets a Wayland desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("upgrade-utility"));

    theApp.InitInstance();
    return 0;
}
