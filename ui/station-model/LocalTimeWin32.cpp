// The local time of day through localtime_s, the thread-safe form of Microsoft's C library.
#include "ui/station-model/LocalTime.h"

#include <ctime>

std::string FormatLocalClock(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (localtime_s(&local, &seconds) != 0)
        return {};
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}
