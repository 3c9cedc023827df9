#include "tests/windows/WineSession.h"

#include "tests/support/ChildProcess.h"
#include "tests/windows/WineLink.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Written last when the prefix is made, so that a prefix left half made by an interrupted run is
// made anew.
constexpr const char* kReadyStamp = ".upgrade-tests-ready";
// One of Wine's fonts in the prefix; a prefix made without them is made anew.
constexpr const char* kFontStamp = "drive_c/windows/Fonts/marlett.ttf";

// The wineserver stays this long after the last Windows program of a test has ended, so that the
// next test process finds it (and Wine's services) already running, and it goes away by itself
// once the tests are over.
constexpr const char* kServerPersistence = "-p10";

// Making a fresh prefix takes some fifteen seconds; a loaded machine may take several times that.
constexpr std::chrono::minutes kWinebootPatience{2};

// Debian's wine64 loader, then whatever $PATH offers. The loader itself, not the "wine" wrapper
// script, which warns on every start that the 32-bit half is missing.
std::string FindWineLoader() {
    if (const char* chosen = std::getenv("UPGRADE_WINE"); chosen != nullptr && *chosen != '\0')
        return FindProgram(chosen);
    for (const char* candidate : {"/usr/lib/wine/wine64", "wine64", "wine"})
        if (std::string found = FindProgram(candidate); !found.empty())
            return found;
    return {};
}

std::string FindWineServer() {
    for (const char* candidate :
         {"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver", "wineserver64", "wineserver"})
        if (std::string found = FindProgram(candidate); !found.empty())
            return found;
    return {};
}

