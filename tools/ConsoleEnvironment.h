#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// U-Boot's environment as its console shows it: variables by name, printed in name order, with
// printenv, setenv and saveenv answered in U-Boot's own words. serial# and ethaddr are set once
// only, as U-Boot keeps them when its build does not allow overwriting them.
class CConsoleEnvironment {
public:
    // As the board comes with it: no checks.
    void Set(const std::string& name, const std::string& value) { m_variables[name] = value; }

    // The answers to the commands, given the words typed after the command's name; each line
    // ends with CR LF, as the console prints it.
    std::string PrintEnv(const std::vector<std::string>& names) const;
    std::string SetEnv(const std::vector<std::string>& words);
    std::string SaveEnv() const;

    // U-Boot's build of QEMU's board keeps 8 KiB of environment, less its CRC.
    static constexpr std::size_t kCapacity = 8188;

private:
    std::map<std::string, std::string> m_variables;
};
