// Which device a COM number leads to on Linux: the session's folder, then the operator's lasting
// mapping, then the ttyS port. Every case runs over temporary configuration folders.

#include "serial/PortLookup.h"
#include "serial/SerialPort.h"

#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or unsets one variable and puts the old value back when it goes.
class CScopedVariable {
public:
    // The old value is copied into m_previous before Set changes the environment, because the
    // pointer from getenv may not survive the change.
    CScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        Set(value);
    }
    // Goes through the same Set as the constructor, so a variable that was absent before is unset
    // again and not left empty.
    ~CScopedVariable() { Set(m_previous); }
    // A copy would put the old value back a second time, perhaps in the middle of another scope.
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    // No value means unset, while an empty string is set as such; the cases below need both.
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

    // Not copied, so the name has to outlive the object.
    const char* m_name;
    std::optional<std::string> m_previous;
};

// What a variable holds in a case: "$TMP" stands for the case's temporary folder.
struct LookupCase {
    const char* title;
    // In these three variables, no value means that the variable is unset for the case.
    std::optional<std::string> portDir;
    std::optional<std::string> configHome;
    std::optional<std::string> home;
    std::int32_t portNumber;
    std::string expected; // "$TMP" stands for the temporary folder, as above
};

// Passes on an unset value as unset, so the difference from an empty one survives. Only the first
// "$TMP" is replaced, and the 4 is its length: with /tmp/x as the folder, "$TMP/config" becomes
// "/tmp/x/config".
std::optional<std::string> Expand(const std::optional<std::string>& text, const fs::path& tmp) {
    if (!text)
        return std::nullopt;
    std::string out = *text;
    if (const auto at = out.find("$TMP"); at != std::string::npos)
        out.replace(at, 4, tmp.string());
    return out;
}

// The folder tree every case looks at:
//   $TMP/config/upgrade-utility/ports/COM3 -> /dev/null        (a present device)
//   $TMP/config/upgrade-utility/ports/COM5 -> /missing/ttyUSB7 (an unplugged adapter)
//   $TMP/home/.config/upgrade-utility/ports/COM7 -> /dev/null
//   $TMP/session/COM3 -> /dev/null                             (the UPGRADE_PORT_DIR folder)
void MakeTree(const fs::path& tmp) {
    const fs::path config = tmp / "config/upgrade-utility/ports";
    const fs::path home = tmp / "home/.config/upgrade-utility/ports";
    // The folders come first, since a symbolic link cannot be made in a folder that does not
    // exist.
    fs::create_directories(config);
    fs::create_directories(home);
    fs::create_directories(tmp / "session");
    fs::create_symlink("/dev/null", config / "COM3");
    // Making a link does not require its target to exist, so this one dangles, as an entry does
    // when its adapter is unplugged.
    fs::create_symlink("/missing/ttyUSB7", config / "COM5");
    fs::create_symlink("/dev/null", home / "COM7");
    fs::create_symlink("/dev/null", tmp / "session/COM3");
}

// These must stay above the table: objects in one source file are initialised in the order they
// are written, and the table's rows copy and join these strings.
const std::string kConfig = "$TMP/config";
const std::string kHome = "$TMP/home";
const std::string kMapped = "$TMP/config/upgrade-utility/ports/";

// An unmapped COM number n leads to ttyS with n - 1, so 4 gives /dev/ttyS3 and 16 gives
// /dev/ttyS15. COM5 has no entry in the session folder, yet that folder still decides, so the
// mapping of COM5 is not used. Zero and negative numbers give an empty path, even with a session
// folder set.
const LookupCase kLookupCases[] = {
    {"the session folder wins over a mapping", "$TMP/session", kConfig, kHome, 3,
     "$TMP/session/COM3"},
    {"the session folder is taken even without the entry", "$TMP/session", kConfig, kHome, 5,
     "$TMP/session/COM5"},
    {"an empty session variable counts as unset", "", kConfig, kHome, 3, kMapped + "COM3"},
    {"a mapped port", std::nullopt, kConfig, kHome, 3, kMapped + "COM3"},
    {"a mapping to an unplugged adapter still counts", std::nullopt, kConfig, kHome, 5,
     kMapped + "COM5"},
    {"an unmapped port is the ttyS port", std::nullopt, kConfig, kHome, 4, "/dev/ttyS3"},
    {"COM16 unmapped", std::nullopt, kConfig, kHome, 16, "/dev/ttyS15"},
    {"the mapping folder of the home folder", std::nullopt, std::nullopt, kHome, 7,
     "$TMP/home/.config/upgrade-utility/ports/COM7"},
    {"the home folder's mapping is not read when XDG_CONFIG_HOME is set", std::nullopt, kConfig,
     kHome, 7, "/dev/ttyS6"},
    {"a relative XDG_CONFIG_HOME is ignored", std::nullopt, "config", kHome, 7,
     "$TMP/home/.config/upgrade-utility/ports/COM7"},
    {"no home and no config folder", std::nullopt, std::nullopt, std::nullopt, 3, "/dev/ttyS2"},
    {"port 0 names nothing", std::nullopt, kConfig, kHome, 0, ""},
    {"a negative port names nothing", "$TMP/session", kConfig, kHome, -1, ""},
};