// A string value of a .reg file: backslashes and quotes escaped.
std::string RegString(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Holds an exclusive lock on a file while the object lives.
class CFileLock {
public:
    explicit CFileLock(const fs::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~CFileLock() {
        if (m_fd >= 0)
            ::close(m_fd); // drops the lock
    }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

private:
    int m_fd;
};

} // namespace

std::string CWineSession::Start() {
    m_loader = FindWineLoader();
    m_server = FindWineServer();
    if (m_loader.empty() || m_server.empty())
        return "Wine is not installed (Debian: apt-get install wine wine64); make test installs it";

    m_windowsBuild = UPGRADE_WINDOWS_BUILD_DIR;
    for (const char* program : {"cli/upgrade-cli.exe", "tests/windows/win32-checks.exe"})
        if (!fs::exists(WindowsBuildFile(program)))
            return "the Windows build has no " + std::string(program) + " in " +
                   m_windowsBuild.string() + "; run make windows";

    m_prefix = UPGRADE_WINE_PREFIX;
    m_portsDir = m_prefix.string() + "-ports";
    ::setenv("WINEPREFIX", m_prefix.c_str(), 1);
    // Wine wants a home folder even with a prefix of its own; a bare CI shell may have none.
    if (const char* home = std::getenv("HOME"); home == nullptr || *home == '\0')
        ::setenv("HOME", m_prefix.parent_path().c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // No offers to install Mono or Gecko, and no menu entries on the desktop of whoever runs
    // the tests.
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
    // The console programs need no display; the dialog's tests bring their own.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    std::error_code error;
    fs::create_directories(m_prefix.parent_path(), error);
    fs::create_directories(m_portsDir, error);
    if (error)
        return "cannot make " + m_portsDir.string() + ": " + error.message();

    CFileLock lock(m_prefix.string() + ".lock");
    if (!fs::exists(m_prefix / kReadyStamp) || !fs::exists(m_prefix / kFontStamp))
        if (std::string problem = MakePrefix(); !problem.empty())
            return problem;

    // Started apart from any test's pipes: the server and Wine's services outlive the program
    // that starts them, and would hold its output open.
    RunQuietly(m_server, {kServerPersistence});
    if (RunQuietly(m_loader, {"wineboot"}, kWinebootPatience) != 0)
        return "wineboot failed in " + m_prefix.string();
    return {};
}

std::string CWineSession::MakePrefix() const {
    std::error_code error;
    fs::remove_all(m_prefix, error);
    if (RunQuietly(m_loader, {"wineboot", "--init"}, kWinebootPatience) != 0)
        return "wineboot --init failed for " + m_prefix.string();

    const fs::path regFile = m_portsDir / "ports.reg";
    {
        std::ofstream reg(regFile);
        reg << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n";
        for (int n = WineLink::kFirstPort; n <= WineLink::kLastPort; ++n)
            reg << "\"COM" << n << "\"=\"" << RegString(PortLink(n).string()) << "\"\n";
    }
    if (RunQuietly(m_loader, {"reg", "import", WindowsPath(regFile)}) != 0)
        return "cannot import the port mapping into " + m_prefix.string();
    // Wine's own fonts, so that the dialogs draw as on Windows: Marlett for the caption buttons,
    // Tahoma for the dialog font.
    if (RunQuietly(UPGRADE_INSTALL_WINE_FONTS, {m_prefix.string()}) != 0)
        return "cannot put Wine's fonts into " + m_prefix.string() + " (install fonts-wine)";

    // Wine reads the mapping when its services start: end this session so that the next one
    // starts with it.
    RunQuietly(m_server, {"-k"});
    RunQuietly(m_server, {"-w"});

    std::ofstream(m_prefix / kReadyStamp) << "ports mapped to " << m_portsDir.string() << "\n";
    return {};
}

fs::path CWineSession::WindowsBuildFile(const std::string& relative) const {
    return m_windowsBuild / relative;
}

fs::path CWineSession::PortLink(int portNumber) const {
    return m_portsDir / ("COM" + std::to_string(portNumber));
}

void CWineSession::MapPort(int portNumber, const fs::path& device) const {
    // Made beside the old link and renamed over it, so that the port is never missing halfway.
    const fs::path link = PortLink(portNumber);
    const fs::path fresh = link.string() + ".new";
    std::error_code error;
    fs::remove(fresh, error);
    fs::create_symlink(device, fresh);
    fs::rename(fresh, link);
}

void CWineSession::UnmapPort(int portNumber) const {
    std::error_code error;
    fs::remove(PortLink(portNumber), error);
}

CommandResult CWineSession::Run(const fs::path& program, const std::vector<std::string>& arguments,
                                std::chrono::seconds timeout) const {
    std::vector<std::string> wineArguments{program.string()};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());

    // A program that hangs (a write stuck on flow control, say) would otherwise hang the test
    // until CTest's own limit, with nothing said about where. Killing the loader alone would
    // leave the Windows program running in the wineserver, so the server ends them all.
    ChildProcess loader(m_loader, wineArguments);
    const auto deadline = ChildProcess::Clock::now() + timeout;
    bool bKilled = false;
    while (!loader.Poll(std::chrono::milliseconds(50))) {
        if (ChildProcess::Clock::now() >= deadline) {
            bKilled = true;
            RunQuietly(m_server, {"-k"});
            break;
        }
    }
    const int status = loader.Wait();
    CommandResult result;
    result.exitCode = loader.Started() && !loader.Signalled() ? status : -1;
    result.out = loader.Out();
    result.err = loader.Err();
    if (bKilled)
        result.err += "\n[" + program.filename().string() + " ended after " +
                      std::to_string(timeout.count()) + " s without finishing]\n";
    return result;
}

std::unique_ptr<ChildProcess>
CWineSession::Launch(const fs::path& program, const std::vector<std::string>& arguments) const {
    std::vector<std::string> wineArguments{program.string()};
    wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(m_loader, wineArguments);
}

fs::path CWineSession::AppDataFolder() const {
    auto firstLine = [](const std::string& text) {
        return text.substr(0, text.find_first_of("\r\n"));
    };
    const CommandResult windows = Run("cmd", {"/c", "echo", "%APPDATA%"});
    const std::string appData = firstLine(windows.out);
    if (windows.exitCode != 0 || appData.empty() || appData.front() == '%')
        return {};
    const CommandResult unixPath = Run("winepath", {"-u", appData});
    if (unixPath.exitCode != 0)
        return {};
    return firstLine(unixPath.out);
}

std::string CWineSession::WindowsPath(const fs::path& path) {
    std::string windows = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}
