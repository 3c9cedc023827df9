/*
 * Reads serial numbers from a text file, one per line, through a fixed-size buffer, so the file is
 * never held whole. Open checks the path and starts the main pass; Next then draws lines from it,
 * skips blank ones and checks the others before it hands them on. FirstLine searches with a pass
 * of its own, so it can be called between two Next calls without moving the main one.
 */
#include "serials-cli/SerialListFile.h"

#include "linedb/SerialText.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

std::filesystem::path PathOf(const std::string& path) {
    // By its UTF-8 name: on Windows a plain string would be read in the ANSI code page.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

} // namespace

bool CSerialListFile::Pass::NextLine(std::string& text, bool& bLong) {
    text.clear();
    bLong = false;
    bool bAny = false;
    for (;;) {
        if (at == buffer.size()) {
            if (bEnd || !file)
                return bAny;
            // Shrunk again to what arrived, so that at == buffer.size() means "used up" after a
            // short read too.
            buffer.resize(kReadBytes);
            file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.resize(static_cast<std::size_t>(file.gcount()));
            at = 0;
            if (buffer.empty()) {
                bEnd = true;
                if (!bAny)
                    return false;
                break;
            }
        }
        bAny = true;
        const char c = buffer[at++];
        if (c == '\n')
            break;
        // One byte past the longest number with its '\r', enough to tell that it is too long.
        if (text.size() <= kSerialMostBytes + 1)
            text += c;
        else
            bLong = true;
    }
    ++line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return true;
}

bool CSerialListFile::OpenPass(Pass& pass, std::string& problem) const {
    pass = Pass{};
    pass.file.open(PathOf(m_path), std::ios::binary);
    if (!pass.file) {
        problem = "cannot read " + m_path;
        return false;
    }
    return true;
}

bool CSerialListFile::Open(const std::string& path, std::string& problem) {
    m_path = path;
    m_nCount = 0;
    std::error_code error;
    const auto status = std::filesystem::status(PathOf(path), error);
    if (error || !std::filesystem::exists(status)) {
        problem = "cannot read " + path + ": no such file";
        return false;
    }
    // FirstLine opens the path again and reads from the start, which a pipe could not serve.
    if (!std::filesystem::is_regular_file(status)) {
        problem = path + " is not a regular file: a list of numbers is read from a file";
        return false;
    }
    return OpenPass(m_pass, problem);
}

ISerialList::Read CSerialListFile::Next(ListedSerial& serial, std::string& problem) {
    std::string text;
    bool bLong = false;
    while (m_pass.NextLine(text, bLong)) {
        if (text.empty() && !bLong)
            continue;
        const std::string where = "line " + std::to_string(m_pass.line) + ": ";
        // Both tests are needed: NextLine keeps up to two bytes over the limit before it sets
        // bLong. With a limit of 10, an 11-byte line comes back whole with bLong false.
        if (bLong || text.size() > kSerialMostBytes) {
            problem = where + "the serial number is longer than " +
                      std::to_string(kSerialMostBytes) + " bytes";
            return Read::Bad;
        }
        std::string why;
        if (!CheckSerialText(text, why)) {
            problem = where + why;
            return Read::Bad;
        }
        // Only numbers that passed the checks count, repeated ones included; the number that
        // reaches the limit is still accepted.
        if (++m_nCount > kPoolMostNumbers) {
            problem = where + "the list holds more than " + std::to_string(kPoolMostNumbers) +
                      " numbers, the most a pool holds";
            return Read::Bad;
        }
        serial = {m_pass.line, std::move(text)};
        return Read::Serial;
    }
    // NextLine returns false at the end and on a read error alike; the end of the file does not
    // set bad().
    if (m_pass.file.bad()) {
        problem = "cannot read " + m_path;
        return Read::Bad;
    }
    if (m_nCount == 0) {
        problem = "the list holds no number";
        return Read::Bad;
    }
    return Read::End;
}

std::size_t CSerialListFile::FirstLine(const std::string& value) {
    Pass pass;
    std::string unused;
    if (!OpenPass(pass, unused))
        return 0;
    std::string text;
    bool bLong = false;
    while (pass.NextLine(text, bLong)) {
        // The text of an overlong line is only its beginning, so it must not be compared.
        if (!bLong && text == value)
            return pass.line;
    }
    return 0;
}
