#pragma once

#include <cstdint>
#include <string>

// An exclusive lock on a file that the system drops when the process ends, however it ends
// (kill -9 too): a running station's claim on its name beside an SQLite database.
class ProcessFileLock {
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };

    ProcessFileLock() = default;
    ~ProcessFileLock();
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;

    // Creates the file when missing and locks it without waiting; problem says why on Failed.
    Outcome Take(const std::string& path, std::string& problem);
    void Release();

private:
    std::intptr_t m_handle = -1;
};
