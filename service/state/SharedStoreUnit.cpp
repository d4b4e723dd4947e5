/*
 * Implements the record store over one shared PostgreSQL database, sending every statement through
 * Run, which connects when there is no connection and runs a statement once more after a lost one.
 * Each public operation takes Lock_ first, because Run, RaiseCounter, NextRecordKey and
 * RunOnKeptAnswers share one connection, the record key count and the kept answers flag, and
 * expect their caller to hold it. The card counter moves only through single UPDATE statements
 * that lock the counter row. Records and idempotency claims carry a key made before the statement,
 * so a statement run a second time finds its own row. The room and record writes log their errors
 * and go on; NextCardNo, CardHistory and the idempotency answers pass errors to the caller.
 */
#include "SharedStoreUnit.h"

#include <cstdio>
#include <random>

#include <unistd.h>

#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "TextUnit.h"

namespace {

// Date-times travel as local text, exact to the millisecond like Client.mdb's.
constexpr const char *StoredDateTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";
// Reads a time back as text in the same shape as StoredDateTimeFormat, so that what is written and
// what is read agree to the millisecond.
constexpr const char *ReadDateTime = "to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS')";

std::string DateTimeText(TDateTime value) { return FormatDateTime(StoredDateTimeFormat, value); }

std::string HostName()
{
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
    // stays a terminator even when a long name is cut short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

} // namespace

// PostgreSQL's mod keeps the sign of the dividend, so the outer add-and-mod brings the gap into
// 0..16777213 whatever its sign. For example, with the counter at 16777210 and $1 at 5: 5 -
// 16777210 = -16777205, plus 16777214 gives 9, so the counter is behind. With the counter at 200
// and $1 at 100 the gap is 16777114, above 8388606, so it is not behind. A $1 of -1 fails the
// first test.
std::string SharedCounterBehind(const std::string &counter)
{
    return "($1::bigint >= 0 and mod(mod($1::bigint - " + counter +
           ", 16777214) + 16777214, 16777214) between 1 and 8388606)";
}

std::string DeskName(const TSysOption &sysOption)
{
    if (!sysOption.Desk.empty())
        return sysOption.Desk;
    // Two services on one host differ by their port, so they still get different names.
    return HostName() + ":" + std::to_string(sysOption.DoorlockPortNo);
}

// The key base is built from two random_device draws, the first shifted up 32 bits and the second
// XORed in, so keys from a restarted service, whose record count begins again at 0, still differ
// from its earlier ones.
TSharedStore::TSharedStore(std::string connection, std::string desk, TOption &option, TLogFile &log,
                           bool cardHistory, const TStopDeadline *stop)
    : ConnectionString_(std::move(connection)), Desk_(std::move(desk)), CardHistory_(cardHistory),
      Stop_(stop), Option_(option), Log_(log),
      RecordKeyBase_(std::random_device{}() * 0x100000000ull ^ std::random_device{}())
{
    // Held through RaiseCounter, which, like Run, expects Lock_ to be held.
    std::lock_guard<std::mutex> hold(Lock_);
    try {
        Connection_ = std::make_unique<TSharedStoreConnection>(
            ConnectionString_, Desk_, Option_.CurrentCardNo, CardHistory_,
            SharedStoreStatementTime, Stop_);
    } catch (const std::exception &error) {
        // Connection_ stays null, so the next Run connects again. The counter is then raised by
        // the next NextCardNo instead of here.
        Log_.WriteLog(OneLineText(error.what()));
        return;
    }
    // At start, not only at this desk's next card: after a store is restored
    // with the services stopped, every desk started raises it past the
    // numbers it used before any desk takes one.
    RaiseCounter();
}

TSharedStore::~TSharedStore() = default;

TSharedStoreConnection::TResult TSharedStore::Run(const char *sql,
                                                  const std::vector<std::string> &parameters)
{
    // Only two rounds are made: a lost connection in the first is tried again on a fresh
    // connection, and a second loss is rethrown. A failure to connect happens outside the try, so
    // it reaches the caller at once.
    for (int attempt = 0;; ++attempt) {
        if (Connection_ == nullptr || Connection_->Broken()) {
            Connection_.reset();
            Connection_ = std::make_unique<TSharedStoreConnection>(
                ConnectionString_, Desk_, Option_.CurrentCardNo, CardHistory_,
                SharedStoreStatementTime, Stop_);
        }
        try {
            return Connection_->Run(sql, parameters);
        } catch (const EStoreUnavailable &) {
            Connection_.reset();
            // Once the stop deadline has passed, a statement cut off is not run again.
            if (attempt > 0 || (Stop_ != nullptr && Stop_->Passed()))
                throw;
        }
    }
}

void TSharedStore::LogRaise(const std::string &before, const std::string &after)
{
    Log_.WriteLog("共享存储: the card counter was at " + before + ", below " +
                  std::to_string(Option_.LastSharedCardNo) +
                  " that this desk took last (Option.ini LastSharedCardNo): raised to " + after +
                  " so that no number is handed out twice");
}

void TSharedStore::RaiseCounter()
{
    // A negative LastSharedCardNo means this desk has taken no number, so there is nothing to
    // raise.
    if (Option_.LastSharedCardNo < 0)
        return;
    try {
        // The where clause matches only a counter that is behind, so no row comes back when the
        // counter is level or ahead. For example, with the counter at 90 and LastSharedCardNo at
        // 100, it is set to 100 and the 90 that it held is returned for the log.
        const auto raised = Run(
            (std::string("with Before as (select CurrentCardNo from T_CardCounter for update)"
                         " update T_CardCounter set CurrentCardNo = $1::bigint from Before"
                         " where ") +
             SharedCounterBehind("T_CardCounter.CurrentCardNo") + " returning Before.CurrentCardNo")
                .c_str(),
            {std::to_string(Option_.LastSharedCardNo)});
        if (!raised.Rows.empty())
            LogRaise(raised.Rows[0][0], std::to_string(Option_.LastSharedCardNo));
    } catch (const std::exception &error) {
        // The next card raises it as well.
        Log_.WriteLog(OneLineText(error.what()));
    }
}

int64_t TSharedStore::NextCardNo()
{
    std::lock_guard<std::mutex> hold(Lock_);
    int64_t cardNo = 0;
    try {
        // The same rule as Option.ini's counter: 1 .. 16777213, then 0. A
        // counter behind this desk's last number is raised to it first, in
        // the same statement, so no other desk can take a number between.
        const auto taken =
            Run((std::string("with Before as (select CurrentCardNo from T_CardCounter for update)"
                             " update T_CardCounter set CurrentCardNo = (case when ") +
                 SharedCounterBehind("T_CardCounter.CurrentCardNo") +
                 " then $1::bigint else T_CardCounter.CurrentCardNo end + 1) % 16777214"
                 " from Before returning T_CardCounter.CurrentCardNo, Before.CurrentCardNo, " +
                 SharedCounterBehind("Before.CurrentCardNo"))
                    .c_str(),
                {std::to_string(Option_.LastSharedCardNo)});
        // No row means T_CardCounter has no counter row to update.
        if (taken.Rows.size() != 1)
            throw std::runtime_error("共享存储: T_CardCounter holds no counter");
        cardNo = std::stoll(taken.Rows[0][0]);
        // PostgreSQL returns a boolean as the text "t" or "f".
        if (taken.Rows[0][2] == "t")
            LogRaise(taken.Rows[0][1], std::to_string(Option_.LastSharedCardNo));
    } catch (const EStoreUnavailable &) {
        throw;
    } catch (const std::exception &error) {
        // Any other failure is rethrown as EStoreUnavailable, so a caller meets one exception type
        // whenever no number was taken.
        throw EStoreUnavailable(OneLineText(error.what()));
    }
    try {
        // Kept before the card is written, and in the order the numbers
        // were taken: the desk's last number never goes back.
        Option_.SetCurrentCardNo(cardNo);
    } catch (const std::exception &error) {
        // The number is safe on the server; only a restore of the store
        // would not be raised past it.
        Log_.WriteLog(OneLineText(error.what()));
    }
    return cardNo;
}

TDateTime TSharedStore::ReadLastCheckInTime(const std::string &roomNo)
{
    std::lock_guard<std::mutex> hold(Lock_);
    try {
        const auto found =
            Run((std::string("select ") + ReadDateTime + " from T_Room where RoomNo=$1").c_str(),
                {roomNo});
        // A room that is missing, or has a null time (empty text), reads as 0.
        if (found.Rows.empty() || found.Rows[0][0].empty())
            return 0;
        return StrToDateTime(found.Rows[0][0]);
    } catch (const EStoreUnavailable &) {
        throw;
    } catch (const std::exception &error) {
        // Errors other than a lost store are logged and read as no time. EStoreUnavailable goes on
        // to the caller.
        Log_.WriteLog(OneLineText(error.what()));
        return 0;
    }
}

void TSharedStore::WriteLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime)
{
    std::lock_guard<std::mutex> hold(Lock_);
    bool added = false;
    try {
        // One statement, so that a room another desk adds meanwhile is
        // updated rather than added twice.
        const auto result = Run("insert into T_Room(RoomNo, LastCheckInTime, Desk)"
                                " values ($1, $2::timestamp, $3)"
                                " on conflict (RoomNo) do update set"
                                " LastCheckInTime = excluded.LastCheckInTime, Desk = excluded.Desk"
                                " returning xmax = 0",
                                {roomNo, DateTimeText(lastCheckInTime), Desk_});
        // xmax is 0 only for a row this statement inserted, not for one updated by the conflict
        // branch, so only a new room is logged.
        added = !result.Rows.empty() && result.Rows[0][0] == "t";
    } catch (const std::exception &error) {
        // Every error, a lost store included, is logged here and not passed on.
        Log_.WriteLog(OneLineText(error.what()));
        return;
    }
    if (added)
        Log_.WriteLog("新建房间" + roomNo);
}

