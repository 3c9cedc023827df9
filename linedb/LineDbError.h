#pragma once

#include <string>

// What went wrong with the line's database, in the three kinds a run tells apart: the operator's
// input (fix it and run again), a pool with no number left (refill it), or a database that cannot
// be reached or written (the line stops until it is back).
enum class LineDbFault {
    None,
    BadInput,  // a bad URL or name, a missing pool, a duplicate, a newer schema, a claimed station
    EmptyPool, // no free number left in the pool
    Unavailable, // the database cannot be reached, read or written
};

struct LineDbError {
    LineDbFault fault = LineDbFault::None;
    std::string message; // one line for the operator, without a line end

    explicit operator bool() const { return fault != LineDbFault::None; }
};

inline LineDbError BadInput(std::string message) {
    return {LineDbFault::BadInput, std::move(message)};
}
inline LineDbError Unavailable(std::string message) {
    return {LineDbFault::Unavailable, std::move(message)};
}
