// linedb-checks.exe: the Windows half of the line's database, checked from inside Windows.
//
//   linedb-checks FOLDER                  the station lock and the claim of a station's name,
//                                         in files made in FOLDER; reports as CheckReport.h says
//   linedb-checks hold URL STATION POOL   runs as station STATION would: claims the name, takes
//                                         a number of POOL, prints "holding <number>" and waits
//                                         to be killed (for two minutes at most)
#include "common/TextConversion.h"
#include "linedb/LineDatabase.h"
#include "linedb/ProcessFileLock.h"
#include "tests/windows/CheckReport.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace {

using CheckReport::Check;
using CheckReport::Skip;

constexpr DWORD kHoldMilliseconds = 120000; // the test kills the holder long before

const char* OutcomeName(ProcessFileLock::Outcome outcome) {
    switch (outcome) {
    case ProcessFileLock::Outcome::Taken:
        return "Taken";
    case ProcessFileLock::Outcome::HeldElsewhere:
        return "HeldElsewhere";
    case ProcessFileLock::Outcome::Failed:
        return "Failed";
    }
    return "?";
}

bool FileExists(const std::string& utf8Path) {
    const std::u16string wide = Utf8ToUtf16(utf8Path);
    return ::GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str())) !=
           INVALID_FILE_ATTRIBUTES;
}

void CheckProcessFileLock(const std::string& folder) {
    // Cyrillic and Greek: no ANSI code page holds both, only the wide name reaches the file.
    const std::string path = folder + "\\станция-Ω.lock";
    std::string problem;
    ProcessFileLock first;
    const ProcessFileLock::Outcome taken = first.Take(path, problem);
    Check(taken == ProcessFileLock::Outcome::Taken, "a free lock is taken", "%s: %s",
          OutcomeName(taken), problem.c_str());
    Check(FileExists(path), "the lock file is made under its UTF-8 name");

    ProcessFileLock second;
    const ProcessFileLock::Outcome again = second.Take(path, problem);
    Check(again == ProcessFileLock::Outcome::HeldElsewhere,
          "a second claim in the same process is refused", "%s", OutcomeName(again));

    first.Release();
    const ProcessFileLock::Outcome afterRelease = second.Take(path, problem);
    Check(afterRelease == ProcessFileLock::Outcome::Taken, "a released lock can be taken again",
          "%s: %s", OutcomeName(afterRelease), problem.c_str());

    const std::string other = folder + "\\scoped.lock";
    {
        ProcessFileLock scoped;
        scoped.Take(other, problem);
    }
    ProcessFileLock afterScope;
    const ProcessFileLock::Outcome afterEnd = afterScope.Take(other, problem);
    Check(afterEnd == ProcessFileLock::Outcome::Taken, "a lock goes with its object", "%s: %s",
          OutcomeName(afterEnd), problem.c_str());

    const std::string missing = folder + "\\no-such-folder\\x.lock";
    ProcessFileLock nowhere;
    problem.clear();
    const ProcessFileLock::Outcome failed = nowhere.Take(missing, problem);
    const std::string expectedStart = "cannot open " + missing + ": ";
    Check(failed == ProcessFileLock::Outcome::Failed && problem.rfind(expectedStart, 0) == 0 &&
              problem.size() > expectedStart.size() && problem.find("error ") == std::string::npos,
          "a lock in a missing folder fails with the system's reason", "%s: \"%s\"",
          OutcomeName(failed), problem.c_str());
}

