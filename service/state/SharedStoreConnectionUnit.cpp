#include "SharedStoreConnectionUnit.h"

#include <libpq-fe.h>

#include "TextUnit.h"

namespace {

// Held while a service looks at the schema and creates what is missing, so
// that two desks starting at once do not both create the tables.
constexpr const char *SchemaLock = "select pg_advisory_xact_lock(4700141)";

const char *const SchemaVersion1[] = {
    "create table T_CardCounter ("
    " OnlyRow boolean primary key default true check (OnlyRow),"
    " CurrentCardNo bigint not null)",
    "create table T_Room ("
    " RoomNo text primary key,"
    " LastCheckInTime timestamp(3),"
    " Desk text)",
    // RecordKey makes a record written twice (a statement run again after a
    // lost connection, a migration run again) one row.
    "create table T_IssueCardRecord ("
    " RecordKey text primary key,"
    " RegisterId text, CardNo text, RoomNo text, CardType integer,"
    " LastCheckInTime timestamp(3), CheckInTime timestamp(3), CheckOutTime timestamp(3),"
    " IsCopy boolean not null, GuestName text, OpratingTime timestamp(3),"
    " Desk text)",
    "create index T_IssueCardRecord_CardNo on T_IssueCardRecord (CardNo)",
};

// The card history. Id gives the order of records of one millisecond;
// RecordKey makes a record written twice (a statement run again after a lost
// connection) one row.
const char *const SchemaVersion2[] = {
    "create table T_CardHistory ("
    " Id bigserial not null,"
    " RecordKey text primary key,"
    " OperatingTime timestamp(3) not null, Operation text not null, Encoder text, Client text,"
    " LockNo text, CardNo bigint, CheckOutTime timestamp(3), LibraryResult integer,"
    " Outcome text not null, Reason text, Desk text)",
    "create index T_CardHistory_LockNo on T_CardHistory (LockNo)",
    "create index T_CardHistory_CardNo on T_CardHistory (CardNo)",
    "create index T_CardHistory_OperatingTime on T_CardHistory (OperatingTime, Id)",
};

// The answers kept for Idempotency-Key. ClaimId tells a claim run again
// after a lost connection from another desk's claim of the same key; Status
// is null while the request is being served.
const char *const SchemaVersion3[] = {
    "create table T_IdempotentAnswer ("
    " Client text not null, IdempotencyKey text not null, RequestHash text not null,"
    " CreatedTime timestamp(3) not null, ClaimId text not null,"
    " Status integer, ContentType text, Body text, Desk text,"
    " primary key (Client, IdempotencyKey))",
    "create index T_IdempotentAnswer_CreatedTime on T_IdempotentAnswer (CreatedTime)",
};

std::string Unavailable(const std::string &reason)
{
    return OneLineText("共享存储不可用: " + reason);
}

} // namespace

TSharedStoreConnection::TSharedStoreConnection(const std::string &connection,
                                               const std::string &desk, int64_t seedCardNo,
                                               bool cardHistory)
{
    // What comes before dbname is a default the connection string may
    // change; what comes after it holds whatever the string says.
    const char *const keywords[] = {"connect_timeout", "application_name", "dbname",
                                    "client_encoding", nullptr};
    const char *const values[] = {"5", desk.c_str(), connection.c_str(), "UTF8", nullptr};
    Connection_ = PQconnectdbParams(keywords, values, 1);
    if (Connection_ == nullptr)
        throw EStoreUnavailable(Unavailable("out of memory"));
    if (PQstatus(Connection_) != CONNECTION_OK) {
        const std::string reason = PQerrorMessage(Connection_);
        PQfinish(Connection_);
        Connection_ = nullptr;
        throw EStoreUnavailable(Unavailable(reason));
    }
    // The server's notices ("relation already exists, skipping") are not
    // for the operator: errors come back as results.
    PQsetNoticeProcessor(
        Connection_, [](void *, const char *) {}, nullptr);
    try {
        Run("begin");
        Run(SchemaLock);
        Run("create table if not exists T_SchemaVersion (Version integer not null)");
        const TResult version = Run("select max(Version) from T_SchemaVersion");
        const std::string found = version.Rows.at(0).at(0);
        int current = found.empty() ? 0 : std::stoi(found);
        if (current > SharedStoreSchemaVersion)
            throw EStoreUnavailable(Unavailable("the database has schema version " + found +
                                                ", this program knows up to " +
                                                std::to_string(SharedStoreSchemaVersion)));
        if (current == 0) {
            for (const char *statement : SchemaVersion1)
                Run(statement);
            Run("insert into T_CardCounter(CurrentCardNo) values ($1)",
                {std::to_string(seedCardNo)});
            Run("insert into T_SchemaVersion(Version) values (1)");
            current = 1;
        }
        // Only with the card history on: a store of desks that keep none
        // stays one that every desk's program can use.
        if (cardHistory && current == 1) {
            for (const char *statement : SchemaVersion2)
                Run(statement);
            Run("insert into T_SchemaVersion(Version) values (2)");
        }
        Run("commit");
    } catch (const EStoreUnavailable &) {
        PQfinish(Connection_);
        throw;
    } catch (const std::exception &error) {
        PQfinish(Connection_);
        throw EStoreUnavailable(Unavailable(error.what()));
    }
}

TSharedStoreConnection::~TSharedStoreConnection() { PQfinish(Connection_); }

bool TSharedStoreConnection::Broken() const { return PQstatus(Connection_) != CONNECTION_OK; }

TSharedStoreConnection::TResult
TSharedStoreConnection::Run(const char *sql, const std::vector<std::string> &parameters)
{
    std::vector<const char *> values;
    for (const std::string &parameter : parameters)
        values.push_back(parameter.c_str());
    PGresult *result = PQexecParams(Connection_, sql, static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string reason =
            result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(Connection_);
        PQclear(result);
        if (Broken())
            throw EStoreUnavailable(Unavailable(reason));
        throw std::runtime_error(OneLineText("共享存储: " + reason));
    }
    TResult rows;
    for (int row = 0; row < PQntuples(result); ++row) {
        rows.Rows.emplace_back();
        for (int column = 0; column < PQnfields(result); ++column)
            rows.Rows.back().emplace_back(PQgetvalue(result, row, column));
    }
    const char *affected = PQcmdTuples(result);
    rows.RowsAffected = affected[0] != '\0' ? std::stoll(affected) : 0;
    PQclear(result);
    return rows;
}

void TSharedStoreConnection::TakeIdempotentAnswerStep()
{
    try {
        Run("begin");
        Run(SchemaLock);
        const TResult version = Run("select max(Version) from T_SchemaVersion");
        const int current = std::stoi(version.Rows.at(0).at(0));
        if (current < 2) {
            for (const char *statement : SchemaVersion2)
                Run(statement);
            Run("insert into T_SchemaVersion(Version) values (2)");
        }
        if (current < 3) {
            for (const char *statement : SchemaVersion3)
                Run(statement);
            Run("insert into T_SchemaVersion(Version) values (3)");
        }
        Run("commit");
    } catch (...) {
        if (!Broken())
            PQclear(PQexec(Connection_, "rollback"));
        throw;
    }
}
