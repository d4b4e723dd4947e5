// Rooms' last check-in times and the issued cards' record in Client.mdb.
#include <chrono>
#include <optional>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "ClientMdbStoreUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "IdempotentAnswerCases.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "StateTestSupport.h"

namespace {

// A second connection to the database, as the sqlite3 tool would open it.
class TInspector {
public:
    // Opens the file read-write without SQLITE_OPEN_CREATE, so a path that does not exist throws
    // here instead of leaving an empty database behind. The tests rely on this when they check
    // that no file appears.
    explicit TInspector(const std::string &path)
    {
        if (sqlite3_open_v2(path.c_str(), &Connection_, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~TInspector() { sqlite3_close_v2(Connection_); }

    // Runs the whole text through sqlite3_exec, so several statements separated by semicolons run
    // in order, as in the table drops and multi-row inserts below. The first failing statement
    // stops the rest and throws.
    void Exec(const std::string &sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(Connection_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite may report an error without an error text, so "?" stands in. The text is
            // copied before sqlite3_free releases it, because the exception outlives the buffer.
            const std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }

    // Every row, each column as text ("NULL" for null), joined by '|'.
    std::vector<std::string> Rows(const std::string &sql)
    {
        // Only the first statement of the text is prepared, because the tail pointer is not used.
        // Each Rows call therefore takes exactly one query.
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(Connection_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(Connection_));
        std::vector<std::string> rows;
        // Stepping stops at the first result that is not a row. Each row becomes one string, so
        // comparisons against a vector of expected strings check both the row count and the row
        // order.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // sqlite3_column_text converts integers and reals to their text, so 1 and '1' look
                // the same here. Storage types need a typeof() column in the query, as the
                // issue-card check does.
                const auto *text =
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
                row += (i > 0 ? "|" : "") + std::string(text == nullptr ? "NULL" : text);
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3 *Connection_ = nullptr;
};

// Each test gets a fresh temporary directory holding the database path and a log file. The log
// file is read back to count and inspect the lines the manager writes.
class RecordDatabase : public ::testing::Test {
protected:
    TTempDir Dir;
    // Dir is declared before DatabasePath and Log, so it is built first. Both initializers use it;
    // moving Dir below them would make them use a directory not yet created.
    std::string DatabasePath = Dir / "Client.mdb";
    TLogFile Log{Dir / "20081105.LOG"};

    // CreateClientMdb throws if the file already exists. A test that needs a second fresh database
    // must remove the old file first.
    void MakeDatabase() { CreateClientMdb(DatabasePath); }

    // The messages logged so far, stamps cut off.
    std::vector<std::string> LogMessages() const
    {
        std::vector<std::string> messages;
        // Lines end in CRLF, and the first 20 characters of each line are the time stamp. For
        // example, a stamp followed by 新建房间001101 yields just 新建房间001101. A final line without
        // CRLF is not returned.
        const std::string content = ReadWholeFile(Log.FileName());
        size_t start = 0;
        for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
            messages.push_back(content.substr(start + 20, end - start - 20));
        return messages;
    }
};

// The 123 milliseconds let the stored text be checked to the millisecond, as in "14:30:00.123"
// below.
const TDateTime CheckIn = EncodeDateTime(2008, 6, 20, 14, 30, 0, 123);
const TDateTime Later = EncodeDateTime(2008, 6, 22, 12, 0, 0, 0);

TEST_F(RecordDatabase, RoomsUnknownThenAddedThenUpdated)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    EXPECT_EQ(manager.DatabaseFile(), DatabasePath);

    // An unknown room reads as 0.0 and writes no log line, so a missing room is not treated as an
    // error.
    EXPECT_EQ(manager.GetLastCheckInTime("001101"), 0.0);
    EXPECT_TRUE(LogMessages().empty());

    // The first update of an unknown room inserts it and logs one line. The second update at 104
    // only changes the time, so the log stays at that one line.
    manager.UpdateLastCheckInTime("001101", CheckIn);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"新建房间001101"});
    EXPECT_EQ(manager.GetLastCheckInTime("001101"), CheckIn);

    manager.UpdateLastCheckInTime("001101", Later);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"新建房间001101"});
    EXPECT_EQ(manager.GetLastCheckInTime("001101"), Later);

