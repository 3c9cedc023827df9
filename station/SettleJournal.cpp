/*
 * Keeps a station's pending settles in a text file that grows by one tab-separated line per event,
 * and picks where that file lies. Add writes an "unsettled" line, Landed a "landed" line with the
 * same key, and Load replays both in file order to get back what still waits. The set of waiting
 * keys mirrors the file and decides whether Landed appends a line or removes the file, so Load has
 * to come before Landed for units of an earlier run. Add and Landed hold one mutex over both the
 * set and the file handle.
 */
#include "station/SettleJournal.h"

#include "station/StationConfig.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

// A journal line: a word, then fields split by tabs. A line cut short by a crash has too few
// fields and is skipped: its unit's settle was never tried.
constexpr std::string_view kUnsettledWord = "unsettled";
constexpr std::string_view kLandedWord = "landed";
constexpr std::size_t kUnsettledFields = 10;

// Tabs, line ends and backslashes inside a field as \t, \n, \r and \\.
std::string Escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string Unescaped(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char c = text[++i];
        plain += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return plain;
}

// Splits at raw tabs first and unescapes each piece after, so a tab inside a field, written as \t,
// never splits it. An empty line gives one empty field.
std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(Unescaped(line.substr(0, tab)));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// The order here is the one ParseUnsettled reads by index: the word is field 0 and these nine
// follow, which makes kUnsettledFields. A unit without a serial still writes its four serial
// fields, empty, to keep the count.
std::string UnsettledLine(const UnsettledUnit& entry) {
    const SettledUnit& unit = entry.unit;
    const std::vector<std::string> fields = {
        entry.key,
        unit.station,
        unit.onFailure == FailurePolicy::Burn ? "burn" : "reuse",
        unit.outcomeUnknown ? "unknown" : "known",
        unit.serial ? unit.serial->pool : "",
        unit.serial ? std::to_string(unit.serial->id) : "",
        unit.serial ? unit.serial->value : "",
        unit.serial ? unit.serial->token : "",
        unit.recordJson,
    };
    std::string line(kUnsettledWord);
    for (const std::string& field : fields) {
        line += '\t';
        line += Escaped(field);
    }
    return line;
}

// On false the entry may be half filled, so the caller must drop it. An empty pool field means a
// unit without a serial.
bool ParseUnsettled(const std::vector<std::string>& fields, UnsettledUnit& entry) {
    if (fields.size() != kUnsettledFields || fields[0] != kUnsettledWord || fields[1].empty())
        return false;
    entry.key = fields[1];
    SettledUnit& unit = entry.unit;
    unit.station = fields[2];
    unit.onFailure = fields[3] == "burn" ? FailurePolicy::Burn : FailurePolicy::Reuse;
    unit.outcomeUnknown = fields[4] == "unknown";
    if (!fields[5].empty()) {
        TakenSerial serial{fields[5], 0, fields[7], fields[8]};
        const auto [end, error] =
            std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), serial.id);
        // The id has to be a number to its last character: "12x" stops early and an empty field
        // fails, and either rejects the line.
        if (error != std::errc() || end != fields[6].data() + fields[6].size())
            return false;
        unit.serial = std::move(serial);
    }
    unit.recordJson = fields[9];
    return true;
}

// Going through u8string makes the path read the bytes as UTF-8; a plain string would be taken in
// the system's own narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path PathOfUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The percent sign is escaped too, so two different names never give the same part: "PC 7" becomes
// "PC%207", while "PC%207" becomes "PC%25207".
std::string FileNamePart(const std::string& name) {
    std::string part;
    for (const char c : name) {
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (bPlain) {
            part += c;
            continue;
        }
        constexpr char kHex[] = "0123456789ABCDEF";
        // Where char is signed, a byte from 0x80 up is negative, and its shifted value would index
        // before kHex.
        const auto byte = static_cast<unsigned char>(c);
        part += '%';
        part += kHex[byte >> 4];
        part += kHex[byte & 0x0F];
    }
    return part;
}

} // namespace

