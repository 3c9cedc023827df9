#pragma once

#include <string>

// Why a port did not open, in kinds a front end can act on.
enum class PortErrorKind {
    None,           // no error: the port opened
    NotFound,       // nothing by that name (an adapter unplugged, a COM number with no port)
    Busy,           // another program holds it
    NoPermission,   // this user may not open it
    NotASerialPort, // it opened but takes no line settings (a plain file, /dev/null)
    SettingRefused, // it refused the line settings, such as the line speed
    Other,
};

// The kind with the system's own code (errno; GetLastError on Windows), which gives its text.
struct PortError {
    PortErrorKind kind = PortErrorKind::None;
    int osCode = 0; // 0 with None

    bool operator==(const PortError&) const = default;
};

// The error a system code stands for when a port's open or its line settings fail; no error for
// 0. The port's own calls make theirs with it; so may a caller that met a code about a port
// elsewhere (a look at a device before mapping it).
PortError PortErrorOf(int osCode);

// The system's reason, with a hint for the operator where one helps: "Permission denied (add
// yourself to the dialout group, then log in again)". The one wording of a port that did not
// open, for the one-port command line and for the station's board and tiles alike.
std::string DescribePortError(const PortError& error);