    // Readable in any SQLite tool, one row per room.
    TInspector db(DatabasePath);
    // Times are stored as text in "YYYY-MM-DD hh:mm:ss.zzz" form. A single row proves the second
    // update did not insert a duplicate.
    EXPECT_EQ(db.Rows("select RoomNo, LastCheckInTime from T_Room"),
              std::vector<std::string>{"001101|2008-06-22 12:00:00.000"});
}

TEST_F(RecordDatabase, AddRoomLogsAfterTheInsert)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    // AddRoom inserts without looking first, and the log line appears only once the insert has
    // succeeded.
    manager.AddRoom("000101", CheckIn);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"新建房间000101"});
    EXPECT_EQ(TInspector(DatabasePath).Rows("select * from T_Room"),
              std::vector<std::string>{"000101|2008-06-20 14:30:00.123"});
}

TEST_F(RecordDatabase, RoomKeysAreBoundNotPasted)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    // The keys hold a quote, a tautology, a statement separator and multibyte text. If pasted into
    // SQL they would fail or match every row. Each key round-trips as its own room, and the count
    // of 4 shows none touched another.
    const std::string keys[] = {"00'101", "' or '1'='1", "1;drop table T_Room", "楼01房"};
    for (const std::string &key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(manager.GetLastCheckInTime(key), 0.0);
        manager.UpdateLastCheckInTime(key, CheckIn);
        EXPECT_EQ(manager.GetLastCheckInTime(key), CheckIn);
        EXPECT_EQ(LogMessages().back(), "新建房间" + key);
    }
    // Exactly one log line per key means no key produced an error line in addition to its new-room
    // line.
    EXPECT_EQ(LogMessages().size(), std::size(keys));
    EXPECT_EQ(TInspector(DatabasePath).Rows("select count(*) from T_Room"),
              std::vector<std::string>{"4"});
}

TEST_F(RecordDatabase, RejectedInsertChangesNothingAndLogsOneLine)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    manager.AddRoom("001101", CheckIn);
    const std::vector<std::string> before = LogMessages();

    // The second insert of the same room number is rejected by the table's UNIQUE constraint. The
    // log gets that error instead of a new-room line, and the first time stays stored.
    manager.AddRoom("001101", Later); // the room is there already
    const std::vector<std::string> after = LogMessages();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back().find("新建房间"), std::string::npos) << after.back();
    EXPECT_NE(after.back().find("UNIQUE"), std::string::npos) << after.back();
    EXPECT_EQ(TInspector(DatabasePath).Rows("select * from T_Room"),
              std::vector<std::string>{"001101|2008-06-20 14:30:00.123"});
}

TEST_F(RecordDatabase, IssueCardRecordStoresEveryColumn)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    const TDateTime checkOut = EncodeDateTime(2008, 6, 22, 12, 0);
    const TDateTime operating = EncodeDateTime(2008, 6, 20, 14, 31, 5, 9);
    // The two calls differ in the copy flag and the guest name. They show true and false stored as
    // integers 1 and 0, and an empty name stored as empty text, since Rows prints "NULL" only for
    // null.
    manager.AddIssueCardRecord("R0001", "1235", "001101", 1, CheckIn, CheckIn, checkOut, true,
                               "Test Guest", operating);
    manager.AddIssueCardRecord("R0002", "1236", "001101", 1, CheckIn, CheckIn, checkOut, false, "",
                               operating);
    // A successful issue-card record writes nothing to the log.
    EXPECT_TRUE(LogMessages().empty());
    EXPECT_EQ(TInspector(DatabasePath)
                  .Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                        "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, "
                        "typeof(IsCopy), typeof(CardType) from T_IssueCardRecord"),
              (std::vector<std::string>{
                  "R0001|1235|001101|1|2008-06-20 14:30:00.123|2008-06-20 14:30:00.123|"
                  "2008-06-22 12:00:00.000|1|Test Guest|2008-06-20 14:31:05.009|integer|integer",
                  "R0002|1236|001101|1|2008-06-20 14:30:00.123|2008-06-20 14:30:00.123|"
                  "2008-06-22 12:00:00.000|0||2008-06-20 14:31:05.009|integer|integer"}));
}