std::unique_ptr<ILineDatabase> Open(const std::string& url) {
    std::unique_ptr<ILineDatabase> database;
    const LineDbError error = OpenLineDatabase(url, database);
    Check(!error, "the SQLite database opens", "%s", error.message.c_str());
    return database;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The running station's file by a symbolic link: the same file, so the same names. The link is
// made here, or given (Wine makes none: the test makes it on the Unix side before). Only the
// claim is asked: SQLite's Windows build keeps its journal beside the path it was given, so a
// connection through a link does not see what one by the file's own name has not yet
// checkpointed.
void CheckOtherPaths(const std::string& folder, const char* station) {
    const std::u16string target = Utf8ToUtf16(folder + "\\линия.db");
    const std::string alias = folder + "\\alias.db";
    const std::u16string aliasText = Utf8ToUtf16(alias);
    const auto* wideAlias = reinterpret_cast<const wchar_t*>(aliasText.c_str());
    bool bLinked = ::GetFileAttributesW(wideAlias) != INVALID_FILE_ATTRIBUTES;
    if (!bLinked &&
        ::CreateSymbolicLinkW(wideAlias, reinterpret_cast<const wchar_t*>(target.c_str()),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        // Wine answers yes without making a link: only a reparse point is one.
        const DWORD attributes = ::GetFileAttributesW(wideAlias);
        bLinked = attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    if (!bLinked) {
        Skip("a link to the database names the same stations",
             "this system makes no symbolic link here");
        return;
    }
    std::unique_ptr<ILineDatabase> linked = Open("sqlite:" + alias);
    if (!linked)
        return;
    std::vector<SettledLeftover> settled;
    const LineDbError twice = linked->ClaimStation(station, FailurePolicy::Reuse, settled);
    Check(twice.fault == LineDbFault::BadInput && Contains(twice.message, "is running"),
          "a link to the database names the same stations", "\"%s\"", twice.message.c_str());
}

// Two connections to one file, as two station processes would have.
void CheckStationClaims(const std::string& folder) {
    const std::string url = "sqlite:" + folder + "\\линия.db";
    std::unique_ptr<ILineDatabase> running = Open(url);
    std::unique_ptr<ILineDatabase> other = Open(url);
    if (!running || !other)
        return;
    PoolRange range;
    range.name = "VB";
    range.first = 1;
    range.last = 10;
    const LineDbError created = running->CreatePool(range);
    Check(!created, "a pool is made", "%s", created.message.c_str());

    std::vector<SettledLeftover> settled;
    const LineDbError claimed = running->ClaimStation("PC-7", FailurePolicy::Reuse, settled);
    Check(!claimed, "a station claims its name", "%s", claimed.message.c_str());
    const LineDbError twice = other->ClaimStation("PC-7", FailurePolicy::Reuse, settled);
    Check(twice.fault == LineDbFault::BadInput &&
              Contains(twice.message, "a station named PC-7 is running"),
          "a second station of the same name is refused", "\"%s\"", twice.message.c_str());
    const LineDbError released = other->ReleaseStation("VB", "PC-7", FailurePolicy::Reuse, settled);
    Check(released.fault == LineDbFault::BadInput &&
              Contains(released.message, "station PC-7 is running"),
          "a running station's numbers are not released", "\"%s\"", released.message.c_str());
    const LineDbError another = other->ClaimStation("PC-8", FailurePolicy::Reuse, settled);
    Check(!another, "a station of another name runs beside it", "%s", another.message.c_str());
    CheckOtherPaths(folder, "PC-7");

    running.reset();
    const LineDbError afterEnd = other->ReleaseStation("VB", "PC-7", FailurePolicy::Reuse, settled);
    Check(!afterEnd, "a station's name is free once its connection has gone", "%s",
          afterEnd.message.c_str());
}

int Hold(const std::string& url, const std::string& station, const std::string& pool) {
    std::unique_ptr<ILineDatabase> database;
    std::vector<SettledLeftover> settled;
    TakenSerial taken;
    LineDbError error = OpenLineDatabase(url, database);
    if (!error)
        error = database->ClaimStation(station, FailurePolicy::Reuse, settled);
    if (!error)
        error = database->TakeSerial(pool, {station, "COM3", 1}, taken);
    if (error) {
        std::fprintf(stderr, "linedb-checks: %s\n", error.message.c_str());
        return 1;
    }
    std::printf("holding %s\n", taken.value.c_str());
    std::fflush(stdout);
    ::Sleep(kHoldMilliseconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 4 && arguments[0] == "hold")
        return Hold(arguments[1], arguments[2], arguments[3]);
    if (arguments.size() != 1) {
        std::fputs("usage: linedb-checks FOLDER | linedb-checks hold URL STATION POOL\n", stderr);
        return 2;
    }
    CheckProcessFileLock(arguments[0]);
    CheckStationClaims(arguments[0]);
    return CheckReport::Finish();
}