void TSharedStore::InsertRoom(const std::string &roomNo, TDateTime lastCheckInTime)
{
    std::lock_guard<std::mutex> hold(Lock_);
    int64_t added = 0;
    try {
        // A room another desk added meanwhile keeps its time.
        added = Run("insert into T_Room(RoomNo, LastCheckInTime, Desk)"
                    " values ($1, $2::timestamp, $3) on conflict (RoomNo) do nothing",
                    {roomNo, DateTimeText(lastCheckInTime), Desk_})
                    .RowsAffected;
    } catch (const std::exception &error) {
        Log_.WriteLog(OneLineText(error.what()));
        return;
    }
    // The conflict branch leaves RowsAffected at 0, so only a room actually added is logged.
    if (added > 0)
        Log_.WriteLog("新建房间" + roomNo);
}

std::string TSharedStore::NextRecordKey()
{
    char key[40];
    // The result is Desk_, a slash, the base as 16 hex digits, a slash and the count. For example,
    // base 0x1f and the third record give "/000000000000001f/3". Forty bytes hold two slashes, 16
    // hex digits, up to 20 decimal digits and the terminator.
    std::snprintf(key, sizeof key, "/%016llx/%llu", static_cast<unsigned long long>(RecordKeyBase_),
                  static_cast<unsigned long long>(++RecordsWritten_));
    return Desk_ + key;
}