TEST_F(RecordDatabase, MissingFileLoggedThenRecovered)
{
    // With no file present, construction logs one line naming the path and does not create the
    // file.
    TDoorlockRecordManager manager(DatabasePath, Log);
    ASSERT_EQ(LogMessages().size(), 1u);
    EXPECT_NE(LogMessages()[0].find(DatabasePath), std::string::npos) << LogMessages()[0];
    // The service never makes the file.
    EXPECT_FALSE(FileExists(DatabasePath));

    // While the file is missing, each of the three operations logs one line: 1 + 3 = 4. The update
    // does not go on to add the room, which would log a fifth.
    EXPECT_EQ(manager.GetLastCheckInTime("001101"), 0.0);
    manager.UpdateLastCheckInTime("001101", CheckIn);
    manager.AddIssueCardRecord("R", "2", "001101", 1, CheckIn, CheckIn, Later, false, "", Later);
    EXPECT_EQ(LogMessages().size(), 4u); // one line for each operation, no new room
    EXPECT_FALSE(FileExists(DatabasePath));

    // The same manager picks up the file once it exists, without being rebuilt. The update now
    // inserts the room and logs the new-room line.
    MakeDatabase();
    manager.UpdateLastCheckInTime("001101", CheckIn);
    EXPECT_EQ(LogMessages().back(), "新建房间001101");
    EXPECT_EQ(LogMessages().size(), 5u);
    EXPECT_EQ(manager.GetLastCheckInTime("001101"), CheckIn);
}

TEST_F(RecordDatabase, FileReplacedOrRemovedWhileOpenIsOpenedAgain)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    manager.AddRoom("000001", CheckIn);

    // A backup put back: a new file renamed over the one the connection has
    // open. Records go to the new file, not to the one taken away.
    const std::string backup = Dir / "backup.mdb";
    CreateClientMdb(backup);
    TInspector(backup).Exec("insert into T_Room values('000002', '2008-06-22 12:00:00.000')");
    // rename replaces the directory entry while the manager may still hold the old file. Reading
    // 000002 with the Later time, and 000001 as unknown, shows the manager now uses the new file.
    ASSERT_EQ(rename(backup.c_str(), DatabasePath.c_str()), 0);
    EXPECT_EQ(manager.GetLastCheckInTime("000002"), Later);
    EXPECT_EQ(manager.GetLastCheckInTime("000001"), 0.0);
    manager.AddIssueCardRecord("R", "2", "000002", 1, CheckIn, CheckIn, Later, false, "", Later);
    EXPECT_EQ(TInspector(DatabasePath).Rows("select CardNo from T_IssueCardRecord"),
              std::vector<std::string>{"2"});

    // Removed: the record fails and says so, instead of vanishing with the
    // file; once the file is back it is used.
    const size_t linesBefore = LogMessages().size();
    // After unlink, the record fails with exactly one log line. Card 3 is absent from the
    // recreated file and card 4 alone is there, so nothing went to the removed file.
    ASSERT_EQ(unlink(DatabasePath.c_str()), 0);
    manager.AddIssueCardRecord("R", "3", "000002", 1, CheckIn, CheckIn, Later, false, "", Later);
    EXPECT_EQ(LogMessages().size(), linesBefore + 1);
    MakeDatabase();
    manager.AddIssueCardRecord("R", "4", "000002", 1, CheckIn, CheckIn, Later, false, "", Later);
    EXPECT_EQ(TInspector(DatabasePath).Rows("select CardNo from T_IssueCardRecord"),
              std::vector<std::string>{"4"});
    EXPECT_EQ(LogMessages().size(), linesBefore + 1);
}

TEST_F(RecordDatabase, FileThatIsNoDatabaseLoggedAtStart)
{
    // A text file at the path fails at construction with SQLite's "not a database" message. Each
    // later operation logs its own failure, giving 2 lines after one read.
    WriteWholeFile(DatabasePath, "plain text, not a database");
    TDoorlockRecordManager manager(DatabasePath, Log);
    ASSERT_EQ(LogMessages().size(), 1u);
    EXPECT_NE(LogMessages()[0].find("not a database"), std::string::npos) << LogMessages()[0];
    EXPECT_EQ(manager.GetLastCheckInTime("001101"), 0.0);
    EXPECT_EQ(LogMessages().size(), 2u);
}

