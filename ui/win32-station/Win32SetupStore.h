#pragma once

#include "ui/station-model/StationSetup.h"

// The set-up kept between runs in the registry, under
// HKEY_CURRENT_USER\Software\<company>\upgrade-station, one value for each of the model's
// setup_keys: the user's own place for a program's settings on Windows, the one Qt's QSettings
// uses there too, with no file to lose or to find a folder for. The image path, the profile and
// the folder as strings, the ports as a list of strings, the speed as a number.
StationSetup LoadStationSetup();
void SaveStationSetup(const StationSetup& setup);
