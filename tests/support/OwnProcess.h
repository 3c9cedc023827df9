#pragma once

#include <filesystem>
#include <string>

// What this test process itself holds, from /proc: for checks that a run leaves nothing behind.

// The number of descriptors this process has open.
int OwnOpenDescriptors();
// Whether any descriptor of this process refers to path (a terminal, a file).
bool OwnDescriptorRefersTo(const std::string& path);
// This process's resident memory in KiB, from /proc/self/statm.
long OwnResidentKiB();
// The threads of this process.
int OwnThreads();

// The entries of a directory such as /proc/<pid>/fd; -1 when it cannot be read.
int CountDirectoryEntries(const std::filesystem::path& dir);