TEST_F(RecordDatabase, MissingTablesLoggedAsOneLineEach)
{
    MakeDatabase();
    // Construction does not check the tables, so it logs nothing. Each operation then logs its own
    // "no such table" line.
    TInspector(DatabasePath).Exec("drop table T_Room; drop table T_IssueCardRecord;");
    TDoorlockRecordManager manager(DatabasePath, Log);
    EXPECT_TRUE(LogMessages().empty());

    EXPECT_EQ(manager.GetLastCheckInTime("001101"), 0.0);
    ASSERT_EQ(LogMessages().size(), 1u);
    EXPECT_NE(LogMessages()[0].find("no such table"), std::string::npos);
    // A failed update does not go on to insert the room.
    manager.UpdateLastCheckInTime("001101", CheckIn);
    // Two lines, not three: the update's failure is logged and no insert of the room is tried
    // after it.
    EXPECT_EQ(LogMessages().size(), 2u);
    manager.AddIssueCardRecord("R", "2", "001101", 1, CheckIn, CheckIn, Later, false, "", Later);
    EXPECT_EQ(LogMessages().size(), 3u);
    for (const std::string &message : LogMessages())
        EXPECT_NE(message.find("no such table"), std::string::npos) << message;
}

TEST_F(RecordDatabase, UnreadableStoredTimeLoggedAndZero)
{
    MakeDatabase();
    // Only text in the stored time format reads back as a time. 'yesterday' is logged with
    // SQLite-independent wording, null reads as 0.0 without a log line, and a real number is
    // logged as unreadable.
    TInspector(DatabasePath)
        .Exec("insert into T_Room values('a', 'yesterday'); insert into T_Room values('b', null);"
              "insert into T_Room values('c', 39619.75);");
    TDoorlockRecordManager manager(DatabasePath, Log);
    EXPECT_EQ(manager.GetLastCheckInTime("a"), 0.0);
    EXPECT_EQ(LogMessages().size(), 1u);
    EXPECT_NE(LogMessages()[0].find("'yesterday' is not a valid date and time"), std::string::npos);
    EXPECT_EQ(manager.GetLastCheckInTime("b"), 0.0);
    EXPECT_EQ(LogMessages().size(), 1u);
    EXPECT_EQ(manager.GetLastCheckInTime("c"), 0.0);
    EXPECT_EQ(LogMessages().size(), 2u);
}

TEST_F(RecordDatabase, BusyDatabaseIsWaitedFor)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    TInspector other(DatabasePath);
    // The second connection holds an exclusive lock for about 200 ms. AddRoom must wait for the
    // commit rather than fail as busy; the single new-room line shows the insert went through.
    other.Exec("begin exclusive");
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.Exec("commit");
    });
    manager.AddRoom("001101", CheckIn);
    // The lock holder is joined before the log is read, so the commit has finished whichever side
    // ran first.
    release.join();
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"新建房间001101"});
}

TEST_F(RecordDatabase, OperationsFromManyThreadsDoNotOverlap)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    constexpr int Threads = 4, PerThread = 20;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&manager, t] {
            for (int i = 0; i < PerThread; ++i) {
                // Room numbers are distinct across threads, e.g. thread 2, i = 5 gives "201105".
                // The 4 × 20 = 80 rooms are each new exactly once.
                const std::string room = std::to_string(t) + "01" + std::to_string(100 + i);
                manager.UpdateLastCheckInTime(room, CheckIn);
                manager.AddIssueCardRecord("R", std::to_string(i), room, 1, CheckIn, CheckIn, Later,
                                           false, "", Later);
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    // Each room new once; no error lines.
    EXPECT_EQ(LogMessages().size(), size_t{Threads * PerThread});
    for (const std::string &message : LogMessages())
        EXPECT_EQ(message.rfind("新建房间", 0), 0u) << message;
    TInspector db(DatabasePath);
    EXPECT_EQ(db.Rows("select count(*) from T_Room"), std::vector<std::string>{"80"});
    EXPECT_EQ(db.Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"80"});
}

