// Linux keeps a terminal's speed as a number beside the termios constants; termios2 gives it
// whole, so no table of constants is needed. Kept apart from <termios.h>, whose struct termios
// the kernel's header defines again.
#include "tools/TerminalBaudRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::uint32_t TerminalBaudRate(int fd) {
    termios2 settings{};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}