void TSharedStore::InsertIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                                      const std::string &roomNo, int32_t cardType,
                                      TDateTime lastCheckInTime, TDateTime checkInTime,
                                      TDateTime checkOutTime, bool isCopy,
                                      const std::string &guestName, TDateTime opratingTime)
{
    std::lock_guard<std::mutex> hold(Lock_);
    // The key is made before Run, so both of Run's attempts carry the same key, and on conflict do
    // nothing skips a record that the first attempt already wrote.
    const std::string key = NextRecordKey();
    try {
        Run("insert into T_IssueCardRecord(RecordKey, RegisterId, CardNo, RoomNo, CardType,"
            " LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, Desk)"
            " values ($1, $2, $3, $4, $5, $6::timestamp, $7::timestamp, $8::timestamp, $9, $10,"
            " $11::timestamp, $12) on conflict (RecordKey) do nothing",
            {key, registerId, cardNo, roomNo, std::to_string(cardType),
             DateTimeText(lastCheckInTime), DateTimeText(checkInTime), DateTimeText(checkOutTime),
             isCopy ? "true" : "false", guestName, DateTimeText(opratingTime), Desk_});
    } catch (const std::exception &error) {
        Log_.WriteLog(OneLineText(error.what()));
    }
}

void TSharedStore::InsertCardHistory(const TCardHistoryRecord &record)
{
    // An empty optional becomes empty text, which nullif in the statement turns into NULL.
    const auto optional = [](const auto &value) {
        return value ? std::to_string(*value) : std::string();
    };
    std::lock_guard<std::mutex> hold(Lock_);
    const std::string key = NextRecordKey();
    try {
        // A CheckOutTime of 0 is sent as empty text and stored as NULL.
        Run("insert into T_CardHistory(RecordKey, OperatingTime, Operation, Encoder, Client,"
            " LockNo, CardNo, CheckOutTime, LibraryResult, Outcome, Reason, Desk)"
            " values ($1, $2::timestamp, $3, $4, $5, $6, nullif($7, '')::bigint,"
            " nullif($8, '')::timestamp, nullif($9, '')::integer, $10, $11, $12)"
            " on conflict (RecordKey) do nothing",
            {key, DateTimeText(record.Time), record.Operation, record.Encoder, record.Client,
             record.LockNo, optional(record.CardNo),
             record.CheckOutTime == 0 ? std::string() : DateTimeText(record.CheckOutTime),
             optional(record.LibraryResult), record.Outcome, record.Reason, Desk_});
    } catch (const std::exception &error) {
        Log_.WriteLog(OneLineText(error.what()));
    }
}