TEST(ClientMdb, MadeWithBothTablesAndTheirColumns)
{
    TTempDir dir;
    CreateClientMdb(dir / "Client.mdb");
    // A second creation at the same path throws instead of overwriting. Both the freshly made file
    // and the prebuilt BUILT_CLIENT_MDB are then checked for the same column names in declared
    // order.
    EXPECT_THROW(CreateClientMdb(dir / "Client.mdb"), std::runtime_error);
    for (const std::string &path : {dir / "Client.mdb", std::string(BUILT_CLIENT_MDB)}) {
        SCOPED_TRACE(path);
        TInspector db(path);
        EXPECT_EQ(db.Rows("select group_concat(name, ',') from pragma_table_info('T_Room')"),
                  std::vector<std::string>{"RoomNo,LastCheckInTime"});
        EXPECT_EQ(db.Rows("select group_concat(name, ',') from "
                          "pragma_table_info('T_IssueCardRecord')"),
                  std::vector<std::string>{"RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,"
                                           "CheckInTime,CheckOutTime,IsCopy,GuestName,"
                                           "OpratingTime"});
    }
}

} // namespace

namespace {

// Encoder and client are fixed values, so only the fields that the tests vary are parameters. A
// card number may be absent.
TCardHistoryRecord HistoryRecord(const char *operation, const std::string &lockNo,
                                 std::optional<int64_t> cardNo, const char *outcome, TDateTime time)
{
    TCardHistoryRecord record;
    record.Time = time;
    record.Operation = operation;
    record.Encoder = "COM1";
    record.Client = "10.0.0.21";
    record.LockNo = lockNo;
    record.CardNo = cardNo;
    record.Outcome = outcome;
    return record;
}

// Today's tables with a row each, as a hotel's Client.mdb holds them.
void FillTodaysTables(TInspector &db)
{
    // The rows are written with literal SQL, as another program would write them. The manager's
    // own code is not involved in them.
    db.Exec("insert into T_Room values ('102003', '2026-12-01 14:00:00.000')");
    db.Exec("insert into T_IssueCardRecord values ('R1', '1234', '102003', 1,"
            " '2026-12-01 14:00:00.000', '2026-12-01 14:00:00.000', '2026-12-03 12:00:00.000',"
            " 0, '王小明', '2026-12-01 14:00:01.000')");
}

} // namespace

TEST_F(RecordDatabase, CardHistoryStepKeepsTodaysTablesAndRowsAndIsTakenOnce)
{
    MakeDatabase();
    TInspector db(DatabasePath);
    FillTodaysTables(db);
    // The backslash escape makes the underscore literal, so only names beginning "T_" match; an
    // unescaped _ would match any character.
    const auto schemaBefore =
        db.Rows("select name, sql from sqlite_master where name like 'T\\_%' escape '\\'");
    const auto roomsBefore = db.Rows("select * from T_Room");
    const auto recordsBefore = db.Rows("select * from T_IssueCardRecord");
    // Version 0 is the schema the file is made with. The first history record must raise it.
    ASSERT_EQ(db.Rows("PRAGMA user_version"), std::vector<std::string>{"0"});

    {
        // The manager is scoped so it is destroyed before the file is inspected through the other
        // connection.
        TDoorlockRecordManager manager(DatabasePath, Log);
        manager.AddCardHistory(
            HistoryRecord(CardOperation::Issue, "102003", 1235, CardOutcome::Done, CheckIn));
    }
    // Writing the first history record raised user_version from 0 to 1 and added T_CardHistory.
    // Every other table definition and every existing row is left as it was.
    EXPECT_EQ(db.Rows("PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_EQ(db.Rows("select name, sql from sqlite_master where name like 'T\\_%' escape '\\'"
                      " and tbl_name <> 'T_CardHistory'"),
              schemaBefore);
    EXPECT_EQ(db.Rows("select * from T_Room"), roomsBefore);
    EXPECT_EQ(db.Rows("select * from T_IssueCardRecord"), recordsBefore);

    // A later start finds the step taken: its record joins the first.
    TDoorlockRecordManager again(DatabasePath, Log);
    again.AddCardHistory(HistoryRecord(CardOperation::Read, "", 1235, CardOutcome::Done, Later));
    EXPECT_EQ(db.Rows("select Operation, LockNo, CardNo, Outcome from T_CardHistory order by Id"),
              (std::vector<std::string>{"issue|102003|1235|done", "read||1235|done"}));
    EXPECT_TRUE(LogMessages().empty());
}

