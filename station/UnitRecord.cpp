/*
 * Turns a finished unit's outcome into one line of JSON. RecordOf starts a record from a verdict,
 * its caller fills in the rest, and FormatUnitRecord writes it out with the words of the two name
 * functions. They share no state, so CUnitReport::Append can format a record before it takes its
 * lock.
 */
#include "station/UnitRecord.h"

#include "linedb/UtcTime.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

// CUpgradeStation::SettleJournaled compares a journaled record's result with the literal "passed",
// so the two must change together.
const char* UnitResultName(UnitResult result) {
    switch (result) {
    case UnitResult::Passed:
        return "passed";
    case UnitResult::Failed:
        return "failed";
    case UnitResult::Interrupted:
        return "interrupted";
    }
    return "failed";
}

const char* UnitStageName(UnitStage stage) {
    switch (stage) {
    case UnitStage::Connect:
        return "connect";
    case UnitStage::Header:
        return "header";
    case UnitStage::Data:
        return "data";
    case UnitStage::Eot:
        return "eot";
    case UnitStage::End:
        return "end";
    }
    return "connect";
}

// dump escapes line breaks inside texts, so the one added at the end is the only one and a record
// stays a single line. Seconds are rounded to the nearest millisecond: 12.3456 becomes 12345.6,
// then 12346, and is written as 12.346.
std::string FormatUnitRecord(const UnitRecord& record) {
    // An ordered object keeps the fields in the order a reader of the file expects them.
    nlohmann::ordered_json line;
    line["time"] = UtcTimeText(record.time);
    line["station"] = record.station;
    line["port"] = record.port;
    line["device"] = record.device;
    line["unit"] = record.unit;
    if (record.serial)
        line["serial"] = *record.serial;
    else
        line["serial"] = nullptr;
    line["result"] = UnitResultName(record.result);
    line["exit_code"] = record.exitCode;
    line["stage"] = UnitStageName(record.stage);
    line["status"] = record.status;
    line["bytes_acked"] = record.bytesAcked;
    line["payload_bytes"] = record.payloadBytes;
    line["payload_sha256"] = record.payloadSha256;
    line["image"] = record.image;
    if (record.version) {
        char digits[8];
        // The padding restores a leading zero that the integer cannot hold: 50307 is written as
        // "050307".
        std::snprintf(digits, sizeof digits, "%06d", *record.version);
        line["version"] = digits;
    } else {
        line["version"] = nullptr;
    }
    line["profile"] = record.profile;
    if (record.verified)
        line["verified"] = *record.verified;
    else
        line["verified"] = nullptr;
    if (record.step.empty())
        line["step"] = nullptr;
    else
        line["step"] = record.step;
    line["captured"] = nlohmann::ordered_json::object();
    // A name that occurs twice keeps its first place and takes the later text.
    for (const auto& [name, value] : record.captured)
        line["captured"][name] = value;
    // Only when a capture was cut, so that every other record keeps its shape.
    if (!record.capturedCut.empty())
        line["captured_cut"] = record.capturedCut;
    line["retries"] = record.retries;
    line["baud"] = record.baud;
    // Milliseconds are all a unit's length needs.
    line["seconds"] =
        static_cast<double>(static_cast<long long>(record.seconds * 1000.0 + 0.5)) / 1000.0;
    // Replacing broken UTF-8 (a path from an odd file system, a device's garbled capture) keeps
    // the line valid JSON.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The time stays at the clock's epoch until the caller sets it; a daily report picks its file by
// that time, so such a record would go into 1970-01-01.jsonl.
UnitRecord RecordOf(const UnitVerdict& verdict) {
    UnitRecord record;
    record.result = verdict.result;
    record.exitCode = ExitStatus(verdict.exitCode);
    record.stage = verdict.stage;
    record.bytesAcked = verdict.bytesAcked;
    record.retries = verdict.retries;
    record.step = verdict.step;
    record.verified = verdict.verified;
    return record;
}
