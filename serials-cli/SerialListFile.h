#pragma once

#include "linedb/LineDatabase.h"

#include <fstream>
#include <string>

// A list of numbers to import, read from its file as the import goes, in a buffer of a fixed
// size: a list of ten million numbers is never held whole. Only a regular file is read: a FIFO
// or a device such as /dev/zero would make an import wait for ever or read without end.
class CSerialListFile final : public ISerialList {
public:
    // False, with why in problem, for a file that is missing, unreadable or not a regular file.
    bool Open(const std::string& path, std::string& problem);

    Read Next(ListedSerial& serial, std::string& problem) override;
    std::size_t FirstLine(const std::string& value) override;

    std::size_t Count() const { return m_nCount; } // the numbers read so far

private:
    // One pass over the file's lines, each one cut off beyond what a serial number can hold.
    struct Pass {
        std::ifstream file;
        std::string buffer;
        std::size_t at = 0;
        std::size_t line = 0;
        bool bEnd = false;
        // The next line without its line end, false at the end of the file; bLong when the line
        // was longer than kept.
        bool NextLine(std::string& text, bool& bLong);
    };
    bool OpenPass(Pass& pass, std::string& problem) const;

    std::string m_path;
    Pass m_pass;
    std::size_t m_nCount = 0;
};
