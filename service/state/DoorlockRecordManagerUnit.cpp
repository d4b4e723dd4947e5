/*
 * Keeps rooms, issue records, the card history and the answers for Idempotency-Key in one
 * Client.mdb SQLite file. Each public method holds the recursive Lock_, calls Open to reuse or
 * reopen the connection, and runs its SQL through TStatement, which binds parameters by name and
 * throws EDatabaseError on any SQLite failure. Room and record writes log a failure and close the
 * connection through Fail, so the next call opens the file again. The history query and the answer
 * methods close the connection and rethrow instead. Tables added after the first schema are made
 * only when first needed, by TakeSchemaSteps, and only up to the version the operation asks for.
 */
#include "DoorlockRecordManagerUnit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LogFileUnit.h"
#include "TextUnit.h"

namespace {

// A locked database is waited for this long before the operation fails.
constexpr int BusyTimeoutMs = 5000;

// Date-times are stored as local text, readable in any SQLite tool and exact
// to the millisecond.
constexpr const char *StoredDateTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";

// The schema of Client.mdb in its user_version: 0 as make-client-mdb makes it
// (Client.sql), 1 with the card history, 2 with the answers kept for
// Idempotency-Key.
constexpr int CardHistorySchemaVersion = 1;
// Also the version the answer methods pass to TakeSchemaSteps.
constexpr int IdempotentAnswerSchemaVersion = 2;
// The highest version this code knows; a file with a higher user_version is refused before any
// step is taken.
constexpr int ClientMdbSchemaVersion = 2;

// The step from version 0 to 1: only a table added, so that every program
// that reads today's tables reads them as before.
constexpr const char *CardHistoryStep =
    "CREATE TABLE T_CardHistory (\n"
    "    Id            INTEGER PRIMARY KEY,\n"
    "    OperatingTime TEXT NOT NULL,\n"
    "    Operation     TEXT NOT NULL,\n"
    "    Encoder       TEXT,\n"
    "    Client        TEXT,\n"
    "    LockNo        TEXT,\n"
    "    CardNo        INTEGER,\n"
    "    CheckOutTime  TEXT,\n"
    "    LibraryResult INTEGER,\n"
    "    Outcome       TEXT NOT NULL,\n"
    "    Reason        TEXT\n"
    ");\n"
    "CREATE INDEX T_CardHistory_LockNo ON T_CardHistory (LockNo);\n"
    "CREATE INDEX T_CardHistory_CardNo ON T_CardHistory (CardNo);\n"
    "PRAGMA user_version = 1;";

// The step from version 1 to 2, again only a table. A claim not yet answered
// has a null Status.
constexpr const char *IdempotentAnswerStep =
    "CREATE TABLE T_IdempotentAnswer (\n"
    "    Client         TEXT NOT NULL,\n"
    "    IdempotencyKey TEXT NOT NULL,\n"
    "    RequestHash    TEXT NOT NULL,\n"
    "    CreatedTime    TEXT NOT NULL,\n"
    "    Status         INTEGER,\n"
    "    ContentType    TEXT,\n"
    "    Body           TEXT,\n"
    "    PRIMARY KEY (Client, IdempotencyKey)\n"
    ");\n"
    "CREATE INDEX T_IdempotentAnswer_CreatedTime ON T_IdempotentAnswer (CreatedTime);\n"
    "PRAGMA user_version = 2;";

// Every method here catches it as std::exception, together with EConvertError from reading a date.
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement, finalised when it goes out of scope.
class TStatement {
public:
    TStatement(sqlite3 *connection, const char *sql) : Connection_(connection)
    {
        // -1 makes SQLite read the SQL up to its terminating zero. A failure to prepare throws
        // with the connection's message.
        if (sqlite3_prepare_v2(connection, sql, -1, &Statement_, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TStatement() { sqlite3_finalize(Statement_); }
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;

    void BindText(const char *name, const std::string &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before Step runs.
        Check(sqlite3_bind_text(Statement_, Index(name), value.data(),
                                static_cast<int>(value.size()), SQLITE_TRANSIENT));
    }
    void BindInteger(const char *name, int32_t value)
    {
        Check(sqlite3_bind_int(Statement_, Index(name), value));
    }
    void BindInteger64(const char *name, std::optional<int64_t> value)
    {
        // An empty optional binds SQL null, which the history query tests with "is null".
        Check(value ? sqlite3_bind_int64(Statement_, Index(name), *value)
                    : sqlite3_bind_null(Statement_, Index(name)));
    }
    void BindBool(const char *name, bool value)
    {
        Check(sqlite3_bind_int(Statement_, Index(name), value ? 1 : 0));
    }
    void BindDateTime(const char *name, TDateTime value)
    {
        // Example: 45352.5 is stored as "2024-03-01 12:00:00.000". The fixed-width text sorts in
        // time order, and the history's ">= :Since", its "order by" and the removal of old answers
        // rely on that order.
        BindText(name, FormatDateTime(StoredDateTimeFormat, value));
    }

    // True while a row is there to read.
    bool Step()
    {
        // SQLITE_ROW means a row can be read and SQLITE_DONE means the statement has finished; any
        // other result, such as busy after the timeout, throws.
        const int result = sqlite3_step(Statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            Fail();
        return false;
    }

    // 0 for null; otherwise the text this unit writes.
    TDateTime ColumnDateTime(int column)
    {
        // Null reads as 0, the value for no time stored. Any other text goes through
        // StrToDateTime, which throws EConvertError on text that is not in the stored format.
        if (sqlite3_column_type(Statement_, column) == SQLITE_NULL)
            return 0;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(Statement_, column));
        return StrToDateTime(text == nullptr ? "" : text);
    }

    std::string ColumnText(int column)
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(Statement_, column));
        // A null column reads as an empty string.
        return text == nullptr ? "" : text;
    }
    std::optional<int64_t> ColumnInteger(int column)
    {
        if (sqlite3_column_type(Statement_, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(Statement_, column);
    }

private:
    int Index(const char *name)
    {
        const int index = sqlite3_bind_parameter_index(Statement_, name);
        // A name that is not in the SQL gives index 0. It throws, instead of leaving that
        // parameter unbound and so null.
        if (index == 0)
            throw EDatabaseError(std::string("Parameter ") + name + " not found");
        return index;
    }
    void Check(int result)
    {
        if (result != SQLITE_OK)
            Fail();
    }
    // The message of the connection's latest error.
    [[noreturn]] void Fail() { throw EDatabaseError(sqlite3_errmsg(Connection_)); }

    sqlite3 *Connection_;
    sqlite3_stmt *Statement_ = nullptr;
};

} // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::string databaseFile, TLogFile &log)
    : DatabaseFile_(std::move(databaseFile)), Log_(log)
{
    // Opens the file at once, so a missing or unreadable file is logged at start. Nothing is
    // thrown: the connection stays null and each later call tries Open again.
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    try {
        Open();
    } catch (const std::exception &error) {
        Log_.WriteLog(OneLineText(error.what()));
    }
}

// SQLite treats closing a null connection as a no-op, so this also holds when the file never
// opened.
TDoorlockRecordManager::~TDoorlockRecordManager() { sqlite3_close_v2(Connection_); }

void TDoorlockRecordManager::Open()
{
    // A Client.mdb replaced while the service runs (a backup put back) is
    // opened afresh; the old connection would go on writing into the file
    // that was taken away.
    struct stat file {};
    // A failing stat, meaning the file is gone, counts as replaced as well.
    if (Connection_ != nullptr && (stat(DatabaseFile_.c_str(), &file) != 0 ||
                                   file.st_dev != OpenedDevice_ || file.st_ino != OpenedInode_))
        Close();
    // A file that was read-only when it was opened gives a connection that
    // stays read-only: once the file may be written, it is opened afresh, so
    // the first record after the permissions are mended is not lost.
    if (Connection_ != nullptr && sqlite3_db_readonly(Connection_, "main") == 1 &&
        faccessat(AT_FDCWD, DatabaseFile_.c_str(), W_OK, AT_EACCESS) == 0)
        Close();
    if (Connection_ != nullptr)
        return;
    sqlite3 *connection = nullptr;
    // Read and write only: the service never makes the file.
    const int result = sqlite3_open_v2(DatabaseFile_.c_str(), &connection,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::string failure;
    if (result != SQLITE_OK) {
        failure = connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
    } else {
        // Set before the first read, so even the header check below waits for a lock held by
        // another process.
        sqlite3_busy_timeout(connection, BusyTimeoutMs);
        // Reads the file's header, so a file that is not a database is found
        // now rather than by the first statement.
        if (sqlite3_exec(connection, "PRAGMA schema_version", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            failure = sqlite3_errmsg(connection);
    }
    if (!failure.empty()) {
        // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed here
        // too.
        sqlite3_close_v2(connection);
        throw EDatabaseError("Cannot open database " + DatabaseFile_ + ": " + failure);
    }
    Connection_ = connection;
    // The device and inode identify the file that is now open; the check at the top of Open
    // compares them on every call.
    if (stat(DatabaseFile_.c_str(), &file) == 0) {
        OpenedDevice_ = file.st_dev;
        OpenedInode_ = file.st_ino;
    }
}

void TDoorlockRecordManager::Close()
{
    sqlite3_close_v2(Connection_);
    Connection_ = nullptr;
    // Reset so that a file opened again, which may be a different file, has its schema version
    // read again.
    SchemaSeen_ = 0;
}

int TDoorlockRecordManager::SchemaVersion()
{
    // A file that never set user_version reads 0.
    TStatement query(Connection_, "PRAGMA user_version");
    query.Step();
    return static_cast<int>(query.ColumnInteger(0).value_or(0));
}

void TDoorlockRecordManager::TakeSchemaSteps(int needed)
{
    // SchemaSeen_ holds the version reached on this connection, so later calls skip the
    // transaction entirely.
    if (SchemaSeen_ >= needed)
        return;
    // Taken inside one write transaction, so that of two services (or a
    // service and a --history) starting on one file only the first takes it.
    if (sqlite3_exec(Connection_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw EDatabaseError(sqlite3_errmsg(Connection_));
    try {
        // Read after the write lock is held, so a step taken meanwhile by another process is seen
        // and not taken twice.
        const int version = SchemaVersion();
        if (version > ClientMdbSchemaVersion)
            throw EDatabaseError(DatabaseFile_ + " has schema version " + std::to_string(version) +
                                 ", this program knows up to " +
                                 std::to_string(ClientMdbSchemaVersion));
        const auto step = [this](const char *sql, const char *what) {
            char *message = nullptr;
            if (sqlite3_exec(Connection_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
                const std::string reason = message != nullptr ? message : "unknown failure";
                sqlite3_free(message);
                throw EDatabaseError(std::string("Cannot add ") + what + " to " + DatabaseFile_ +
                                     ": " + reason);
            }
        };
        // Only the steps the operation needs: a desk that keeps no answers
        // leaves a file that programs knowing version 1 still use.
        if (version < 1)
            step(CardHistoryStep, "the card history");
        // Each step sets user_version itself, inside this transaction. Example: a version-0 file
        // gets only the history table when needed is 1; when needed is 2, it gets both tables and
        // ends at 2.
        if (version < 2 && needed >= 2)
            step(IdempotentAnswerStep, "the kept answers");
        if (sqlite3_exec(Connection_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw EDatabaseError(sqlite3_errmsg(Connection_));
        // max: a file already at 2 when only 1 is needed records 2, so later calls that need 2
        // skip the transaction too.
        SchemaSeen_ = std::max(version, needed);
    } catch (...) {
        // Undoes any step already taken in this transaction. SchemaSeen_ is left unchanged, so the
        // next call tries again.
        sqlite3_exec(Connection_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void TDoorlockRecordManager::Fail(const std::exception &error)
{
    // The message is logged as one line and not thrown: a write that fails does not reach the
    // caller.
    Log_.WriteLog(OneLineText(error.what()));
    // Opened again by the next operation: a file that was read-only or empty
    // and has been mended since is then used as it is now.
    Close();
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string &roomNo)
{
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    try {
        Open();
        TStatement query(Connection_, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        query.BindText(":RoomNo", roomNo);
        // A room that is not in T_Room reads as 0, the same as one with no time stored. A failure
        // is logged and also returns 0.
        return query.Step() ? query.ColumnDateTime(0) : 0;
    } catch (const std::exception &error) {
        Fail(error);
        return 0;
    }
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string &roomNo,
                                                   TDateTime lastCheckInTime)
{
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    int changed = 0;
    try {
        Open();
        TStatement query(Connection_,
                         "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        query.BindDateTime(":LastCheckInTime", lastCheckInTime);
        query.BindText(":RoomNo", roomNo);
        query.Step();
        // The number of rows the update changed; 0 means the room is not in T_Room yet.
        changed = sqlite3_changes(Connection_);
    } catch (const std::exception &error) {
        Fail(error);
        return;
    }
    // Runs outside the try, and AddRoom takes Lock_ again on the same thread, which the recursive
    // mutex allows. After a failed update this line is not reached, because of the return.
    if (changed == 0)
        AddRoom(roomNo, lastCheckInTime);
}

void TDoorlockRecordManager::AddRoom(const std::string &roomNo, TDateTime lastCheckInTime)
{
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    try {
        Open();
        TStatement query(Connection_, "insert into T_Room(RoomNo, LastCheckInTime) "
                                      "Values(:RoomNo, :LastCheckInTime)");
        query.BindText(":RoomNo", roomNo);
        query.BindDateTime(":LastCheckInTime", lastCheckInTime);
        query.Step();
    } catch (const std::exception &error) {
        Fail(error);
        return;
    }
    // Logged only when the insert ran without an error.
    Log_.WriteLog("新建房间" + roomNo);
}

void TDoorlockRecordManager::AddIssueCardRecord(
    const std::string &registerId, const std::string &cardNo, const std::string &roomNo,
    int32_t cardType, TDateTime lastCheckInTime, TDateTime checkInTime, TDateTime checkOutTime,
    bool isCopy, const std::string &guestName, TDateTime opratingTime)
{
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    try {
        Open();
        TStatement query(
            Connection_,
            "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
            "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
            " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
            ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        // In T_IssueCardRecord the card number is bound as text, while the history binds it as an
        // integer.
        query.BindText(":RegisterId", registerId);
        query.BindText(":CardNo", cardNo);
        query.BindText(":RoomNo", roomNo);
        query.BindInteger(":CardType", cardType);
        query.BindDateTime(":LastCheckInTime", lastCheckInTime);
        query.BindDateTime(":CheckInTime", checkInTime);
        query.BindDateTime(":CheckOutTime", checkOutTime);
        query.BindBool(":IsCopy", isCopy);
        query.BindText(":GuestName", guestName);
        query.BindDateTime(":OpratingTime", opratingTime);
        query.Step();
    } catch (const std::exception &error) {
        // The failure is logged and the connection closed; the caller gets no error.
        Fail(error);
    }
}

void TDoorlockRecordManager::AddCardHistory(const TCardHistoryRecord &record)
{
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    try {
        Open();
        // The history table is made on the first history write, not when the file is opened.
        TakeSchemaSteps(CardHistorySchemaVersion);
        TStatement query(Connection_,
                         "insert into T_CardHistory(OperatingTime, Operation, Encoder, Client,"
                         " LockNo, CardNo, CheckOutTime, LibraryResult, Outcome, Reason)"
                         " Values(:OperatingTime, :Operation, :Encoder, :Client, :LockNo,"
                         " :CardNo, :CheckOutTime, :LibraryResult, :Outcome, :Reason)");
        query.BindDateTime(":OperatingTime", record.Time);
        query.BindText(":Operation", record.Operation);
        query.BindText(":Encoder", record.Encoder);
        query.BindText(":Client", record.Client);
        query.BindText(":LockNo", record.LockNo);
        query.BindInteger64(":CardNo", record.CardNo);
        // A check-out time of 0 is left unbound, and SQLite stores an unbound parameter as null.
        // ColumnDateTime reads that null back as 0.
        if (record.CheckOutTime != 0)
            query.BindDateTime(":CheckOutTime", record.CheckOutTime);
        query.BindInteger64(":LibraryResult", record.LibraryResult);
        query.BindText(":Outcome", record.Outcome);
        query.BindText(":Reason", record.Reason);
        query.Step();
    } catch (const std::exception &error) {
        Fail(error);
    }
}

std::vector<TCardHistoryRecord>
TDoorlockRecordManager::CardHistory(const TCardHistoryFilter &filter)
{
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    std::vector<TCardHistoryRecord> records;
    try {
        Open();
        // Reading takes no schema steps, so a query never changes the file. A file below version 1
        // has no T_CardHistory and gives an empty list.
        if (SchemaVersion() < CardHistorySchemaVersion)
            return records; // no record written yet
        // Each filter part switches itself off: an empty :LockNo, a null :CardNo and :FailedOnly 0
        // each match every row. A Since of 0 binds "1899-12-30 00:00:00.000", which is before
        // every stored time. Records with the same time come out in Id order, the order they were
        // inserted.
        TStatement query(
            Connection_,
            "select OperatingTime, Operation, Encoder, Client, LockNo, CardNo, CheckOutTime,"
            " LibraryResult, Outcome, Reason from T_CardHistory"
            " where (:LockNo = '' or LockNo = :LockNo) and (:CardNo is null or CardNo = :CardNo)"
            " and OperatingTime >= :Since and (:FailedOnly = 0 or Outcome <> 'done')"
            " order by OperatingTime, Id");
        query.BindText(":LockNo", filter.LockNo);
        query.BindInteger64(":CardNo", filter.CardNo);
        query.BindDateTime(":Since", filter.Since);
        query.BindBool(":FailedOnly", filter.FailedOnly);
        while (query.Step()) {
            TCardHistoryRecord record;
            record.Time = query.ColumnDateTime(0);
            record.Operation = query.ColumnText(1);
            record.Encoder = query.ColumnText(2);
            record.Client = query.ColumnText(3);
            record.LockNo = query.ColumnText(4);
            record.CardNo = query.ColumnInteger(5);
            record.CheckOutTime = query.ColumnDateTime(6);
            if (const std::optional<int64_t> code = query.ColumnInteger(7))
                record.LibraryResult = static_cast<int32_t>(*code);
            record.Outcome = query.ColumnText(8);
            record.Reason = query.ColumnText(9);
            records.push_back(std::move(record));
        }
    } catch (const std::exception &error) {
        // Unlike the writes, the query rethrows the error as one line, so the caller can report
        // why no list came back. The connection is closed, so the next call opens the file again.
        Close();
        throw std::runtime_error(OneLineText(error.what()));
    }
    return records;
}

namespace {

// One write transaction, rolled back unless committed.
class TWriteTransaction {
public:
    explicit TWriteTransaction(sqlite3 *connection) : Connection_(connection)
    {
        // IMMEDIATE takes the write lock at once, so a read and the write that depends on it
        // cannot be split by another connection.
        if (sqlite3_exec(Connection_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw EDatabaseError(sqlite3_errmsg(Connection_));
    }
    ~TWriteTransaction()
    {
        // Connection_ is null only after a successful Commit, so any early return or exception
        // that leaves the scope rolls the transaction back.
        if (Connection_ != nullptr)
            sqlite3_exec(Connection_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TWriteTransaction(const TWriteTransaction &) = delete;
    TWriteTransaction &operator=(const TWriteTransaction &) = delete;

    void Commit()
    {
        if (sqlite3_exec(Connection_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw EDatabaseError(sqlite3_errmsg(Connection_));
        Connection_ = nullptr;
    }

private:
    sqlite3 *Connection_;
};

} // namespace

template <typename TOperation>
auto TDoorlockRecordManager::KeptAnswers(TOperation operation)
{
    // Every answer operation first brings the file to schema version 2. Any failure closes the
    // connection and is rethrown as one line.
    std::lock_guard<std::recursive_mutex> hold(Lock_);
    try {
        Open();
        TakeSchemaSteps(IdempotentAnswerSchemaVersion);
        return operation();
    } catch (const std::exception &error) {
        Close();
        throw std::runtime_error(OneLineText(error.what()));
    }
}

TIdempotentClaim TDoorlockRecordManager::ClaimIdempotentRequest(const TIdempotentRequest &request,
                                                                TDateTime now)
{
    // The transaction is begun inside the operation, after TakeSchemaSteps has committed its own.
    return KeptAnswers([&] {
        // Read and claimed in one transaction: of two services on one file,
        // one claims and the other finds the claim.
        TWriteTransaction transaction(Connection_);
        {
            TStatement query(Connection_,
                             "select RequestHash, CreatedTime, Status, ContentType, Body"
                             " from T_IdempotentAnswer where Client=:Client and"
                             " IdempotencyKey=:IdempotencyKey");
            query.BindText(":Client", request.Client);
            query.BindText(":IdempotencyKey", request.Key);
            // Leaving the lambda with a record that is still live rolls the transaction back,
            // which changes nothing, since only a read was made.
            if (query.Step()) {
                const std::optional<int64_t> status = query.ColumnInteger(2);
                // A null Status marks a claim that has not been answered yet.
                if (IdempotentRecordLive(query.ColumnDateTime(1), status.has_value(), now))
                    return IdempotentClaimOf(query.ColumnText(0), status.has_value(),
                                             {static_cast<unsigned>(status.value_or(0)),
                                              query.ColumnText(3), query.ColumnText(4)},
                                             request);
            }
        }
        // "insert or replace" overwrites a record under the same Client and key that is no longer
        // live. Status, ContentType and Body are left null, which marks the new claim as
        // unanswered.
        TStatement claim(Connection_,
                         "insert or replace into T_IdempotentAnswer(Client, IdempotencyKey,"
                         " RequestHash, CreatedTime) Values(:Client, :IdempotencyKey,"
                         " :RequestHash, :CreatedTime)");
        claim.BindText(":Client", request.Client);
        claim.BindText(":IdempotencyKey", request.Key);
        claim.BindText(":RequestHash", request.RequestHash);
        claim.BindDateTime(":CreatedTime", now);
        claim.Step();
        // The fresh claim is returned only after the commit succeeds; a failed commit throws and
        // rolls back.
        transaction.Commit();
        return TIdempotentClaim{};
    });
}

void TDoorlockRecordManager::KeepIdempotentAnswer(const TIdempotentRequest &request,
                                                  const TKeptAnswer &answer)
{
    KeptAnswers([&] {
        TStatement query(Connection_,
                         "update T_IdempotentAnswer set Status=:Status, ContentType=:ContentType,"
                         " Body=:Body where Client=:Client and IdempotencyKey=:IdempotencyKey"
                         " and RequestHash=:RequestHash and Status is null");
        query.BindInteger(":Status", static_cast<int32_t>(answer.Status));
        query.BindText(":ContentType", answer.ContentType);
        query.BindText(":Body", answer.Body);
        query.BindText(":Client", request.Client);
        query.BindText(":IdempotencyKey", request.Key);
        query.BindText(":RequestHash", request.RequestHash);
        query.Step();
    });
}

void TDoorlockRecordManager::ReleaseIdempotentRequest(const TIdempotentRequest &request)
{
    KeptAnswers([&] {
        TStatement query(Connection_, "delete from T_IdempotentAnswer where Client=:Client and"
                                      " IdempotencyKey=:IdempotencyKey and RequestHash=:RequestHash"
                                      " and Status is null");
        query.BindText(":Client", request.Client);
        query.BindText(":IdempotencyKey", request.Key);
        query.BindText(":RequestHash", request.RequestHash);
        query.Step();
    });
}

void TDoorlockRecordManager::RemoveIdempotentAnswersBefore(TDateTime time)
{
    KeptAnswers([&] {
        TStatement query(Connection_,
                         "delete from T_IdempotentAnswer where CreatedTime < :CreatedTime");
        query.BindDateTime(":CreatedTime", time);
        query.Step();
    });
}
