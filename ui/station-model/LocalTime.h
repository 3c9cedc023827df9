#pragma once

#include <chrono>
#include <string>

// "14:03:27": the wall-clock time of the machine's own time zone, as the event list shows when a
// unit ended (the records themselves say UTC). One implementation per system.
std::string FormatLocalClock(std::chrono::system_clock::time_point time);
