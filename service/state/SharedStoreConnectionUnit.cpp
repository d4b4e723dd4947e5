#include "SharedStoreConnectionUnit.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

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

using TClock = std::chrono::steady_clock;

// How a wait for the server's socket ended.
enum class TSocketWait {
    Ready,   // it can be read (or written), or has an error for libpq to find
    TimeUp,  // the wait's own time has passed
    Stopped, // the service's stop deadline has come
};

// Waits until the connection's socket has one of events, at most until end
// and, with stop, until the service's stop deadline.
TSocketWait WaitForSocket(pg_conn *connection, short events, TClock::time_point end,
                          const TStopDeadline *stop)
{
    pollfd socket{PQsocket(connection), events, 0};
    for (;;) {
        const TClock::time_point now = TClock::now();
        if (now >= end)
            return TSocketWait::TimeUp;
        const bool stopped = stop != nullptr && stop->Passed();
        // Once stopped, an answer already there is still taken.
        const TClock::time_point look = stopped ? now : stop != nullptr ? stop->NextLook(end) : end;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(look - now);
        const int ready = ::poll(&socket, 1, static_cast<int>(left.count()));
        // An error of the socket itself is libpq's to find and report.
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return TSocketWait::Ready;
        if (stopped)
            return TSocketWait::Stopped;
    }
}

// The connection's connect_timeout in seconds as libpq reads it; 0: none.
int ConnectTimeoutSeconds(pg_conn *connection)
{
    int seconds = 0;
    PQconninfoOption *options = PQconninfo(connection);
    for (PQconninfoOption *option = options; option != nullptr && option->keyword != nullptr;
         ++option)
        if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr)
            seconds = std::atoi(option->val);
    PQconninfoFree(options);
    return std::max(0, seconds);
}

constexpr const char *StoppedText = "the service is stopping and waits no longer for the server";

} // namespace

TSharedStoreConnection::TSharedStoreConnection(const std::string &connection,
                                               const std::string &desk, int64_t seedCardNo,
                                               bool cardHistory,
                                               std::chrono::milliseconds statementTime,
                                               const TStopDeadline *stop)
    : StatementTime_(statementTime), Stop_(stop)
{
    // What comes before dbname is a default the connection string may
    // change; what comes after it holds whatever the string says.
    const std::string serverStatementTime =
        "-c statement_timeout=" + std::to_string(statementTime.count());
    const char *const keywords[] = {"connect_timeout", "application_name", "options", "dbname",
                                    "client_encoding", nullptr};
    const char *const values[] = {"5", desk.c_str(), serverStatementTime.c_str(),
                                  connection.c_str(), "UTF8", nullptr};
    Connect(keywords, values);
    // The server's notices ("relation already exists, skipping") are not
    // for the operator: errors come back as results.
    PQsetNoticeProcessor(
        Connection_, [](void *, const char *) {}, nullptr);
    // Statements are sent and waited for with the statement time as bound.
    PQsetnonblocking(Connection_, 1);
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
        Close();
        throw;
    } catch (const std::exception &error) {
        Close();
        throw EStoreUnavailable(Unavailable(error.what()));
    }
}

TSharedStoreConnection::~TSharedStoreConnection() { Close(); }

bool TSharedStoreConnection::Broken() const
{
    return Connection_ == nullptr || PQstatus(Connection_) != CONNECTION_OK;
}

void TSharedStoreConnection::Close()
{
    PQfinish(Connection_);
    Connection_ = nullptr;
}

void TSharedStoreConnection::Connect(const char *const *keywords, const char *const *values)
{
    // Made step by step, so that the wait is the deadline's as well as
    // connect_timeout's (which libpq keeps only when it waits itself).
    Connection_ = PQconnectStartParams(keywords, values, 1);
    if (Connection_ == nullptr)
        throw EStoreUnavailable(Unavailable("out of memory"));
    const int timeout = ConnectTimeoutSeconds(Connection_);
    const TClock::time_point end =
        timeout > 0 ? TClock::now() + std::chrono::seconds(timeout) : TClock::time_point::max();
    // Before the first step the socket is waited for as for writing.
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    std::string reason;
    while (PQstatus(Connection_) != CONNECTION_BAD && step != PGRES_POLLING_OK &&
           step != PGRES_POLLING_FAILED) {
        const TSocketWait wait = WaitForSocket(
            Connection_, step == PGRES_POLLING_WRITING ? POLLOUT : POLLIN, end, Stop_);
        if (wait == TSocketWait::TimeUp) {
            reason = "no connection to the server within " + std::to_string(timeout) +
                     " s (connect_timeout)";
            break;
        }
        if (wait == TSocketWait::Stopped) {
            reason = StoppedText;
            break;
        }
        step = PQconnectPoll(Connection_);
    }
    if (step == PGRES_POLLING_OK && PQstatus(Connection_) == CONNECTION_OK)
        return;
    if (reason.empty())
        reason = PQerrorMessage(Connection_);
    Close();
    throw EStoreUnavailable(Unavailable(reason));
}

PGresult *TSharedStoreConnection::Execute(const char *sql, const std::vector<const char *> &values)
{
    const TClock::time_point deadline = TClock::now() + StatementTime_;
    if (PQsendQueryParams(Connection_, sql, static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) == 0)
        return nullptr;
    // One statement gives one result; libpq ends the series with null.
    PGresult *result = nullptr;
    for (;;) {
        const int unsent = PQflush(Connection_);
        if (unsent < 0)
            break;
        if (unsent == 0 && !PQisBusy(Connection_)) {
            PGresult *next = PQgetResult(Connection_);
            if (next == nullptr)
                return result;
            PQclear(result);
            result = next;
            continue;
        }
        const TSocketWait wait = WaitForSocket(
            Connection_, static_cast<short>(unsent == 1 ? POLLIN | POLLOUT : POLLIN), deadline,
            Stop_);
        if (wait != TSocketWait::Ready) {
            PQclear(result);
            Close();
            throw EStoreUnavailable(Unavailable(
                wait == TSocketWait::Stopped
                    ? std::string(StoppedText)
                    : "no answer from the server within " +
                          std::to_string(StatementTime_.count()) + " ms"));
        }
        if (PQconsumeInput(Connection_) == 0)
            break;
    }
    PQclear(result);
    return nullptr;
}

TSharedStoreConnection::TResult
TSharedStoreConnection::Run(const char *sql, const std::vector<std::string> &parameters)
{
    if (Connection_ == nullptr)
        throw EStoreUnavailable(Unavailable("the connection was given up"));
    std::vector<const char *> values;
    for (const std::string &parameter : parameters)
        values.push_back(parameter.c_str());
    PGresult *result = Execute(sql, values);
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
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
        if (!Broken()) {
            try {
                Run("rollback");
            } catch (const std::exception &) {
                // The connection is given up by the caller all the same.
            }
        }
        throw;
    }
}
