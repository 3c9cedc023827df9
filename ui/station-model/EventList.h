#pragma once

#include "ui/station-model/StationInbox.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// One line of the event list: a unit that ended.
struct EventRow {
    std::string time; // local wall-clock time of its end, "14:03:27"
    std::string port; // the port's tile title
    std::uint64_t unit = 0;
    std::string result; // "passed", "passed · verified", "interrupted", "failed: Error occurs!"
};

// The last units of a run, newest first, at most kMaxEvents of them: older ones fall off the end.
class CEventList {
public:
    static constexpr std::size_t kMaxEvents = 100;

    void Add(const FinishedUnit& unit);
    void Clear() { m_rows.clear(); }

    const std::deque<EventRow>& Rows() const { return m_rows; }

    // The row a finished unit gives.
    static EventRow RowOf(const UnitRecord& record);

private:
    std::deque<EventRow> m_rows;
};