TEST(ComPortDevicePath, TakesSessionFolderThenMappingThenTtyS) {
    TempDir tmp;
    MakeTree(tmp.Path());
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(c.title);
        // All three are set for every case, so nothing from the tester's own environment gets in.
        // They live in the loop body and are put back before the next case starts.
        CScopedVariable portDir("UPGRADE_PORT_DIR", Expand(c.portDir, tmp.Path()));
        CScopedVariable configHome("XDG_CONFIG_HOME", Expand(c.configHome, tmp.Path()));
        CScopedVariable home("HOME", Expand(c.home, tmp.Path()));
        // The expected text always holds a value, so Expand returns one and it can be
        // dereferenced.
        EXPECT_EQ(ComPortDevicePath(c.portNumber), *Expand(c.expected, tmp.Path()));
    }
}

TEST(PortMappingFolder, FollowsXdgConfigHomeThenHome) {
    {
        // The slash at the end must not be doubled in the joined path.
        CScopedVariable configHome("XDG_CONFIG_HOME", "/cfg/");
        CScopedVariable home("HOME", "/home/tech");
        EXPECT_EQ(PortMappingFolder(), "/cfg/upgrade-utility/ports");
        EXPECT_EQ(PortMappingEntry(12), "/cfg/upgrade-utility/ports/COM12");
    }
    {
        CScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
        CScopedVariable home("HOME", "/home/tech");
        EXPECT_EQ(PortMappingFolder(), "/home/tech/.config/upgrade-utility/ports");
    }
    {
        // Empty variables count as unset. Without a folder the entry is empty too, and not a
        // "/COM1" at the root.
        CScopedVariable configHome("XDG_CONFIG_HOME", "");
        CScopedVariable home("HOME", "");
        EXPECT_EQ(PortMappingFolder(), "");
        EXPECT_EQ(PortMappingEntry(1), "");
    }
}

// The whole road: a mapping entry made by the operator leads CSerialPort::Open to the device.
TEST(ComPortDevicePath, OpenReachesTheMappedDevice) {
    TempDir tmp;
    PseudoTerminal pty;
    // Unset for this test, since a session folder would win over the mapping that is to be
    // followed.
    CScopedVariable portDir("UPGRADE_PORT_DIR", std::nullopt);
    CScopedVariable configHome("XDG_CONFIG_HOME", tmp.Path().string());
    fs::create_directories(tmp / "upgrade-utility/ports");
    // The link goes into the folder that XDG_CONFIG_HOME now leads to, so the lookup of COM9 finds
    // the pseudo-terminal.
    pty.LinkAsComPort(tmp / "upgrade-utility/ports", 9);

    CSerialPort port;
    // Open is given only the number, so reaching the terminal proves that the lookup was used. A
    // failure ends the test here, as the write below needs an open port.
    ASSERT_EQ(port.Open(PortAddress::Com(9)), OpenResult::Opened);
    // A letter and a control byte: both must arrive unchanged at the other end.
    const std::uint8_t bytes[] = {'C', 0x06};
    port.Write(bytes, sizeof bytes);
    EXPECT_EQ(pty.Receive(sizeof bytes, std::chrono::milliseconds(5000)),
              (std::vector<std::uint8_t>{'C', 0x06}));
    port.Close();
}

} // namespace