TEST_F(RecordDatabase, WithoutAHistoryRecordClientMdbKeepsTodaysSchema)
{
    MakeDatabase();
    {
        TDoorlockRecordManager manager(DatabasePath, Log);
        manager.UpdateLastCheckInTime("102003", CheckIn);
        manager.AddIssueCardRecord("R1", "1", "102003", 1, CheckIn, CheckIn, Later, false, "x",
                                   Later);
        // Reading an empty history does not run the step: user_version stays 0 and no
        // T_CardHistory table appears.
        EXPECT_TRUE(manager.CardHistory({}).empty());
    }
    TInspector db(DatabasePath);
    EXPECT_EQ(db.Rows("PRAGMA user_version"), std::vector<std::string>{"0"});
    EXPECT_TRUE(db.Rows("select name from sqlite_master where name = 'T_CardHistory'").empty());
}

TEST_F(RecordDatabase, ClientMdbOfALaterSchemaIsNotWrittenTo)
{
    MakeDatabase();
    TInspector db(DatabasePath);
    db.Exec("PRAGMA user_version = 7");
    TDoorlockRecordManager manager(DatabasePath, Log);
    // Version 7 is above the highest version this code handles (2). The history record is not
    // written, no table is made, and one log line says why.
    manager.AddCardHistory(HistoryRecord(CardOperation::Erase, "", {}, CardOutcome::Done, Later));
    EXPECT_TRUE(db.Rows("select name from sqlite_master where name = 'T_CardHistory'").empty());
    EXPECT_EQ(LogMessages(),
              std::vector<std::string>{DatabasePath +
                                       " has schema version 7, this program knows up to 2"});
}

TEST_F(RecordDatabase, CardHistoryIsReadOldestFirstThroughEachFilter)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    const TDateTime day1 = EncodeDateTime(2026, 12, 1, 9, 0, 0, 0);
    const TDateTime day2 = EncodeDateTime(2026, 12, 2, 9, 0, 0, 0);
    // Written out of time order: the history is read by time.
    manager.AddCardHistory(
        HistoryRecord(CardOperation::Copy, "102003", 12, CardOutcome::Failed, day2));
    manager.AddCardHistory(
        HistoryRecord(CardOperation::Issue, "102003", 11, CardOutcome::Done, day1));
    manager.AddCardHistory(
        HistoryRecord(CardOperation::Issue, "102004", {}, CardOutcome::Refused, day1 + 0.01));
    manager.AddCardHistory(HistoryRecord(CardOperation::Read, "", 11, CardOutcome::Done, day2));
    // A lock number that reads as SQL stays a lock number.
    manager.AddCardHistory(
        HistoryRecord(CardOperation::Issue, "1' or '1'='1", {}, CardOutcome::Refused, day2));

    struct {
        const char *name;
        TCardHistoryFilter filter;
        // The filter fields, in the order used below, are lock number, card number, earliest time
        // and a failed-only flag. An empty lock, an absent card and a 0 time do not filter.
        std::vector<std::string> operations; // operation/lock/card of each record found
    } cases[] = {
        {"all",
         {},
         {"issue/102003/11", "issue/102004/-", "copy/102003/12", "read//11",
          "issue/1' or '1'='1/-"}},
        {"room", {"102003", {}, 0, false}, {"issue/102003/11", "copy/102003/12"}},
        {"card", {"", 11, 0, false}, {"issue/102003/11", "read//11"}},
        {"since",
         {"", {}, EncodeDateTime(2026, 12, 2), false},
         {"copy/102003/12", "read//11", "issue/1' or '1'='1/-"}},
        {"failed", {"", {}, 0, true}, {"issue/102004/-", "copy/102003/12", "issue/1' or '1'='1/-"}},
        {"room and failed", {"102003", {}, 0, true}, {"copy/102003/12"}},
        {"unknown room", {"999999", {}, 0, false}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> found;
        for (const TCardHistoryRecord &record : manager.CardHistory(c.filter))
            found.push_back(record.Operation + "/" + record.LockNo + "/" +
                            (record.CardNo ? std::to_string(*record.CardNo) : "-"));
        EXPECT_EQ(found, c.operations);
    }
}

