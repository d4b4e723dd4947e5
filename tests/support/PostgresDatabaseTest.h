// A GoogleTest fixture for tests of the shared store: each test gets a
// database of its own in the PostgreSQL server the run shares (named from
// the fixture's stem), or is skipped, saying why, when the server's programs
// are not installed.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PostgresServer.h"

class TPostgresDatabaseTest : public ::testing::Test {
protected:
    using TRows = std::vector<std::vector<std::string>>;

    explicit TPostgresDatabaseTest(std::string stem) : Stem_(std::move(stem)) {}

    static void SetUpTestSuite()
    {
        if (TPostgresServer::Missing().empty())
            Shared_ = TPostgresServer::Shared().release();
    }
    static void TearDownTestSuite()
    {
        delete Shared_;
        Shared_ = nullptr;
    }
    void SetUp() override
    {
        if (Shared_ == nullptr)
            GTEST_SKIP() << TPostgresServer::Missing();
        Server = Shared_;
        FreshDatabase();
    }

    // Another empty database, in place of the test's first.
    void FreshDatabase()
    {
        Database = TPostgresServer::UniqueName(Stem_);
        Connection = Server->CreateDatabase(Database);
    }
    // For a test that stops the server: one of its own with the test's
    // database, not the one the other tests share.
    void UseOwnServer()
    {
        Own = std::make_unique<TPostgresServer>();
        Server = Own.get();
        Connection = Server->CreateDatabase(Database);
    }
    TRows Rows(const std::string &sql) { return Server->Query(Database, sql); }

    TPostgresServer *Server = nullptr;
    std::unique_ptr<TPostgresServer> Own;
    std::string Database;
    std::string Connection;

private:
    inline static TPostgresServer *Shared_ = nullptr;
    std::string Stem_;
};
