#pragma once

#include "unit/UnitVerdict.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One finished unit: one device upgraded (or not) on one port. Plain data; the station fills it
// on the port's worker thread and hands a copy to every front end and to the report file.
struct UnitRecord {
    std::chrono::system_clock::time_point time; // when the unit ended
    std::string station;                        // the station's name (--station, the host name)
    std::string port;                           // the port as the operator gave it ("COM3")
    std::string device;                         // the path (or name) that was opened
    std::uint64_t unit = 0;                     // 1, 2, ... within the run, in order of start
    // The serial number the unit took from the pool; none when the run draws none.
    std::optional<std::string> serial;
    UnitResult result = UnitResult::Failed;
    int exitCode = 0; // the single-port tool's exit code for this unit (0, 4, 5, 6, 8; 130)
    UnitStage stage = UnitStage::Connect;
    std::string status; // the last status text, without its line end ("Error occurs!")
    std::uint64_t bytesAcked = 0;
    std::uint64_t payloadBytes = 0;
    std::string payloadSha256;  // 64 lower-case hex digits, of the image judged at the start
    std::string image;          // the image path as given
    std::optional<int> version; // YYMMDD, or none when the header carries no date
    std::string profile;        // the device profile's name: "strict", "tolerant", "uboot"
    // Whether a verify step of the profile passed: none when the profile has no such step,
    // false when one failed or was not reached.
    std::optional<bool> verified;
    std::string step; // where a failed unit stopped among the steps: "before 2",
                      // "after 3"; empty otherwise (also when the transfer failed)
    // What the profile's match steps captured from the device, in the order first made.
    std::vector<std::pair<std::string, std::string>> captured;
    // The names among captured whose text was cut: the line went on past the most that is
    // searched of it.
    std::vector<std::string> capturedCut;
    std::uint32_t retries = 0; // blocks (header, data, EOT, end) sent again; 0 when strict
    std::uint32_t baud = 0;    // the transfer's line speed
    double seconds = 0.0;      // from the unit's start to its end
};

// A record that keeps the verdict: result, exit code, stage, bytes acknowledged, retries, step and
// verified; the rest is the caller's to fill.
UnitRecord RecordOf(const UnitVerdict& verdict);

// The record's fixed words, as they appear in the report and on the board.
const char* UnitResultName(UnitResult result); // "passed", "failed", "interrupted"
const char* UnitStageName(UnitStage stage);    // "connect", "header", "data", "eot", "end"

// The record as one JSON object on one line, ending in '\n': time (UTC, ISO 8601 with
// milliseconds), station, port, device, unit, serial (or null), result, exit_code, stage, status,
// bytes_acked, payload_bytes, payload_sha256, image, version (the six digits as a string, or null),
// profile (its name), verified (true, false or null), step ("after 3" or null), captured (an object
// of the captures' names and texts, {} without any), captured_cut (the names whose text was cut,
// only when one was), retries, baud, seconds.
std::string FormatUnitRecord(const UnitRecord& record);
