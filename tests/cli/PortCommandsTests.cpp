// upgrade-cli --map-port and --list-ports: the operator's lasting COM mappings made against
// pseudo-terminals, and the listing of a made-up machine's sysfs and /dev/serial/by-id.

#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The two failing exit codes are written out as numbers, so these tests notice when the program's
// codes are renumbered.
constexpr int kExitUsage = 1;
constexpr int kExitPortMappingFailed = 7;

// Makes the parent folders as needed and ends the text with a newline, as sysfs does for its
// attributes.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A home of configuration with nothing mapped yet; the session variable is emptied, which counts
// as unset, so the mapping folder is what COM numbers follow.
class PortCommands : public ::testing::Test {
protected:
    // Runs upgrade-cli with the two settings that keep the tester's own port mappings out of the
    // run. A setting the caller passes for the same variable takes the place of the default, so
    // the child is not handed two values for one name.
    CommandResult Cli(const std::vector<std::string>& arguments,
                      std::vector<std::string> environment = {}) const {
        for (const std::string& fixed :
             {"XDG_CONFIG_HOME=" + m_config.Path().string(), std::string("UPGRADE_PORT_DIR=")}) {
            // Keeps the equals sign, as in "XDG_CONFIG_HOME=", so that a longer variable name with
            // the same beginning is not mistaken for this one.
            const std::string name = fixed.substr(0, fixed.find('=') + 1);
            if (std::none_of(environment.begin(), environment.end(),
                             [&name](const std::string& e) { return e.starts_with(name); }))
                environment.push_back(fixed);
        }
        return RunCommand(UPGRADE_CLI_PATH, arguments, environment);
    }
    // Where the program must keep a mapping: COM4 is upgrade-utility/ports/COM4 under the
    // configuration home. Nothing is created or checked here.
    fs::path Entry(int portNumber) const {
        return m_config.Path() / "upgrade-utility/ports" / ("COM" + std::to_string(portNumber));
    }

    // GoogleTest builds a new fixture for each test, so a mapping made in one test does not reach
    // the next.
    TempDir m_config;
};

