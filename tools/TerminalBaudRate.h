#pragma once

#include <cstdint>

// The line speed a terminal is set to, in bit/s, as its output speed; 0 when the system does not
// say. On a pseudo-terminal's master this is the far end's speed, as the program there set it.
std::uint32_t TerminalBaudRate(int fd);
