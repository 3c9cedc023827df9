// Linux's view of its serial devices: /sys/class/tty lists every tty, and those with a `device`
// link have hardware behind them; udev's /dev/serial/by-id links give names that survive
// replugging.

#include "serial/SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 16;
constexpr int kMaxParentsToUsbDevice = 4;
// Unix 98 pseudo-terminal slaves (/dev/pts/N) take majors 136 to 143.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
const std::string kStableFolder = "/dev/serial/by-id";

// The first line of a sysfs attribute, without its line end; empty when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// ttyS2 before ttyS10: runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            std::size_t endA = a.find_first_not_of("0123456789", i);
            std::size_t endB = b.find_first_not_of("0123456789", j);
            endA = (endA == std::string::npos) ? a.size() : endA;
            endB = (endB == std::string::npos) ? b.size() : endB;
            const std::string runA = a.substr(i, endA - i);
            const std::string runB = b.substr(j, endB - j);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (runA != runB)
                return runA < runB;
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// A 16550-style port that the kernel registers whether or not a UART is there; type 0
// (PORT_UNKNOWN) says none answered.
bool IsEmptyLegacyPort(const std::string& name, const fs::path& classEntry) {
    if (name.rfind("ttyS", 0) != 0)
        return false;
    const std::string type = ReadAttribute(classEntry / "type");
    return type == "0";
}

// "FTDI FT232R USB UART, serial A50285BI": the USB device's maker, product and serial number,
// found on the first folder above the tty that carries a product.
std::string DescribeHardware(const fs::path& classEntry) {
    std::error_code error;
    fs::path folder = fs::canonical(classEntry / "device", error);
    if (error)
        return {};
    for (int i = 0; i <= kMaxParentsToUsbDevice && folder.has_relative_path(); ++i) {
        const std::string product = ReadAttribute(folder / "product");
        if (!product.empty()) {
            const std::string maker = ReadAttribute(folder / "manufacturer");
            // "Arduino Uno" from "Arduino (www.arduino.cc)" says it once: the maker is left
            // out when the product begins with the maker's first word.
            const std::string makerWord = maker.substr(0, maker.find(' '));
            std::string text = product;
            if (!maker.empty() && product.rfind(makerWord, 0) != 0)
                text = maker + " " + product;
            const std::string serial = ReadAttribute(folder / "serial");
            if (!serial.empty())
                text += ", serial " + serial;
            return text;
        }
        folder = folder.parent_path();
    }
    return {};
}

} // namespace

CSerialDeviceScan::CSerialDeviceScan() {
    const char* testRoot = std::getenv("UPGRADE_TEST_SYSROOT");
    m_root = (testRoot != nullptr && testRoot[0] != '\0') ? testRoot : "/";

    // Error codes throughout: a folder that is missing or unreadable just offers nothing.
    std::error_code error;
    const fs::path stableFolder = fs::path(m_root) / kStableFolder.substr(1);
    for (fs::directory_iterator entry(stableFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry->path(), linkError);
        if (linkError)
            continue;
        const std::string stableName = kStableFolder + "/" + entry->path().filename().string();
        m_stableTargets[stableName] = (fs::path(kStableFolder) / target).lexically_normal();
    }

    const fs::path classFolder = fs::path(m_root) / "sys/class/tty";
    for (fs::directory_iterator entry(classFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code deviceError;
        if (!fs::exists(entry->path() / "device", deviceError) ||
            IsEmptyLegacyPort(name, entry->path()))
            continue;
        m_devices.push_back(
            {"/dev/" + name, StableNameOf("/dev/" + name), DescribeHardware(entry->path())});
    }
    std::sort(m_devices.begin(), m_devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return NaturalLess(a.path, b.path);
    });
}

const SerialDevice* CSerialDeviceScan::Find(const std::string& devicePath) const {
    for (const SerialDevice& device : m_devices) {
        if (device.path == devicePath)
            return &device;
    }
    return nullptr;
}

std::string CSerialDeviceScan::Resolve(const std::string& path) const {
    fs::path current = fs::path(path).lexically_normal();
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (const auto stable = m_stableTargets.find(current.string());
            stable != m_stableTargets.end())
            return stable->second;
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)))
            break;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            break;
        current = (current.parent_path() / target).lexically_normal();
    }
    return current.string();
}

std::string CSerialDeviceScan::StableNameOf(const std::string& devicePath) const {
    for (const auto& [stableName, target] : m_stableTargets) {
        if (target == devicePath)
            return stableName;
    }
    return {};
}

bool CSerialDeviceScan::IsSerialDevice(const std::string& path, int& error) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    if (!S_ISCHR(info.st_mode))
        return false;
    const unsigned major = ::major(info.st_rdev);
    if (major >= kFirstPtySlaveMajor && major <= kLastPtySlaveMajor)
        return true;
    const fs::path node = fs::path(m_root) / "sys/dev/char" /
                          (std::to_string(major) + ":" + std::to_string(::minor(info.st_rdev)));
    std::error_code ignored;
    return fs::read_symlink(node / "subsystem", ignored).filename() == "tty";
}
