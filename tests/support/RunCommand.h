#pragma once

#include <string>
#include <vector>

// What a finished program left behind.
struct CommandResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs program with arguments (no shell involved), extra environment entries "NAME=value" added
// to ours (replacing ours of the same name), and waits for it to end.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});
