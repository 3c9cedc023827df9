#include "ui/station-model/StationSetup.h"

#include "profile/ProfileLookup.h"
#include "station/PortIdentity.h"
#include "ui/station-model/PortLabels.h"
#include "ui/station-model/ReportFolder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

void CheckImage(const StationSetup& setup, const JudgedImage& image,
                std::vector<std::string>& problems) {
    if (setup.imagePath.empty())
        problems.emplace_back("Choose the image file.");
    else if (!image.Verified())
        problems.emplace_back(ImageVerdictText(image.verdict));
}

// One device served from two ports would see two senders at once.
void CheckPorts(const StationSetup& setup, StationConfig& config,
                std::vector<std::string>& problems) {
    if (setup.ports.empty()) {
        problems.emplace_back("Choose at least one port.");
        return;
    }
    std::map<std::string, std::string> labelByDevice;
    for (const std::string& label : setup.ports) {
        config.ports.push_back(ToStationPort(label));
        const auto [it, bNew] = labelByDevice.emplace(StationDeviceKey(config.ports.back()), label);
        if (bNew)
            continue;
        if (it->second == label)
            problems.push_back("Port " + label + " is chosen twice.");
        else
            problems.push_back("Ports " + it->second + " and " + label +
                               " lead to the same device.");
    }
}

void CheckProfile(const StationSetup& setup, StationConfig& config,
                  std::vector<std::string>& problems) {
    ProfileError error;
    DeviceProfile profile;
    if (FindDeviceProfile(setup.profile, profile, error) &&
        CheckProfileVariables(profile, setup.settings, error)) {
        config.profile = std::move(profile);
        config.settings = setup.settings;
    } else {
        problems.push_back(error.Message());
    }
}

void CheckSpeed(const StationSetup& setup, StationConfig& config,
                std::vector<std::string>& problems) {
    std::uint32_t baud = 0;
    const char* first = setup.speed.data();
    const char* last = first + setup.speed.size();
    const auto [end, error] = std::from_chars(first, last, baud);
    if (setup.speed.empty() || error != std::errc() || end != last || baud == 0)
        problems.emplace_back("The line speed must be a number of bits per second.");
    else
        config.baudRate = baud;
}

std::filesystem::path PathOfUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void CheckReportFolder(const StationSetup& setup, StationConfig& config,
                       std::vector<std::string>& problems) {
    std::string folder = setup.reportFolder;
    folder.erase(0, folder.find_first_not_of(" \t"));
    folder.erase(folder.find_last_not_of(" \t") + 1);
    if (folder.empty())
        folder = DefaultReportFolder();
    std::error_code error;
    if (folder.empty() || (!std::filesystem::create_directories(PathOfUtf8(folder), error) &&
                           !std::filesystem::is_directory(PathOfUtf8(folder), error))) {
        problems.push_back("Cannot make the report folder " + folder);
        return;
    }
    // Each record goes into the file of its own UTC date, as its time is UTC.
    config.reportFolder = folder;
}

} // namespace

SetupCheck CheckStationSetup(const StationSetup& setup, const JudgedImage& image) {
    SetupCheck check;
    StationConfig config;
    config.imagePath = setup.imagePath;
    config.watch = true;
    CheckImage(setup, image, check.problems);
    CheckPorts(setup, config, check.problems);
    CheckProfile(setup, config, check.problems);
    CheckSpeed(setup, config, check.problems);
    CheckReportFolder(setup, config, check.problems);
    if (check.problems.empty())
        check.config = std::move(config);
    return check;
}