TEST_F(RecordDatabase, CardHistoryKeepsEveryFieldAsWritten)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    TCardHistoryRecord written =
        HistoryRecord(CardOperation::Issue, "102003", 0, CardOutcome::Failed, CheckIn);
    written.CheckOutTime = Later;
    written.LibraryResult = -3;
    written.Reason = "没有卡";
    manager.AddCardHistory(written);
    const auto read = manager.CardHistory({});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Time, written.Time);
    EXPECT_EQ(read[0].Operation, "issue");
    EXPECT_EQ(read[0].Encoder, "COM1");
    EXPECT_EQ(read[0].Client, "10.0.0.21");
    EXPECT_EQ(read[0].CardNo, std::optional<int64_t>(0));
    EXPECT_EQ(read[0].CheckOutTime, Later);
    // A negative library result and multibyte reason text must survive storage unchanged.
    EXPECT_EQ(read[0].LibraryResult, std::optional<int32_t>(-3));
    EXPECT_EQ(read[0].Outcome, "failed");
    EXPECT_EQ(read[0].Reason, "没有卡");
}

TEST(CardHistoryTable, ColumnsLineUpOnATerminalAndNoneShowsAsADash)
{
    TCardHistoryRecord refused;
    refused.Time = EncodeDateTime(2026, 12, 1, 9, 0, 5, 0);
    refused.Operation = "issue";
    refused.Encoder = "COM1";
    refused.Client = "window";
    refused.LockNo = "102003";
    refused.CheckOutTime = EncodeDateTime(2026, 11, 30, 12, 0, 0, 0);
    refused.Outcome = "refused";
    refused.Reason = "离店时间早于入住时间";
    TCardHistoryRecord read;
    read.Time = EncodeDateTime(2026, 12, 1, 9, 1, 0, 0);
    read.Operation = "read";
    read.Encoder = "前台";
    read.Client = "10.0.0.21";
    read.CardNo = 1235;
    read.LibraryResult = 1235;
    read.Outcome = "done";
    // Columns are padded by display width, with wide characters counted as two columns each. "前台"
    // plus 5 spaces fills the same 9 columns as "COM1" plus 5. Absent values print "-", check-out
    // prints to the minute, and the last column is not padded.
    EXPECT_EQ(CardHistoryTable({refused, read}, false),
              "time                 operation  encoder  client     lock    card  check-out         "
              "code  outcome  reason\n"
              "2026-12-01 09:00:05  issue      COM1     window     102003  -     2026-11-30 12:00  "
              "-     refused  离店时间早于入住时间\n"
              "2026-12-01 09:01:00  read       前台     10.0.0.21  -       1235  -                 "
              "1235  done\n");
}

