#include "station/UnitRecord.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace {

// "2026-12-16T06:45:12.345Z"
std::string IsoUtcMilliseconds(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = floor<milliseconds>(time);
    const auto day = floor<days>(sinceEpoch);
    const year_month_day date{day};
    const hh_mm_ss clock{sinceEpoch - day};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

} // namespace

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

std::string FormatUnitRecord(const UnitRecord& record) {
    // An ordered object keeps the fields in the order a reader of the file expects them.
    nlohmann::ordered_json line;
    line["time"] = IsoUtcMilliseconds(record.time);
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
    for (const auto& [name, value] : record.captured)
        line["captured"][name] = value;
    line["retries"] = record.retries;
    line["baud"] = record.baud;
    // Milliseconds are all a unit's length needs.
    line["seconds"] =
        static_cast<double>(static_cast<long long>(record.seconds * 1000.0 + 0.5)) / 1000.0;
    // Replacing broken UTF-8 (a path from an odd file system, a device's garbled capture) keeps
    // the line valid JSON.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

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
