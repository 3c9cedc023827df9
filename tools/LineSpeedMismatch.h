#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a UART set to readAt bit/s makes of bytes sent back to back at sentAt bit/s, 8N1: it waits
// for the line to go low (a start bit), samples it in the middle of each of its own bit times
// and hands on the eight data bits whatever the stop bit looked like, as a bootloader's getc
// does. At equal speeds every byte passes unchanged; at another speed what arrives is garbage
// (a faster sender's bytes merge, a slower one's split), which is why a line whose two ends
// disagree on the speed carries nothing readable.
std::vector<std::uint8_t> ReadAtOtherSpeed(const std::uint8_t* bytes, std::size_t count,
                                           std::uint32_t sentAt, std::uint32_t readAt);