std::vector<TCardHistoryRecord> TSharedStore::CardHistory(const TCardHistoryFilter &filter)
{
    std::lock_guard<std::mutex> hold(Lock_);
    // An empty LockNo, or no CardNo, matches every row. Since is inclusive, and FailedOnly keeps
    // only rows whose Outcome is not 'done'. Store errors are not caught here.
    const auto rows =
        Run("select to_char(OperatingTime, 'YYYY-MM-DD HH24:MI:SS.MS'), Operation, Encoder,"
            " Client, LockNo, CardNo, to_char(CheckOutTime, 'YYYY-MM-DD HH24:MI:SS.MS'),"
            " LibraryResult, Outcome, Reason, Desk from T_CardHistory"
            " where ($1::text = '' or LockNo = $1::text)"
            " and ($2::text = '' or CardNo = nullif($2::text, '')::bigint)"
            " and OperatingTime >= $3::timestamp and ($4::text = '0' or Outcome <> 'done')"
            " order by OperatingTime, Id",
            {filter.LockNo, filter.CardNo ? std::to_string(*filter.CardNo) : std::string(),
             DateTimeText(filter.Since), filter.FailedOnly ? "1" : "0"})
            .Rows;
    std::vector<TCardHistoryRecord> records;
    for (const auto &row : rows) {
        TCardHistoryRecord record;
        record.Time = StrToDateTime(row[0]);
        record.Operation = row[1];
        record.Encoder = row[2];
        record.Client = row[3];
        record.LockNo = row[4];
        // NULL columns arrive as empty text, so those fields keep their defaults.
        if (!row[5].empty())
            record.CardNo = std::stoll(row[5]);
        if (!row[6].empty())
            record.CheckOutTime = StrToDateTime(row[6]);
        if (!row[7].empty())
            record.LibraryResult = std::stoi(row[7]);
        record.Outcome = row[8];
        record.Reason = row[9];
        record.Desk = row[10];
        records.push_back(std::move(record));
    }
    return records;
}

TSharedStoreConnection::TResult
TSharedStore::RunOnKeptAnswers(const char *sql, const std::vector<std::string> &parameters)
{
    // KeptAnswersTable_ is set only after the step succeeds, so a failed step is tried again on
    // the next call.
    if (!KeptAnswersTable_) {
        // Through Run for its new connection; the step itself may run twice.
        Run("select 1", {});
        try {
            Connection_->TakeIdempotentAnswerStep();
        } catch (...) {
            // A step cut off may leave its transaction open: the next
            // operation starts on a new connection.
            Connection_.reset();
            throw;
        }
        KeptAnswersTable_ = true;
    }
    return Run(sql, parameters);
}

