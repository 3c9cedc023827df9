#pragma once

#include <string>

// The files beside an SQLite database whose locks its programs hold, each named after what it
// guards, with any byte that a file name cannot hold written as %XX.

// "line.db" + ".station.PC-7.lock": held by a running station.
std::string StationLockSuffix(const std::string& station);
// "line.db" + ".pool.VB.writer.lock": held by the one create or import writing a pool.
std::string PoolWriterLockSuffix(const std::string& pool);