std::string SettleJournalPath(const StationConfig& config) {
    const std::string name = FileNamePart(config.station) + ".unsettled";
    if (!config.reportPath.empty())
        return config.reportPath + "." + name;
    if (!config.reportFolder.empty()) {
        const std::u8string path = (PathOfUtf8(config.reportFolder) / name).u8string();
        return std::string(path.begin(), path.end());
    }
    const std::string_view url = config.databaseUrl;
    // A URL with "://" names no local file to lie beside, so it falls through to the bare name.
    // "sqlite:line.db" and "line.db" both give "line.db.station.PC-7.unsettled" for station PC-7.
    if (url.find("://") == std::string_view::npos) {
        std::string_view path = url;
        if (path.starts_with("sqlite:"))
            path.remove_prefix(std::string_view("sqlite:").size());
        return std::string(path) + ".station." + name;
    }
    return name;
}

CSettleJournal::~CSettleJournal() {
    if (m_file != kNoReportFile)
        CloseReportFile(m_file);
}

bool CSettleJournal::Load(std::vector<UnsettledUnit>& units, std::string& problem) {
    units.clear();
    std::error_code error;
    const std::filesystem::path path = PathOfUtf8(m_path);
    if (!std::filesystem::exists(path, error))
        return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot read the settle journal " + m_path;
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() == 2 && fields[0] == kLandedWord) {
            // Drops only entries read so far, so a key added again after it landed waits again.
            std::erase_if(units, [&](const UnsettledUnit& unit) { return unit.key == fields[1]; });
            continue;
        }
        UnsettledUnit entry;
        if (ParseUnsettled(fields, entry))
            units.push_back(std::move(entry));
    }
    // Reaching the end of the file sets only the eof and fail bits; the bad bit tells a real read
    // error from it.
    if (in.bad()) {
        problem = "cannot read the settle journal " + m_path;
        return false;
    }
    const std::lock_guard lock(m_mutex);
    // Without these keys Landed would take an earlier run's unit for one that does not wait, and
    // its line would stay for the next start to settle again.
    for (const UnsettledUnit& unit : units)
        m_waiting.insert(unit.key);
    if (units.empty())
        std::filesystem::remove(path, error); // only settled units: nothing waits
    return true;
}

// The caller holds m_mutex. The file is opened at the first line needed, so a run that journals
// nothing creates none, and opened anew after Landed removed it.
bool CSettleJournal::Append(const std::string& line, std::string& problem) {
    if (m_file == kNoReportFile) {
        m_file = OpenReportFile(m_path, problem);
        if (m_file == kNoReportFile)
            return false;
    }
    return AppendReportLine(m_file, line + "\n", problem);
}

bool CSettleJournal::Add(const UnsettledUnit& unit, std::string& problem) {
    const std::lock_guard lock(m_mutex);
    if (!Append(UnsettledLine(unit), problem))
        return false;
    // The key joins the set only once its line is written.
    m_waiting.insert(unit.key);
    return true;
}

bool CSettleJournal::Landed(const std::string& key, std::string& problem) {
    const std::lock_guard lock(m_mutex);
    // A key that was never added, or has landed already, is a success with nothing to write.
    if (m_waiting.erase(key) == 0)
        return true;
    // With A and B waiting, Landed(A) appends "landed", a tab and A; Landed(B) then empties the
    // set and goes on to remove the file.
    if (!m_waiting.empty())
        return Append(std::string(kLandedWord) + "\t" + Escaped(key), problem);
    // Nothing waits: the file goes, so that it never grows with a long run.
    if (m_file != kNoReportFile) {
        // Closed before the removal, since Windows may refuse to delete an open file, and reset so
        // that the next Append opens a new one.
        CloseReportFile(m_file);
        m_file = kNoReportFile;
    }
    std::error_code error;
    std::filesystem::remove(PathOfUtf8(m_path), error);
    if (error) {
        problem = "cannot remove the settle journal " + m_path + ": " + error.message();
        return false;
    }
    return true;
}
