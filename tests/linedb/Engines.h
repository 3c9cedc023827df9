#pragma once

#include <gtest/gtest.h>

#include <string>

// The engines the same behaviours run on: an SQLite file, or the test's own PostgreSQL server.
enum class Engine { Sqlite, Postgres };

// The name a parameterised test shows for its engine.
inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}
