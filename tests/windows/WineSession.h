#pragma once

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The Wine side of the Windows tests: the Windows build's programs, a Wine prefix of the tests'
// own and a wineserver kept running while the tests use it.
//
// The prefix maps every port from COM1 to COM16 (HKLM\Software\Wine\Ports) to a symlink in its
// own ports directory; Wine rebuilds its dosdevices links from these values whenever it starts,
// so the tests point a port somewhere by changing the symlink, and a port whose symlink is
// absent does not exist. No port can reach the machine's real serial ports.
class CWineSession {
public:
    // Finds Wine and the Windows build, makes the prefix on first use (under a lock, so that
    // test processes running side by side do it once) and starts the wineserver. Gives "" when
    // the session is ready, else why the tests cannot run.
    std::string Start();

    // The Windows build's file at a path relative to its top.
    std::filesystem::path WindowsBuildFile(const std::string& relative) const;

    // Points COM<portNumber> at a device, or makes it missing.
    void MapPort(int portNumber, const std::filesystem::path& device) const;
    void UnmapPort(int portNumber) const;
    std::filesystem::path PortLink(int portNumber) const;

    // Runs a Windows program under Wine and waits for it. One that is still running after
    // timeout is ended, with every other Windows program of the prefix; its result then says so
    // in err.
    CommandResult Run(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) const;

    // Starts a Windows program under Wine and leaves it running, for a test that watches it or
    // signals it (Wine turns SIGINT into the console's Ctrl-C).
    std::unique_ptr<ChildProcess> Launch(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments) const;

    // How a Windows program names a Linux path: through Wine's Z: drive.
    static std::string WindowsPath(const std::filesystem::path& path);

    // Where the prefix keeps a Windows program's %APPDATA%, as a Linux path, from Wine itself
    // (the folder is named after whoever runs the tests); empty when Wine cannot say.
    std::filesystem::path AppDataFolder() const;

private:
    std::string MakePrefix() const;

    std::string m_loader; // wine64
    std::string m_server; // wineserver
    std::filesystem::path m_prefix;
    std::filesystem::path m_portsDir;
    std::filesystem::path m_windowsBuild;
};