TEST_F(PortCommands, MapPortLinksTheComNumberAndReplacesAndRemovesIt) {
    PseudoTerminal first;
    PseudoTerminal second;

    const CommandResult mapped = Cli({"--map-port", "COM4", first.SlavePath()});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
    EXPECT_EQ(mapped.out, "COM4 now leads to " + first.SlavePath() + "\n");
    // Reads the link's own text without following it, so the check is on what was written.
    EXPECT_EQ(fs::read_symlink(Entry(4)), first.SlavePath());

    // Lower case here and the bare number 4 further down must both reach the entry that COM4 made.
    const CommandResult replaced = Cli({"--map-port", "com4", second.SlavePath()});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(fs::read_symlink(Entry(4)), second.SlavePath());
    // The count would be 2 if replacing left a temporary name behind or made a second entry called
    // com4.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(Entry(4).parent_path()), fs::directory_iterator()), 1)
        << "only the entry itself is left in the folder";

    const CommandResult removed = Cli({"--map-port", "4", "none"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    // Without a mapping a COM number falls back to the built-in serial port one lower, so COM4 is
    // ttyS3.
    EXPECT_EQ(removed.out, "COM4 now leads to /dev/ttyS3\n");
    // Looks at the link itself. Following it would report a leftover link to a vanished device as
    // absent too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Entry(4))));
    // Removing what is not there is no failure.
    EXPECT_EQ(Cli({"--map-port", "COM4", "none"}).exitCode, 0);
}

TEST_F(PortCommands, MapPortPrefersTheStableByIdName) {
    PseudoTerminal pty;
    // Stands in for the system's root when by-id names are looked up; it holds nothing but the
    // by-id folder.
    TempDir root;
    const fs::path byId = root / "dev/serial/by-id";
    fs::create_directories(byId);
    // As udev makes them: relative to the by-id folder.
    const std::string stable = "usb-Acme_Probe_PX-0042-if00";
    // For /dev/pts/5 the link's text is ../../pts/5, which climbs from by-id to dev. Inside the
    // made-up root no such file exists, so the match cannot depend on opening the link's target
    // there.
    fs::create_symlink("../../" + fs::path(pty.SlavePath()).lexically_relative("/dev").string(),
                       byId / stable);

    const CommandResult mapped = Cli({"--map-port", "COM2", pty.SlavePath()},
                                     {"UPGRADE_TEST_SYSROOT=" + root.Path().string()});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
    // The mapping holds the name as the real system knows it, without the made-up root in front.
    EXPECT_EQ(fs::read_symlink(Entry(2)), "/dev/serial/by-id/" + stable);
    EXPECT_EQ(mapped.out,
              "COM2 now leads to /dev/serial/by-id/" + stable + " (" + pty.SlavePath() + ")\n");
}

// An upgrade through a mapping, from the first command to the last.
TEST_F(PortCommands, UpgradeReachesTheDeviceThroughTheMapping) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(3000));
    DeviceSimProcess device(DEVICE_SIM_PATH, {"--out", (dir / "received.bin").string()});
    ASSERT_FALSE(device.FarEnd().empty()) << device.Err();

    // The two commands are separate processes that share only the configuration folder, so the
    // upgrade succeeds only if the mapping was really stored there.
    ASSERT_EQ(Cli({"--map-port", "COM3", device.FarEnd()}).exitCode, 0);
    const CommandResult cli = Cli({"--port", "COM3", image.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.err;
    EXPECT_NE(cli.out.find("Upgrade successful!"), std::string::npos) << cli.out;
    EXPECT_EQ(device.Wait(), 0) << device.Err();
    // 3000 bytes are two blocks of 1024 and 952 bytes more, so the exact size also shows that the
    // fill of the last block was not kept.
    EXPECT_EQ(fs::file_size(dir / "received.bin"), 3000u);
}

// One refused --map-port command, with the exit code and a part of the message it must give. The
// placeholders are replaced when the test runs, since a pseudo-terminal's path is known only once
// it is open.
struct MapErrorCase {
    const char* title;
    std::vector<std::string> arguments; // "$FILE" is a plain file, "$PTY" a pseudo-terminal
    bool configIsAFile;                 // XDG_CONFIG_HOME names a file: no folder can be made
    int exitCode;
    std::string errPart;
};

// The first four rows are wrong in the command line itself and give the usage code. The other five
// fail only when the device or the folder is looked at, and give the mapping code. A short name
// such as ttyUSB-absent is taken as a name in /dev, as its message shows.
const MapErrorCase kMapErrorCases[] = {
    {"COM17 is not in the list",
     {"--map-port", "COM17", "$PTY"},
     false,
     kExitUsage,
     "COM17 is not in the window's port list: give COM1 to COM16"},
    {"COM0 is not in the list",
     {"--map-port", "COM0", "$PTY"},
     false,
     kExitUsage,
     "COM0 is not in the window's port list"},
    {"a name that is no port",
     {"--map-port", "COMX", "$PTY"},
     false,
     kExitUsage,
     "COMX is not in the window's port list"},
    {"no device given",
     {"--map-port", "COM3"},
     false,
     kExitUsage,
     "--map-port needs COM<n> and a DEVICE (or none)"},
    {"a device that does not exist",
     {"--map-port", "COM3", "/dev/ttyUSB-absent"},
     false,
     kExitPortMappingFailed,
     "cannot map COM3 to /dev/ttyUSB-absent: No such file or directory (no such device; is the "
     "adapter plugged in?)"},
    {"a short name that does not exist",
     {"--map-port", "COM3", "ttyUSB-absent"},
     false,
     kExitPortMappingFailed,
     "cannot map COM3 to /dev/ttyUSB-absent: No such file"},
    {"a character device that is no tty",
     {"--map-port", "COM3", "/dev/null"},
     false,
     kExitPortMappingFailed,
     "cannot map COM3 to /dev/null: not a serial device"},
    {"a plain file",
     {"--map-port", "COM3", "$FILE"},
     false,
     kExitPortMappingFailed,
     "not a serial device"},
    {"a folder that cannot be made",
     {"--map-port", "COM3", "$PTY"},
     true,
     kExitPortMappingFailed,
     "cannot write the port mapping folder "},
};

TEST_F(PortCommands, MapPortRefusesWithAReasonAndChangesNothing) {
    PseudoTerminal pty;
    // Serves both as the device that is no device and as the configuration home that cannot hold a
    // folder.
    const fs::path plainFile = m_config.Write("plain.txt", {'x'});
    for (const MapErrorCase& c : kMapErrorCases) {
        SCOPED_TRACE(c.title);
        // A copy, because the table is constant and the placeholders are replaced in place.
        std::vector<std::string> arguments = c.arguments;
        for (std::string& argument : arguments) {
            if (argument == "$PTY")
                argument = pty.SlavePath();
            else if (argument == "$FILE")
                argument = plainFile.string();
        }
        const CommandResult result = c.configIsAFile
                                         ? Cli(arguments, {"XDG_CONFIG_HOME=" + plainFile.string()})
                                         : Cli(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.errPart), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        // The rows share one configuration home, so a folder made by one row fails the later rows
        // too; the first trace shown names the row to look at.
        EXPECT_FALSE(fs::exists(Entry(3).parent_path())) << "no mapping folder was made";
    }
}

// A made-up machine: a 16550 on ttyS0, an empty legacy port on ttyS1, a third 16550 on ttyS10,
// an FTDI adapter with its by-id name, a CDC ACM board, a USB adapter whose maker sysfs does not
// know, the virtual console (not serial hardware), and a by-id name of an adapter that is gone.
class ListPorts : public PortCommands {
protected:
    void SetUp() override {
        const fs::path sys = m_root / "sys";
        const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1";
        // The hub above both adapters has a product name as well. The expected listing does not
        // show it, so a device's description must come from the nearest folder above its tty.
        WriteText(usb / "product", "xHCI Host Controller");
        AddTty("ttyS0", "devices/pnp0/00:01/tty/ttyS0", "4");
        // Type 0 marks a port with no hardware behind it, so COM2 gets no row, while ttyS10 with
        // type 4 is listed as COM11.
        AddTty("ttyS1", "devices/platform/serial8250/tty/ttyS1", "0");
        AddTty("ttyS10", "devices/platform/serial8250/tty/ttyS10", "4");

        WriteText(usb / "1-2/manufacturer", "FTDI");
        WriteText(usb / "1-2/product", "FT232R USB UART");
        WriteText(usb / "1-2/serial", "A50285BI");
        // This device link ends two levels below the adapter's folder 1-2, while that of ttyACM0
        // ends one level below 1-3, so the descriptions have to be found at either depth.
        AddTty("ttyUSB0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "");

        // The product already begins with the maker's first word and is listed alone, whereas FTDI
        // is put in front of "FT232R USB UART".
        WriteText(usb / "1-3/manufacturer", "Acme Instruments Ltd.");
        WriteText(usb / "1-3/product", "Acme Probe CDC");
        WriteText(usb / "1-3/serial", "PX-0042");
        AddTty("ttyACM0", "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "");

        // With no descriptions above them, these two are listed by bare path. They also pin the
        // order by number: sorted as text, ttyUSB10 would come before ttyUSB2.
        AddTty("ttyUSB2", "devices/platform/other-serial/ttyUSB2", "");
        AddTty("ttyUSB10", "devices/platform/other-serial/ttyUSB10", "");
        fs::create_directories(sys / "class/tty/tty0"); // no device link: virtual

        const fs::path byId = m_root / "dev/serial/by-id";
        fs::create_directories(byId);
        fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

        // The mappings are made directly as links, so the listing is tested without relying on
        // --map-port. COM3 leads through a by-id name to ttyUSB0, COM5 to a name that is gone, and
        // COM8 to a terminal that the made-up sysfs does not know.
        const fs::path ports = m_config.Path() / "upgrade-utility/ports";
        fs::create_directories(ports);
        fs::create_symlink("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                           ports / "COM3");
        fs::create_symlink("/dev/serial/by-id/usb-Gone_Adapter-if00-port0", ports / "COM5");
        fs::create_symlink(m_pty.SlavePath(), ports / "COM8");
    }

    // /sys/class/tty/<name> with its device link into the devices tree, and a UART type for
    // the legacy ports.
    void AddTty(const std::string& name, const std::string& devicePath, const std::string& type) {
        // An empty type writes no type file at all, which differs from a type of 0.
        const fs::path entry = m_root / "sys/class/tty" / name;
        fs::create_directories(entry);
        fs::create_directories(m_root / "sys" / devicePath);
        // The link lies in sys/class/tty/<name>, so three steps up reach sys, where devicePath
        // begins.
        fs::create_symlink("../../../" + devicePath, entry / "device");
        if (!type.empty())
            WriteText(entry / "type", type);
    }

    CommandResult List() const {
        return Cli({"--list-ports"}, {"UPGRADE_TEST_SYSROOT=" + m_root.Path().string()});
    }

    TempDir m_root;
    // Kept open by the fixture, so the path that COM8 leads to lasts for the whole test.
    PseudoTerminal m_pty;
};

TEST_F(ListPorts, ShowsEachComNumberAndTheDevicesNoneReaches) {
    const CommandResult listed = List();
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // COM rows come first in the order of their numbers, then the devices that no COM number
    // reaches. The adapter ttyUSB0 appears once, under COM3, and the vanished one keeps its row
    // with a note, so the operator can see what COM5 was mapped to.
    EXPECT_EQ(listed.out, "COM1  /dev/ttyS0\n"
                          "COM3  /dev/ttyUSB0  (FTDI FT232R USB UART, serial A50285BI)\n"
                          "COM5  /dev/serial/by-id/usb-Gone_Adapter-if00-port0  (not present)\n"
                          "COM8  " +
                              m_pty.SlavePath() +
                              "\n"
                              "COM11 /dev/ttyS10\n"
                              "-     /dev/ttyACM0  (Acme Probe CDC, serial PX-0042)\n"
                              "-     /dev/ttyUSB2\n"
                              "-     /dev/ttyUSB10\n");
    EXPECT_EQ(listed.err, "");
}

TEST_F(ListPorts, FollowsTheMappingsMadeWithMapPort) {
    const std::vector<std::string> root = {"UPGRADE_TEST_SYSROOT=" + m_root.Path().string()};
    // Unmapped, these numbers fall back to ttyS2, ttyS4 and ttyS7, which the made-up machine
    // lacks, so their rows vanish and ttyUSB0 moves down to the unreached devices.
    for (const char* port : {"COM3", "COM5", "COM8"})
        ASSERT_EQ(Cli({"--map-port", port, "none"}, root).exitCode, 0);
    // No by-id name in the made-up root leads to this terminal, so the mapping keeps its plain
    // path.
    ASSERT_EQ(Cli({"--map-port", "COM6", m_pty.SlavePath()}, root).exitCode, 0);

    const CommandResult listed = List();
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "COM1  /dev/ttyS0\n"
                          "COM6  " +
                              m_pty.SlavePath() +
                              "\n"
                              "COM11 /dev/ttyS10\n"
                              "-     /dev/ttyACM0  (Acme Probe CDC, serial PX-0042)\n"
                              "-     /dev/ttyUSB0  (FTDI FT232R USB UART, serial A50285BI)\n"
                              "-     /dev/ttyUSB2\n"
                              "-     /dev/ttyUSB10\n");
}

} // namespace
