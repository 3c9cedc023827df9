/*
 * Writes and reads the database's fixed-width UTC times. Reading moves one position through the
 * text with two small helpers, then checks that nothing is left over and that the date and clock
 * values exist, before printing the full form.
 */
#include "linedb/UtcTime.h"

#include <cstdio>

namespace {

// Reads count digits at text[at], moving at past them.
bool Digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    // On failure the position stays put, though value may already have changed.
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool Take(std::string_view text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

} // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Flooring, unlike truncation toward zero, keeps times before 1970 right: 1 ms before the
    // epoch falls on day -1 at 23:59:59.999.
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

bool ParseUtcTime(std::string_view text, std::string& normalized, std::string& problem) {
    // Parts left out stay zero, so "2026-12-16T06:45" gives "2026-12-16T06:45:00.000Z".
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    std::size_t at = 0;
    bool bGood = Digits(text, at, 4, year) && Take(text, at, '-') && Digits(text, at, 2, month) &&
                 Take(text, at, '-') && Digits(text, at, 2, day);
    if (bGood && (Take(text, at, 'T') || Take(text, at, ' '))) {
        bGood = Digits(text, at, 2, hour) && Take(text, at, ':') && Digits(text, at, 2, minute);
        if (bGood && Take(text, at, ':')) {
            bGood = Digits(text, at, 2, second);
            // Exactly three digits must follow the point: ".5" fails here, and ".3456" leaves a
            // digit for the length check below to refuse.
            if (bGood && Take(text, at, '.'))
                bGood = Digits(text, at, 3, millisecond);
        }
        // The Z is optional, but taken only after a time; "2026-12-16Z" is refused as having text
        // left over.
        Take(text, at, 'Z');
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // The calendar check refuses days such as 2026-02-29, and a leap second written as 60 is
    // refused too.
    if (!bGood || at != text.size() || !date.ok() || hour > 23 || minute > 59 || second > 59) {
        // A char, not "\"", before the text: mingw's GCC 12 sees a false overlap in the latter.
        problem = '"' + std::string(text) +
                  "\" is not a time in UTC such as 2026-12-16 or 2026-12-16T06:45:12Z";
        return false;
    }
    char full[80];
    std::snprintf(full, sizeof full, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour,
                  minute, second, millisecond);
    normalized = full;
    return true;
}
