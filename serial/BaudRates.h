#pragma once

#include <cstdint>
#include <string>

// Whether this system's serial ports can be set to rate bit/s. Every front end asks before a
// port opens, so that a rate no port can take is a usage error, not a port that fails to open.
bool IsSettableBaudRate(std::uint32_t rate);

// Why rate is refused, naming the rates that are not: "no serial port here can be set to
// 100000 bit/s; the rates are 50, 75, ..., 4000000".
std::string BaudRateRefusal(std::uint32_t rate);
