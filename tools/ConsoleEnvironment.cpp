/*
 * Builds the console's answers to printenv, setenv and saveenv as text, which the caller writes
 * out. Of the three, only SetEnv changes m_variables.
 */
#include "tools/ConsoleEnvironment.h"

namespace {

// SetEnv may create these names, but not change or delete them once they exist.
bool SetOnce(const std::string& name) {
    return name == "serial#" || name == "ethaddr";
}

} // namespace

std::string CConsoleEnvironment::PrintEnv(const std::vector<std::string>& names) const {
    std::string text;
    if (names.empty()) {
        std::size_t size = 0;
        for (const auto& [name, value] : m_variables) {
            const std::string line = name + "=" + value;
            text += line + "\r\n";
            // CR LF is not counted: baudrate=115200 adds 15 + 1 = 16.
            size += line.size() + 1; // each kept with its terminating NUL
        }
        return text + "\r\nEnvironment size: " + std::to_string(size) + "/" +
               std::to_string(kCapacity) + " bytes\r\n";
    }
    // An unknown name gets its error line and the remaining names are still answered, in the order
    // asked.
    for (const std::string& name : names) {
        const auto found = m_variables.find(name);
        text += found != m_variables.end() ? name + "=" + found->second + "\r\n"
                                           : "## Error: \"" + name + "\" not defined\r\n";
    }
    return text;
}

std::string CConsoleEnvironment::SetEnv(const std::vector<std::string>& words) {
    if (words.empty())
        return "setenv - set environment variables\r\n\r\nUsage:\r\n"
               "setenv [-f] name value ...\r\n"
               "    - [forcibly] set environment variable 'name' to 'value ...'\r\n"
               "setenv [-f] name\r\n"
               "    - [forcibly] delete environment variable 'name'\r\n";
    const std::string& name = words.front();
    const auto found = m_variables.find(name);
    // A name alone deletes. A variable that does not exist gives no message, even for a protected
    // name, so that test comes first.
    if (words.size() == 1) {
        if (found == m_variables.end())
            return {};
        if (SetOnce(name))
            return "## Error: Can't delete \"" + name + "\"\r\n";
        m_variables.erase(found);
        return {};
    }
    // The words are joined by single spaces, so extra spaces typed between them are lost.
    std::string value = words[1];
    for (std::size_t i = 2; i < words.size(); ++i)
        value += " " + words[i];
    // Setting a protected name again fails even with the same value.
    if (found != m_variables.end() && SetOnce(name))
        return "## Error: Can't overwrite \"" + name + "\"\r\n## Error inserting \"" + name +
               "\" variable, errno=1\r\n";
    m_variables[name] = value;
    return {};
}

// The answer is fixed; nothing is stored.
std::string CConsoleEnvironment::SaveEnv() const {
    return "Saving Environment to Flash... OK\r\n";
}
