#pragma once

#include <string>
#include <vector>

// Runs program with every standard stream on /dev/null and waits for it: for Wine's helpers,
// such as wineserver, which leave a daemon behind that must not hold a pipe of the test's. Gives
// the exit code, or -1.
int RunQuietly(const std::string& program, const std::vector<std::string>& arguments);

// The path of program when it is an absolute path to an executable, or the first executable of
// that name on $PATH; empty when there is none.
std::string FindProgram(const std::string& program);
