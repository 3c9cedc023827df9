#pragma once

#include <cstdint>
#include <string>

// The system's text for a GetLastError code, in US English where the system has it, else in the
// user's language, without the full stop and line break the system ends it with; "error N" for
// a code it has no text for.
std::string SystemMessage(std::uint32_t code);