namespace {

TEST_F(RecordDatabase, KeptAnswersStepKeepsEveryTableAndRowAndIsTakenOnce)
{
    struct TRow {
        const char *What;
        bool History; // a history record written first: today's schema version 1
    };
    // The step is run from both version 1 (after a history record) and version 0 (a fresh file).
    // From version 0 it must also make T_CardHistory, so that table is left out of the comparison
    // in that row.
    for (const TRow &row : {TRow{"today's Client.mdb with its card history", true},
                            TRow{"a Client.mdb as make-client-mdb makes it", false}}) {
        SCOPED_TRACE(row.What);
        // The previous row's file is removed first because CreateClientMdb refuses a path that
        // exists.
        std::remove(DatabasePath.c_str());
        MakeDatabase();
        TInspector db(DatabasePath);
        FillTodaysTables(db);
        if (row.History) {
            TDoorlockRecordManager manager(DatabasePath, Log);
            manager.AddCardHistory(
                HistoryRecord(CardOperation::Issue, "102003", 1235, CardOutcome::Done, CheckIn));
            ASSERT_EQ(db.Rows("PRAGMA user_version"), std::vector<std::string>{"1"});
        }
        const auto schemaBefore =
            db.Rows("select name, sql from sqlite_master where name like 'T\\_%' escape '\\'");
        const auto roomsBefore = db.Rows("select * from T_Room");
        const auto recordsBefore = db.Rows("select * from T_IssueCardRecord");
        const auto historyBefore =
            row.History ? db.Rows("select * from T_CardHistory") : std::vector<std::string>{};

        const TIdempotentRequest request{"Cloud", "key-1", "sha256:first"};
        {
            TDoorlockRecordManager manager(DatabasePath, Log);
            EXPECT_EQ(manager.ClaimIdempotentRequest(request, Later).Found,
                      TIdempotentClaim::Claimed);
            manager.KeepIdempotentAnswer(request, idempotent_cases::Card);
        }
        // Claiming and keeping an answer raised user_version to 2 and added T_IdempotentAnswer.
        // Tables and rows already there are unchanged.
        EXPECT_EQ(db.Rows("PRAGMA user_version"), std::vector<std::string>{"2"});
        const auto schemaAfter =
            db.Rows("select name, sql from sqlite_master where name like 'T\\_%' escape '\\'"
                    " and tbl_name <> 'T_IdempotentAnswer'" +
                    std::string(row.History ? "" : " and tbl_name <> 'T_CardHistory'"));
        EXPECT_EQ(schemaAfter, schemaBefore);
        EXPECT_EQ(db.Rows("select * from T_Room"), roomsBefore);
        EXPECT_EQ(db.Rows("select * from T_IssueCardRecord"), recordsBefore);
        if (row.History)
            EXPECT_EQ(db.Rows("select * from T_CardHistory"), historyBefore);
        // The status 201 stored is the one in idempotent_cases::Card.
        EXPECT_EQ(db.Rows("select Client, IdempotencyKey, Status from T_IdempotentAnswer"),
                  std::vector<std::string>{"Cloud|key-1|201"});

        // A later start finds the step taken and the answer kept.
        TDoorlockRecordManager again(DatabasePath, Log);
        // Half a day later is still within the time an answer is kept, so the new manager returns
        // the stored answer.
        const TIdempotentClaim claim = again.ClaimIdempotentRequest(request, Later + 0.5);
        EXPECT_EQ(claim.Found, TIdempotentClaim::Answered);
        EXPECT_EQ(claim.Answer, idempotent_cases::Card);
        // The history goes on in the same file.
        again.AddCardHistory(HistoryRecord(CardOperation::Read, "", 1235, CardOutcome::Done, Later));
        // The history continues in the same file after the step to version 2.
        EXPECT_EQ(again.CardHistory({}).size(), row.History ? 2u : 1u);
    }
    EXPECT_TRUE(LogMessages().empty());
}

TEST_F(RecordDatabase, KeptAnswersOfClientMdbDoAsEveryStore)
{
    MakeDatabase();
    TDoorlockRecordManager manager(DatabasePath, Log);
    // The same case table runs against the Client.mdb adapter here and against the memory store
    // below, so both must give identical results.
    TClientMdbAnswers answers(manager);
    idempotent_cases::CheckCases(answers);
}

TEST(MemoryAnswers, DoAsEveryStore)
{
    TMemoryIdempotentAnswers answers;
    idempotent_cases::CheckCases(answers);
}

TEST_F(RecordDatabase, KeptAnswersAreRefusedInAClientMdbOfALaterSchema)
{
    MakeDatabase();
    TInspector db(DatabasePath);
    db.Exec("PRAGMA user_version = 7");
    TDoorlockRecordManager manager(DatabasePath, Log);
    try {
        // At a later schema version a claim throws instead of logging, and the answers table is
        // not created.
        manager.ClaimIdempotentRequest({"Cloud", "key-1", "sha256:first"}, Later);
        ADD_FAILURE() << "claimed";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("has schema version 7"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(db.Rows("select name from sqlite_master where name = 'T_IdempotentAnswer'").empty());
}

TEST_F(RecordDatabase, ClientMdbStoreKeepsAnswersOnlyInAFileThatIsThere)
{
    TOption option(Dir / "Option.ini");
    {
        // A store built while the file is missing offers no answers store. Once the file exists, a
        // new store offers one that can claim.
        TClientMdbStore store(DatabasePath, option, Log);
        EXPECT_EQ(store.IdempotentAnswers(), nullptr);
    }
    MakeDatabase();
    TClientMdbStore store(DatabasePath, option, Log);
    ASSERT_NE(store.IdempotentAnswers(), nullptr);
    EXPECT_EQ(store.IdempotentAnswers()->Claim({"Cloud", "key-1", "sha256:first"}, Later).Found,
              TIdempotentClaim::Claimed);
}

} // namespace
