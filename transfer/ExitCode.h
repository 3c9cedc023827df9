#pragma once

#include "transfer/UpgradeEvents.h"

// How upgrade-cli ends, and what a unit record keeps of each unit. Scripts and service managers
// act on these numbers, so a number never changes its meaning.
enum class ExitCode : int {
    Success = 0,
    Usage = 1,
    FileNotFound = 2,
    InvalidFile = 3,
    CannotOpenPort = 4,
    ConnectFailed = 5,
    TransferError = 6,
    PortMappingFailed = 7,
    NotConfirmed = 8, // a step after the transfer failed: the image went over, unproven
    RecordNotWritten = 9,
    PoolEmpty = 10,    // no serial number left in the pool: no further unit started
    DatabaseLost = 11, // the line's database could not be reached or written
    Interrupted = 130, // 128 + SIGINT, as shells report a program ended by Ctrl-C
};

// Each code with the words that --help and the README give it, in ascending order.
struct ExitCodeMeaning {
    ExitCode code;
    const char* meaning;
};

inline constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {ExitCode::Success, "success"},
    {ExitCode::Usage, "usage error"},
    {ExitCode::FileNotFound, "file not found"},
    {ExitCode::InvalidFile, "invalid file"},
    {ExitCode::CannotOpenPort, "cannot open port"},
    {ExitCode::ConnectFailed, "connect failed"},
    {ExitCode::TransferError, "error during the transfer"},
    {ExitCode::PortMappingFailed, "the port mapping could not be made"},
    {ExitCode::NotConfirmed, "the device took the image but did not confirm it"},
    {ExitCode::RecordNotWritten, "a record could not be written"},
    {ExitCode::PoolEmpty, "no serial number left in the pool"},
    {ExitCode::DatabaseLost, "the line's database was lost"},
    {ExitCode::Interrupted, "interrupted"},
};

// The number the process ends with.
constexpr int ExitStatus(ExitCode code) {
    return static_cast<int>(code);
}

// The exit code of one upgrade that ran to its outcome.
constexpr ExitCode ExitCodeFor(UpgradeOutcome outcome) {
    switch (outcome) {
    case UpgradeOutcome::Succeeded:
        return ExitCode::Success;
    case UpgradeOutcome::PortNotOpened:
        return ExitCode::CannotOpenPort;
    case UpgradeOutcome::ConnectFailed:
        return ExitCode::ConnectFailed;
    case UpgradeOutcome::Failed:
    case UpgradeOutcome::NotRun:
        break;
    }
    return ExitCode::TransferError;
}
