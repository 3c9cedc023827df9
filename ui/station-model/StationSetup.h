#pragma once

#include "image/ImageVerdict.h"
#include "profile/Variables.h"
#include "station/StationConfig.h"
#include "ui/station-model/SetupKeys.h"

#include <optional>
#include <string>
#include <vector>

// The set-up row as the operator left it, in the words of the controls.
struct StationSetup {
    std::string imagePath;          // UTF-8
    std::vector<std::string> ports; // the chosen labels, in the list's order: "COM3", "/dev/..."
    // A built-in's name, a NAME.toml of the profiles folder by NAME, or a profile file's path.
    std::string profile{kDefaultProfile};
    std::vector<VariableSetting> settings;                 // over the profile's variables
    std::string speed = std::to_string(kDefaultLineSpeed); // as typed in the speed box
    std::string reportFolder;                              // UTF-8; empty: DefaultReportFolder()
    std::string database;   // the line's database: a URL or an SQLite file's path; empty: none
    std::string serialPool; // the pool each unit takes its serial number from; empty: none
};

// A set-up checked before a run: the run it describes, or what stands in its way.
struct SetupCheck {
    std::optional<StationConfig> config; // the automatic mode; only when problems is empty
    // In the set-up row's order, one sentence each: "File NOT found!", "Choose at least one
    // port.", "profiles/board.toml:4: unknown key 'expct'", "The line speed must be a number of
    // bits per second.", "No serial port here can be set to 100000 bit/s.", "Cannot make the
    // report folder /mnt/gone/reports".
    std::vector<std::string> problems;
};

// Checks a set-up whose image was judged as image (JudgeImage, as Browse does): the image's
// verdict, the profile (found and parsed), the speed (a number) and the report folder, which is
// made when missing, as the run needs it; then the run they make, as the station checks it
// (CheckStationConfig): the ports, the profile's variables, a speed a port can be set to, a pool
// with a database. The station is named after this computer, as upgrade-cli's default is.
SetupCheck CheckStationSetup(const StationSetup& setup, const JudgedImage& image);