TIdempotentClaim TSharedStoreAnswers::Claim(const TIdempotentRequest &request, TDateTime now)
{
    // Holds the store's lock, which RunOnKeptAnswers and NextRecordKey need.
    std::lock_guard<std::mutex> hold(Store_.Lock_);
    // The claim's own id: the statement run again after a lost connection
    // finds its own claim and takes it, not another desk's.
    const std::string claimId = Store_.NextRecordKey();
    // The upsert takes over a row only in three cases: the row already carries this claim's id, it
    // is answered and older than IdempotentAnswerLife, or it is unanswered and older than
    // IdempotentClaimLapse.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // One statement: of two desks claiming at once, one inserts and the
        // other finds its row. A row no longer live is taken over.
        const auto claimed = Store_.RunOnKeptAnswers(
            "insert into T_IdempotentAnswer(Client, IdempotencyKey, RequestHash, CreatedTime,"
            " ClaimId, Desk) values ($1, $2, $3, $4::timestamp, $5, $6)"
            " on conflict (Client, IdempotencyKey) do update set"
            " RequestHash = excluded.RequestHash, CreatedTime = excluded.CreatedTime,"
            " ClaimId = excluded.ClaimId, Status = null, ContentType = null, Body = null,"
            " Desk = excluded.Desk"
            " where T_IdempotentAnswer.ClaimId = excluded.ClaimId"
            " or (T_IdempotentAnswer.Status is not null"
            " and T_IdempotentAnswer.CreatedTime <= $7::timestamp)"
            " or (T_IdempotentAnswer.Status is null"
            " and T_IdempotentAnswer.CreatedTime <= $8::timestamp)"
            " returning 1",
            {request.Client, request.Key, request.RequestHash, DateTimeText(now), claimId,
             Store_.Desk_, DateTimeText(now - IdempotentAnswerLife),
             DateTimeText(now - IdempotentClaimLapse)});
        // A row comes back only when this statement inserted the claim or took it over, so the
        // request is this desk's to answer and the default claim is returned.
        if (!claimed.Rows.empty())
            return {};
        const auto kept = Store_.RunOnKeptAnswers(
            "select RequestHash, Status, ContentType, Body from T_IdempotentAnswer"
            " where Client = $1 and IdempotencyKey = $2",
            {request.Client, request.Key});
        // Gone in between (removed as too old): claimed afresh.
        if (kept.Rows.empty())
            continue;
        const auto &row = kept.Rows[0];
        // A null Status arrives as empty text: the row is claimed but has no answer yet.
        const bool hasAnswer = !row[1].empty();
        // Whether the kept row answers this request, for example by comparing its RequestHash, is
        // left to IdempotentClaimOf.
        return IdempotentClaimOf(
            row[0], hasAnswer,
            {hasAnswer ? static_cast<unsigned>(std::stoul(row[1])) : 0u, row[2], row[3]}, request);
    }
    // Reached only when both rounds found no claim to take and no row to read.
    throw EStoreUnavailable("共享存储: the claim of an Idempotency-Key was neither made nor found");
}

void TSharedStoreAnswers::Keep(const TIdempotentRequest &request, const TKeptAnswer &answer)
{
    std::lock_guard<std::mutex> hold(Store_.Lock_);
    // Fills only a claim that is still unanswered and has the same RequestHash, so a kept answer
    // is never overwritten. When no row matches, nothing changes and no error is raised.
    Store_.RunOnKeptAnswers(
        "update T_IdempotentAnswer set Status = $1::integer, ContentType = $2, Body = $3"
        " where Client = $4 and IdempotencyKey = $5 and RequestHash = $6 and Status is null",
        {std::to_string(answer.Status), answer.ContentType, answer.Body, request.Client,
         request.Key, request.RequestHash});
}

void TSharedStoreAnswers::Release(const TIdempotentRequest &request)
{
    std::lock_guard<std::mutex> hold(Store_.Lock_);
    // Drops only an unanswered claim with the same RequestHash, so the key can be claimed afresh
    // while a kept answer stays.
    Store_.RunOnKeptAnswers("delete from T_IdempotentAnswer where Client = $1 and"
                            " IdempotencyKey = $2 and RequestHash = $3 and Status is null",
                            {request.Client, request.Key, request.RequestHash});
}

void TSharedStoreAnswers::RemoveBefore(TDateTime time)
{
    std::lock_guard<std::mutex> hold(Store_.Lock_);
    // Removes every row created strictly before time, answered or not.
    Store_.RunOnKeptAnswers("delete from T_IdempotentAnswer where CreatedTime < $1::timestamp",
                            {DateTimeText(time)});
}
