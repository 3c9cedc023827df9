/*
 * Turns the set-up row's typed and chosen values into a config ready to run, or into sentences
 * that say why it cannot run. CheckStationSetup passes one config and one problem list through the
 * helpers, which append what they find wrong and store a value only once it has been accepted.
 * CheckStationConfig then judges the resulting config, and Worded puts its findings in the
 * window's words. A sort by row comes last, because problems are found in a different order from
 * the one they are shown in.
 */
#include "ui/station-model/StationSetup.h"

#include "profile/ProfileLookup.h"
#include "station/HostName.h"
#include "station/StationConfigCheck.h"
#include "ui/station-model/PortLabels.h"
#include "ui/station-model/ReportFolder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace {

// The set-up row from left to right, then Start: the order in which problems are said.
enum class SetupRow { Image, Ports, Profile, Speed, ReportFolder, Database, Start };

// The row serves only as the sort key; the text alone reaches the SetupCheck.
struct SetupProblem {
    SetupRow row;
    std::string text;
};

// The window's sentences for what the station's check found.
SetupProblem Worded(const StationProblem& problem) {
    switch (problem.kind) {
    case StationProblemKind::NoPort:
        return {SetupRow::Ports, "Choose at least one port."};
    case StationProblemKind::PortTwice:
        return {SetupRow::Ports, "Port " + problem.port + " is chosen twice."};
    case StationProblemKind::SameDevice:
        return {SetupRow::Ports, "Ports " + problem.otherPort + " and " + problem.port +
                                     " lead to the same device."};
    case StationProblemKind::ProfileVariables:
        return {SetupRow::Profile, problem.profileError.Message()};
    case StationProblemKind::UnsettableSpeed:
        return {SetupRow::Speed, "No serial port here can be set to " +
                                     std::to_string(problem.baudRate) + " bit/s."};
    case StationProblemKind::SerialFieldWithoutSerials: {
        // The place in the profile, in the window's words for what to fill in.
        ProfileError error = problem.profileError;
        error.what = "[serial] writes each unit's serial number into the payload: give the "
                     "line's database and a pool";
        return {SetupRow::Profile, error.Message()};
    }
    case StationProblemKind::SerialsWithoutDatabase:
        return {SetupRow::Database, "A pool of serial numbers needs the line's database."};
    case StationProblemKind::UnitLimitWithoutWatch:
        break;
    }
    // The windows always run the automatic mode without a limit.
    return {SetupRow::Start, "A unit count needs the automatic mode."};
}

void CheckImage(const StationSetup& setup, const JudgedImage& image,
                std::vector<SetupProblem>& problems) {
    // An empty path is told by itself, without the verdict as well, so the image gives one problem
    // at most.
    if (setup.imagePath.empty())
        problems.push_back({SetupRow::Image, "Choose the image file."});
    else if (!image.Verified())
        problems.push_back({SetupRow::Image, std::string(ImageVerdictText(image.verdict))});
}

void FindProfile(const StationSetup& setup, StationConfig& config,
                 std::vector<SetupProblem>& problems) {
    ProfileError error;
    DeviceProfile profile;
    // The settings are stored only along with a profile that was found. Otherwise config keeps its
    // initial profile, and the station's check still runs on that.
    if (FindDeviceProfile(setup.profile, profile, error)) {
        config.profile = std::move(profile);
        config.settings = setup.settings;
    } else {
        problems.push_back({SetupRow::Profile, error.Message()});
    }
}

void ReadSpeed(const StationSetup& setup, StationConfig& config,
               std::vector<SetupProblem>& problems) {
    std::uint32_t baud = 0;
    const char* first = setup.speed.data();
    const char* last = first + setup.speed.size();
    // from_chars stops at the first character that is not a digit and skips no leading blanks, so
    // end must reach last: "115200x" stops at the x and is refused, as is " 9600". A number too
    // large for 32 bits, such as 4294967296, comes back as an error.
    const auto [end, error] = std::from_chars(first, last, baud);
    if (setup.speed.empty() || error != std::errc() || end != last || baud == 0)
        problems.push_back(
            {SetupRow::Speed, "The line speed must be a number of bits per second."});
    else
        config.baudRate = baud;
}

// Text of blanks alone becomes empty: the first erase removes everything, then npos + 1 wraps to
// 0, which is a valid position in the empty string.
std::string Trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    return text;
}

// A path made from a plain std::string would be read in the platform's narrow encoding, which on
// Windows need not be UTF-8; char8_t text is always read as UTF-8.
std::filesystem::path PathOfUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void CheckReportFolder(const StationSetup& setup, StationConfig& config,
                       std::vector<SetupProblem>& problems) {
    std::string folder = Trimmed(setup.reportFolder);
    if (folder.empty())
        folder = DefaultReportFolder();
    std::error_code error;
    // create_directories also returns false when the folder already exists, so is_directory
    // decides whether that false is a failure. The error_code overloads report failure by their
    // result instead of throwing.
    if (folder.empty() || (!std::filesystem::create_directories(PathOfUtf8(folder), error) &&
                           !std::filesystem::is_directory(PathOfUtf8(folder), error))) {
        problems.push_back({SetupRow::ReportFolder, "Cannot make the report folder " + folder});
        return;
    }
    // Each record goes into the file of its own UTC date, as its time is UTC.
    config.reportFolder = folder;
}

} // namespace

SetupCheck CheckStationSetup(const StationSetup& setup, const JudgedImage& image) {
    StationConfig config;
    config.imagePath = setup.imagePath;
    config.watch = true;
    config.station = HostName();
    // A box holding only blanks thus counts as empty, which means no database; the same goes for
    // the pool.
    config.databaseUrl = Trimmed(setup.database);
    config.serialPool = Trimmed(setup.serialPool);
    for (const std::string& label : setup.ports)
        config.ports.push_back(ToStationPort(label));
    // What only the window reads: the image's verdict, the profile by name, the typed speed and
    // the folder; the station's own check judges the run they make.
    std::vector<SetupProblem> problems;
    CheckImage(setup, image, problems);
    FindProfile(setup, config, problems);
    ReadSpeed(setup, config, problems);
    CheckReportFolder(setup, config, problems);
    // Runs even after earlier problems, so the operator sees everything to put right at once.
    for (const StationProblem& problem : CheckStationConfig(config))
        problems.push_back(Worded(problem));
    // A missing port is found here after a bad report folder but moves ahead of it, Ports being 1
    // and ReportFolder 4. Stable, so that problems of one row stay in the order they were found.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const SetupProblem& a, const SetupProblem& b) { return a.row < b.row; });

    SetupCheck check;
    for (SetupProblem& problem : problems)
        check.problems.push_back(std::move(problem.text));
    if (check.problems.empty())
        check.config = std::move(config);
    return check;
}
