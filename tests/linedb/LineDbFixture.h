#pragma once

#include "linedb/LineDatabase.h"
#include "tests/linedb/Engines.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A fresh line database for each test: an SQLite file in a temporary folder, or a new database
// on the test's own PostgreSQL server.
class LineDbTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override;

    // A new connection to the test's database.
    std::unique_ptr<ILineDatabase> Open();
    // Runs SQL on the database beside the library, as a person with a database shell would.
    void ExecuteRaw(const std::string& sql);

    std::string m_url;
    TempDir m_dir;
};

// A unit's JSON record as the station writes it, with the fields the tests look at.
std::string UnitRecordJson(const std::string& time, const std::string& port, std::uint64_t unit,
                           const std::string& result);
