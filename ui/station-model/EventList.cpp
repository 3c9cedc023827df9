/*
 * Turns the record of an ended unit into display text and keeps those rows newest first, dropping
 * from the back once the limit is passed.
 */
#include "ui/station-model/EventList.h"

#include "ui/station-model/LocalTime.h"
#include "ui/station-model/PortLabels.h"
#include "ui/station-model/StationFormat.h"

EventRow CEventList::RowOf(const UnitRecord& record) {
    EventRow row;
    row.time = FormatLocalClock(record.time);
    row.port = TileTitle(record.port);
    row.unit = record.unit;
    row.result = UnitResultName(record.result);
    // An absent verified value counts as not verified, so the row stays plain "passed".
    if (record.result == UnitResult::Passed && record.verified.value_or(false))
        row.result += kVerifiedSuffix;
    if (record.result == UnitResult::Failed && !record.status.empty())
        row.result += ": " + record.status;
    return row;
}

void CEventList::Add(const FinishedUnit& unit) {
    m_rows.push_front(RowOf(unit.record));
    while (m_rows.size() > kMaxEvents)
        m_rows.pop_back();
}
