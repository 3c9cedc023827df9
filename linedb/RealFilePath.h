#pragma once

#include <string>

// The one name of an existing file, whatever spelling or link led to it: symbolic links, "." and
// ".." and doubled separators resolved (on Windows also junctions, mapped drives and the name's
// case, as the system names the file it opened). False, with why in problem, when the file
// cannot be found.
bool RealFilePath(const std::string& path, std::string& real, std::string& problem);
