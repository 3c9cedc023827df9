#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Times in the line's database: UTC, ISO 8601 with milliseconds, "2026-12-16T06:45:12.345Z",
// which sort as text in the order of time.
std::string UtcTimeText(std::chrono::system_clock::time_point time);

// A time as an operator writes it, in UTC: "2026-12-16", "2026-12-16T06:45",
// "2026-12-16 06:45:12", "2026-12-16T06:45:12.345Z". Gives the full form above.
bool ParseUtcTime(std::string_view text, std::string& normalized, std::string& problem);
