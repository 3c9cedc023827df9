/*
 * Builds sources that give one row per call until End, from a counted range or a list.
 */
#include "linedb/PoolStaging.h"

// The end is found by equality, so first must not exceed last: 5 to 7 gives ids 5, 6, 7, then End.
RowSource CountedRows(const PoolRange& range, const SerialFormat& format) {
    return
        [range, format, number = range.first, bDone = false](StagedRow& row, std::string&) mutable {
            if (bDone)
                return ISerialList::Read::End;
            row = {static_cast<std::int64_t>(number), FormatSerial(format, number), 0};
            // The last number may be the largest a 64-bit counter holds: stop on it, not after it.
            if (number == range.last)
                bDone = true;
            else
                ++number;
            return ISerialList::Read::Serial;
        };
}

// The list is borrowed and must outlive the source; only a Serial read uses up an id.
RowSource ListedRows(ISerialList& list, std::int64_t firstId) {
    return [&list, id = firstId](StagedRow& row, std::string& problem) mutable {
        ListedSerial serial;
        const ISerialList::Read read = list.Next(serial, problem);
        if (read == ISerialList::Read::Serial)
            row = {id++, std::move(serial.value), serial.line};
        return read;
    };
}
