#pragma once

#include <cstdint>
#include <string>

// The report file's bytes on disk, one implementation per system. A handle is the system's
// descriptor or handle as an integer, kNoReportFile when none.
constexpr std::intptr_t kNoReportFile = -1;

// Opens path for appending, creating it when needed. Anything but a regular file (a directory, a
// FIFO, a device, a socket) is refused, and opening never waits for a reader. kNoReportFile, with
// the reason in problem, when the file cannot be written.
std::intptr_t OpenReportFile(const std::string& path, std::string& problem);

// Appends line at the end of the file, whole, even while other processes append to the same
// file; puts a line end first when the file's last line was cut short (a crash, a full disk), so
// that every line after it stays one record. On disk before it returns. False, with the system's
// reason in problem, when the line may not have reached the disk whole.
bool AppendReportLine(std::intptr_t file, const std::string& line, std::string& problem);

void CloseReportFile(std::intptr_t file);
