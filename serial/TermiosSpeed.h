#pragma once

#include <cstdint>

#include <termios.h>

// The termios speed for a bit rate; 0 (B0, which hangs up) for one without a constant.
speed_t TermiosSpeed(std::uint32_t baudRate);
