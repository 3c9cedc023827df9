// The entry point on Linux, where arguments already arrive as the bytes of the file names.
#include "serials-cli/SerialsMain.h"

int main(int argc, char** argv) {
    return UpgradeSerialsMain(argc, argv);
}
