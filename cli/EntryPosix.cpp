// The entry point on Linux, where arguments already arrive as the bytes of the file names.
#include "cli/CliMain.h"

int main(int argc, char** argv) {
    return UpgradeCliMain(argc, argv);
}
