#pragma once

#include <string>

// Opens the port at path as another program would, exclusively, and closes it again. Empty when
// that worked; else what stood in the way. With bMayBeGone, a port that has already gone with its
// device (ENOENT, EIO) counts as free.
std::string ClaimPort(const std::string& path, bool bMayBeGone = false);
