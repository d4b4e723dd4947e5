// One connection to the shared store (PostgreSQL), with the schema made
// when missing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "RecordStoreUnit.h"
#include "StopDeadlineUnit.h"

struct pg_conn;

// The schema this program knows; T_SchemaVersion holds the version of a
// database: 1 the counter, rooms and issue records, 2 adds the card history,
// 3 the answers kept for Idempotency-Key.
constexpr int SharedStoreSchemaVersion = 3;

// How long a statement may take before its connection is given up for lost:
// a card waits on the store, and a server that hangs (stopped, its disk
// stalled) must not hold the card request for longer. The server is told the
// same limit for the statements it runs.
constexpr std::chrono::milliseconds SharedStoreStatementTime{5000};

// One connection to the shared store. Connects with a bounded wait (5 s
// unless the connection string says otherwise), creates the tables when
// missing (seeding the counter with seedCardNo), with cardHistory takes the
// step to version 2 when the database has not had it (a program that knows
// only version 1 refuses the database after that), and refuses a database
// of a later schema version. Throws EStoreUnavailable with the reason.
// With stop, no wait for the server (the connection, a statement) goes on
// past the service's stop deadline: the statement is then given up as one
// the server did not answer in time.
class TSharedStoreConnection {
public:
    TSharedStoreConnection(const std::string &connection, const std::string &desk,
                           int64_t seedCardNo, bool cardHistory = false,
                           std::chrono::milliseconds statementTime = SharedStoreStatementTime,
                           const TStopDeadline *stop = nullptr);
    ~TSharedStoreConnection();
    TSharedStoreConnection(const TSharedStoreConnection &) = delete;
    TSharedStoreConnection &operator=(const TSharedStoreConnection &) = delete;

    // The result of one statement, its values as text.
    struct TResult {
        std::vector<std::vector<std::string>> Rows; // "" for null
        int64_t RowsAffected = 0;
    };
    // Runs one statement; parameters are passed apart from it, never as part
    // of its text. Throws EStoreUnavailable when the connection is lost or
    // the server has not answered within the statement time (the connection
    // is then closed; the statement may or may not have been carried out),
    // std::runtime_error when the server refuses the statement.
    TResult Run(const char *sql, const std::vector<std::string> &parameters = {});
    bool Broken() const;
    // Takes the steps to version 3 (version 2's first) when the database has
    // not had them, under the same lock as the others. Throws as Run.
    void TakeIdempotentAnswerStep();

private:
    // Waits for the server to make the connection, at most its
    // connect_timeout (5 s unless the connection string says otherwise).
    void Connect(const char *const *keywords, const char *const *values);
    // Sends the statement and waits for its result at most the statement
    // time; null when the connection broke.
    struct pg_result *Execute(const char *sql, const std::vector<const char *> &values);
    void Close();

    pg_conn *Connection_ = nullptr; // null once closed
    std::chrono::milliseconds StatementTime_;
    const TStopDeadline *Stop_;
};
