#pragma once

#include "serial/PortError.h"

#include <span>
#include <string>

// The system's half of PortError.h, one source file per system (PortErrorPosix.cpp,
// PortErrorWin32.cpp), chosen by the build.
namespace PortErrorSystem {

struct CodeKind {
    int osCode;
    PortErrorKind kind;
};

// The system's codes that say more than Other.
std::span<const CodeKind> KnownCodes();

// The system's sentence for a code, without a closing full stop.
std::string Reason(int osCode);

// The hint for a port that is not there, in the system's own terms for a port.
extern const char* const kNotFoundHint;

} // namespace PortErrorSystem
