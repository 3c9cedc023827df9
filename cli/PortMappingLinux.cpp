/*
 * Stores a port mapping as a symbolic link in the mapping folder. MapPortCommand checks the port,
 * then the folder, and for "none" deletes the link without looking at a device. Otherwise it turns
 * the operator's text into a path, confirms through the device scan that it is a serial device,
 * prefers its stable name and lets WriteMapping replace the link. The link is touched only after
 * these checks, and the confirmation is printed only once the change has succeeded.
 */
#include "cli/PortMapping.h"

#include "serial/PortAddress.h"
#include "serial/PortError.h"
#include "serial/PortLookup.h"
#include "serial/PortNames.h"
#include "serial/SerialDevices.h"
#include "transfer/ExitCode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "upgrade-cli: %s\n", text.c_str());
    return ExitStatus(ExitCode::PortMappingFailed);
}

int FolderFailure(const std::string& folder, const std::error_code& error) {
    return Fail("cannot write the port mapping folder " + folder + ": " + error.message());
}

// The device as the operator named it: "ttyUSB0" is taken as /dev/ttyUSB0, a relative path
// from the current folder.
std::string DevicePathOf(std::string_view device) {
    if (device.find('/') == std::string_view::npos)
        return "/dev/" + std::string(device);
    std::error_code ignored;
    return fs::absolute(fs::path(device), ignored).lexically_normal().string();
}

// An empty value counts as unset. The note follows a successful change, because the new link has
// no effect while the variable selects another folder.
void NoteSessionFolder() {
    const char* portDir = std::getenv("UPGRADE_PORT_DIR");
    if (portDir != nullptr && portDir[0] != '\0')
        std::fprintf(stderr,
                     "upgrade-cli: note: UPGRADE_PORT_DIR is set, so COM ports come from %s until "
                     "it is unset\n",
                     portDir);
}

int RemoveMapping(int portNumber, const std::string& entry) {
    std::error_code error;
    // remove gives false without an error when there is no entry, so clearing a COM port that was
    // never mapped succeeds as well.
    if (!fs::remove(entry, error) && error)
        return Fail("cannot remove " + entry + ": " + error.message());
    std::printf("COM%d now leads to %s\n", portNumber, PortDevicePath(portNumber, nullptr).c_str());
    NoteSessionFolder();
    return 0;
}

// Replaces the entry in one step: the new link is made beside it and renamed over it, so the
// window never finds COM n missing in between.
int WriteMapping(const std::string& folder, const std::string& entry, const std::string& target) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return FolderFailure(folder, error);
    const std::string fresh = entry + ".new";
    // create_symlink fails when the name is taken, so a link left by a run that ended before the
    // rename must go first. An error here needs no check: the next call overwrites it, and fails
    // itself if the name is still there.
    fs::remove(fresh, error);
    fs::create_symlink(target, fresh, error);
    if (error)
        return FolderFailure(folder, error);
    fs::rename(fresh, entry, error);
    if (error) {
        // A second error code keeps the cleanup from overwriting the rename's reason, which the
        // message needs.
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return FolderFailure(folder, error);
    }
    return 0;
}

} // namespace

int MapPortCommand(std::string_view port, std::string_view device) {
    const std::optional<PortAddress> address = PortAddress::Parse(port);
    if (!address || !address->IsCom()) {
        std::fprintf(stderr,
                     "upgrade-cli: %.*s is not in the window's port list: give COM1 to COM16\n",
                     static_cast<int>(port.size()), port.data());
        return ExitStatus(ExitCode::Usage);
    }
    const int portNumber = address->ComNumber();
    const std::string folder = PortMappingFolder();
    if (folder.empty())
        return Fail("cannot tell where to keep port mappings: neither XDG_CONFIG_HOME nor HOME "
                    "is set");
    const std::string entry = PortMappingEntry(portNumber);
    if (device == "none")
        return RemoveMapping(portNumber, entry);

    const std::string devicePath = DevicePathOf(device);
    const CSerialDeviceScan scan;
    int error = 0;
    // There are two kinds of refusal: a nonzero error carries the system's reason, while zero
    // means that the path is simply not a serial device.
    if (!scan.IsSerialDevice(devicePath, error)) {
        if (error != 0)
            return Fail("cannot map COM" + std::to_string(portNumber) + " to " + devicePath + ": " +
                        DescribePortError(PortErrorOf(error)));
        return Fail("cannot map COM" + std::to_string(portNumber) + " to " + devicePath +
                    ": not a serial device");
    }

    // The by-id name survives replugging and the kernel numbering adapters differently.
    std::error_code ignored;
    const std::string realDevice = fs::canonical(devicePath, ignored).string();
    const std::string stableName = scan.StableNameOf(realDevice);
    const std::string target = stableName.empty() ? devicePath : stableName;
    if (const int result = WriteMapping(folder, entry, target); result != 0)
        return result;

    // When the link names the device indirectly, the line also shows the device it leads to at
    // present.
    if (target == realDevice)
        std::printf("COM%d now leads to %s\n", portNumber, target.c_str());
    else
        std::printf("COM%d now leads to %s (%s)\n", portNumber, target.c_str(), realDevice.c_str());
    // Lack of access gives only a note: the mapping is already made and the exit code stays 0.
    if (::access(devicePath.c_str(), R_OK | W_OK) != 0)
        std::fprintf(stderr, "upgrade-cli: note: you cannot open %s yet: %s\n", devicePath.c_str(),
                     DescribePortError(PortErrorOf(errno)).c_str());
    NoteSessionFolder();
    return 0;
}
