#pragma once

#include "ui/station-model/StationSetup.h"

// The set-up kept between runs in QSettings, under the organisation and program names that
// main.cpp gives it, one value for each of the model's setup_keys: the image path, the profile
// and the folder as strings, the ports as a list of strings, the speed as a number. A report
// folder never chosen is DefaultReportFolder().
StationSetup LoadStationSetup();
void SaveStationSetup(const StationSetup& setup);
