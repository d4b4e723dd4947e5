// The shared store on a PostgreSQL server of the test's own: the schema made
// on first use, the counter's rule and its numbers across desks, rooms and
// records seen by every desk, an unreachable or restarted server, and a
// connection lost while a number is being taken.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "IdempotentAnswerCases.h"
#include "IniFileUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "PostgresDatabaseTest.h"
#include "SharedStoreUnit.h"
#include "StateTestSupport.h"

namespace {

// Each test works against the base's database named from "store"; Rows runs SQL there, and
// Connection is what the desks connect with.
class SharedStoreTest : public TPostgresDatabaseTest {
protected:
    SharedStoreTest() : TPostgresDatabaseTest("store") {}

    // A desk: its own folder, Option.ini counter and log; one store.
    struct TDesk {
        // Dir is declared before Log and Option, so it is built before their initializers use its
        // path. Store is declared last, so it is destroyed first, before the Option and Log it was
        // given. The log name is fixed, so LogMessages always finds it.
        TDesk(const std::string &connection, const std::string &name, int64_t cardNo,
              bool cardHistory = false)
            : Connection(connection), Name(name), Log(Dir / "20081105.LOG"),
              Option(Dir / "Option.ini")
        {
            // The desk's own number is set before the store is made; the first store on an empty
            // database seeds the shared counter with it.
            Option.CurrentCardNo = cardNo;
            Store = std::make_unique<TSharedStore>(connection, name, Option, Log, cardHistory);
        }
        // The desk's service stopped and started again: options read from
        // its Option.ini, a new store.
        void Restart()
        {
            // The old store is released first. Option.Load then rereads Option.ini, so the new
            // store starts from what was saved rather than from values held in memory. The new
            // store is made without card history.
            Store.reset();
            Option.Load();
            Store = std::make_unique<TSharedStore>(Connection, Name, Option, Log);
        }
        std::vector<std::string> LogMessages() const
        {
            std::vector<std::string> messages;
            const std::string content = ReadWholeFile(Log.FileName());
            size_t start = 0;
            // Splits the log on CRLF and drops the fixed 20-character prefix of each line; a last
            // line without CRLF is not returned.
            for (size_t end; (end = content.find("\r\n", start)) != std::string::npos;
                 start = end + 2)
                messages.push_back(content.substr(start + 20, end - start - 20));
            return messages;
        }
        std::string Connection;
        std::string Name;
        TTempDir Dir;
        TLogFile Log;
        TOption Option;
        std::unique_ptr<TSharedStore> Store;
    };

};

// CheckIn carries 123 ms, so the stored rows show that millisecond precision is kept.
const TDateTime CheckIn = EncodeDateTime(2008, 6, 20, 14, 30, 0, 123);
const TDateTime Later = EncodeDateTime(2008, 6, 22, 12, 0, 0, 0);

} // namespace

TEST_F(SharedStoreTest, FirstDeskMakesTheSchemaAndSeedsTheCounterWithItsOwn)
{
    // On an empty database the first desk writes schema version 1 and seeds the counter with its
    // 1234.
    TDesk first(Connection, "front", 1234);
    EXPECT_EQ(Rows("select Version from T_SchemaVersion"), (TRows{{"1"}}));
    EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"1234"}}));
    // A second desk finds the schema and leaves the counter alone.
    TDesk second(Connection, "annex", 99);
    EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"1234"}}));
    // Numbers come from the shared counter, not from the second desk's own 99: 1235 goes to it,
    // then 1236 to the first desk.
    EXPECT_EQ(second.Store->NextCardNo(), 1235);
    EXPECT_EQ(first.Store->NextCardNo(), 1236);
    // Each desk's Option.ini keeps the number it took last.
    EXPECT_EQ(TIniFile(second.Dir / "Option.ini").ReadString("DoorLockOption", "CurrentCardNo", ""),
              "1235");
    EXPECT_EQ(first.Option.CurrentCardNo, 1236);
    // A normal start and normal takes log nothing.
    EXPECT_TRUE(first.LogMessages().empty());
}

TEST_F(SharedStoreTest, CounterRunsLikeTheDesksOwn)
{
    // The rows trace the cycle: 16777212 → 16777213, 16777213 wraps to 0, 0 → 1, and a negative
    // value simply steps up (-5 → -4).
    struct {
        int64_t stored; // in T_CardCounter
        int64_t next;   // the number handed out
    } cases[] = {
        {1, 2}, {1234, 1235}, {16777212, 16777213}, {16777213, 0}, {0, 1}, {-5, -4},
    };
    TDesk desk(Connection, "front", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        // The counter is set by hand for each row, not restored from a
        // backup: the desk's own last number must not raise it.
        desk.Option.LastSharedCardNo = -1;
        Rows("update T_CardCounter set CurrentCardNo = " + std::to_string(c.stored));
        // Each take also writes the new value into T_CardCounter, checked next.
        EXPECT_EQ(desk.Store->NextCardNo(), c.next);
        EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"),
                  (TRows{{std::to_string(c.next)}}));
    }
}

TEST_F(SharedStoreTest, DesksTakingNumbersAtOnceNeverShareOne)
{
    // 4 desks × 25 from a counter at 100 must give exactly 101..200. The set's size catches a
    // repeat, and a size of 100 spanning that range leaves no gap.
    constexpr int desks = 4, each = 25;
    std::vector<std::unique_ptr<TDesk>> all;
    for (int d = 0; d < desks; ++d)
        all.push_back(std::make_unique<TDesk>(Connection, "desk" + std::to_string(d), 100));
    std::vector<std::vector<int64_t>> taken(desks);
    std::vector<std::thread> threads;
    for (int d = 0; d < desks; ++d)
        threads.emplace_back([&, d] {
            for (int i = 0; i < each; ++i)
                taken[d].push_back(all[d]->Store->NextCardNo());
        });
    for (auto &thread : threads)
        thread.join();
    std::set<int64_t> numbers;
    for (const auto &desk : taken)
        numbers.insert(desk.begin(), desk.end());
    EXPECT_EQ(numbers.size(), size_t{desks * each});
    EXPECT_EQ(*numbers.begin(), 101);
    EXPECT_EQ(*numbers.rbegin(), 100 + desks * each);
}

TEST_F(SharedStoreTest, RoomsAndRecordsAreSharedByTheDesks)
{
    TDesk front(Connection, "front", 1);
    TDesk annex(Connection, "annex", 1);
    // A room no desk has stored reads as 0.
    EXPECT_EQ(annex.Store->GetLastCheckInTime("001101"), 0);

    front.Store->UpdateLastCheckInTime("001101", CheckIn); // unknown: added
    EXPECT_NEAR(annex.Store->GetLastCheckInTime("001101"), CheckIn, 1e-9);
    annex.Store->UpdateLastCheckInTime("001101", Later); // known: moved
    EXPECT_NEAR(front.Store->GetLastCheckInTime("001101"), Later, 1e-9);
    // Desk records which desk stored the latest time; a time with no milliseconds prints without a
    // fraction.
    EXPECT_EQ(Rows("select RoomNo, LastCheckInTime, Desk from T_Room"),
              (TRows{{"001101", "2008-06-22 12:00:00", "annex"}}));
    // Only adding a room is logged, and only by the desk that added it; moving its time logs
    // nothing.
    EXPECT_EQ(front.LogMessages(), std::vector<std::string>{"新建房间001101"});
    EXPECT_TRUE(annex.LogMessages().empty());

    // A room added by a copy card keeps the time another desk stored first.
    annex.Store->AddRoom("002202", CheckIn);
    // The second AddRoom finds the room already there, so CheckIn stays and front logs nothing.
    front.Store->AddRoom("002202", Later);
    EXPECT_NEAR(front.Store->GetLastCheckInTime("002202"), CheckIn, 1e-9);
    EXPECT_EQ(annex.LogMessages(), std::vector<std::string>{"新建房间002202"});

    // The IsCopy flags true and false read back in PostgreSQL's text form, t and f.
    front.Store->AddIssueCardRecord("R0001", "1235", "001101", 1, CheckIn, CheckIn, Later, true,
                                    "王小明", Later);
    annex.Store->AddIssueCardRecord("R0002", "1236", "002202", 1, Later, CheckIn, Later, false, "",
                                    Later);
    EXPECT_EQ(
        Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,"
             " CheckOutTime, IsCopy, GuestName, OpratingTime, Desk"
             " from T_IssueCardRecord order by CardNo"),
        (TRows{{"R0001", "1235", "001101", "1", "2008-06-20 14:30:00.123",
                "2008-06-20 14:30:00.123", "2008-06-22 12:00:00", "t", "王小明",
                "2008-06-22 12:00:00", "front"},
               {"R0002", "1236", "002202", "1", "2008-06-22 12:00:00", "2008-06-20 14:30:00.123",
                "2008-06-22 12:00:00", "f", "", "2008-06-22 12:00:00", "annex"}}));
}

TEST_F(SharedStoreTest, UnreachableServerGivesNoNumberAndIsFoundAgainWhenBack)
{
    // This test stops and starts the server, so it takes one of its own.
    UseOwnServer();
    TDesk desk(Connection, "front", 500);
    Server->Stop();
    // A desk started while the server is down logs one line with the unavailable prefix, yet still
    // gets a store.
    TDesk late(Connection, "late", 500); // starts while the server is down
    ASSERT_EQ(late.LogMessages().size(), 1u);
    EXPECT_EQ(late.LogMessages()[0].rfind("共享存储不可用: ", 0), 0u) << late.LogMessages()[0];

    // Both desks, the one that had connected and the one that never did, act alike: numbers and
    // reads throw EStoreUnavailable, while the room update is only logged.
    for (TDesk *d : {&desk, &late}) {
        EXPECT_THROW(d->Store->NextCardNo(), EStoreUnavailable);
        EXPECT_THROW(d->Store->GetLastCheckInTime("001101"), EStoreUnavailable);
        d->Store->UpdateLastCheckInTime("001101", CheckIn); // logged, not thrown
    }
    // No number was taken, so the desk's own counter stays at 500.
    EXPECT_EQ(desk.Option.CurrentCardNo, 500);
    const auto lines = desk.LogMessages();
    // Of the three failures, one line reaches this desk's log, and it names the server's address.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];

    // Once the server is back, both desks work without being rebuilt; 501 shows that the counter
    // did not move while the server was down.
    Server->Start();
    EXPECT_EQ(late.Store->NextCardNo(), 501); // no number went while it was down
    EXPECT_EQ(desk.Store->NextCardNo(), 502); // the old connection is replaced by itself
    // The room time given while the server was down was not stored.
    EXPECT_EQ(desk.Store->GetLastCheckInTime("001101"), 0);
}

TEST_F(SharedStoreTest, LaterSchemaVersionIsRefused)
{
    {
        // The first desk makes the schema; it is destroyed at the end of the block.
        TDesk desk(Connection, "front", 1);
    }
    // One version above the one this build knows.
    const std::string later = std::to_string(SharedStoreSchemaVersion + 1);
    Rows("update T_SchemaVersion set Version = " + later);
    TDesk desk(Connection, "front", 1);
    ASSERT_EQ(desk.LogMessages().size(), 1u);
    EXPECT_NE(desk.LogMessages()[0].find("schema version " + later), std::string::npos);
    // The refusal holds for every call, not just at start.
    EXPECT_THROW(desk.Store->NextCardNo(), EStoreUnavailable);
}

TEST_F(SharedStoreTest, ConnectionLostWhileTakingANumberNeverRepeatsOne)
{
    TDesk desk(Connection, "front", 700);
    EXPECT_EQ(desk.Store->NextCardNo(), 701);
    // Another desk holds the counter in an open transaction, so the store's
    // statement waits on the server; its connection is cut meanwhile.
    PGconn *other = PQconnectdb(Connection.c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    // The other connection's uncommitted update holds the counter row's lock, so the store's
    // statement must wait for it.
    PQclear(PQexec(other, "begin"));
    PQclear(PQexec(other, "update T_CardCounter set CurrentCardNo = CurrentCardNo + 1"));
    std::atomic<int64_t> taken{-1};
    std::thread card([&] { taken = desk.Store->NextCardNo(); });
    TRows waiting;
    // Polls up to 500 × 10 ms for the front desk's backend, found by its application name, to wait
    // on a lock in this database.
    for (int tries = 0; tries < 500 && waiting.empty(); ++tries) {
        // The server is the run's: the desk of this test's database only.
        waiting = Rows("select pid from pg_stat_activity where application_name = 'front'"
                       " and datname = current_database() and wait_event_type = 'Lock'");
        if (waiting.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(waiting.size(), 1u);
    // Terminating that backend cuts the store's connection mid-statement, so its uncommitted take
    // never counts.
    if (!waiting.empty())
        Rows("select pg_terminate_backend(" + waiting[0][0] + ")");
    // The store connects again and waits once more; the other desk's number
    // stands, and the store's is the one after it.
    for (int tries = 0; tries < 500; ++tries) {
        if (!Rows("select 1 from pg_stat_activity where application_name = 'front'"
                  " and datname = current_database() and wait_event_type = 'Lock'")
                 .empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The trace: 701 stored, the other connection's +1 commits as 702, and the store's retried
    // take gives 703, so 702 is never handed out twice.
    PQclear(PQexec(other, "commit"));
    PQfinish(other);
    card.join();
    EXPECT_EQ(taken.load(), 703);
    EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"703"}}));
}

// A server process that stops answering (stopped, its disk stalled) costs a
// statement its time limit, not the card request or the service's stop.
TEST_F(SharedStoreTest, StatementTheServerDoesNotAnswerIsGivenUpAfterItsTime)
{
    const std::chrono::milliseconds limit{300};
    TSharedStoreConnection connection(Connection, "hung", 1, false, limit);
    // The server reports the 300 ms limit as the session's statement_timeout.
    EXPECT_EQ(connection.Run("show statement_timeout").Rows, (TRows{{"300ms"}}));
    const TRows backend = Rows("select pid from pg_stat_activity where application_name = 'hung'"
                               " and datname = current_database()");
    ASSERT_EQ(backend.size(), 1u);
    const pid_t pid = std::stoi(backend[0][0]);
    // A stopped backend cannot run its own statement_timeout, so giving up has to come from the
    // client's side.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Continues the process on every exit from the test, including a failed ASSERT, so a frozen
    // backend never outlives it.
    struct TResume {
        pid_t Pid;
        ~TResume() { ::kill(Pid, SIGCONT); }
    } resume{pid};

    try {
        connection.Run("select 1");
        ADD_FAILURE() << "a statement of a stopped server process was answered";
    } catch (const EStoreUnavailable &error) {
        EXPECT_EQ(std::string(error.what()),
                  "共享存储不可用: no answer from the server within 300 ms");
    }
    // After a timeout the connection counts as broken, and the next Run fails instead of waiting
    // on it again.
    EXPECT_TRUE(connection.Broken());
    EXPECT_THROW(connection.Run("select 1"), EStoreUnavailable); // given up, not reused
}

// A server that does not answer holds no wait past the service's stop
// deadline, also one that began before the stop: a statement, and a
// connection being made (without a stop, connect_timeout bounds that).
TEST_F(SharedStoreTest, AServerThatDoesNotAnswerHoldsNoWaitPastTheStopDeadline)
{
    // The postmaster is stopped below, so this test needs a server of its own.
    UseOwnServer();
    TStopDeadline statementStop, connectionStop;
    TSharedStoreConnection connection(Connection, "hung", 1, false, SharedStoreStatementTime,
                                      &statementStop);
    const TRows backend = Rows("select pid from pg_stat_activity where application_name = 'hung'"
                               " and datname = current_database()");
    ASSERT_EQ(backend.size(), 1u);
    // The postmaster, which makes new connections, is the backend's parent:
    // after the command in parentheses come the state and the parent's id.
    const pid_t pid = std::stoi(backend[0][0]);
    // The fields of /proc/<pid>/stat. Searching from the last ')' skips the command name, which
    // may hold spaces or parentheses, and +2 skips ") ", leaving state and then the parent's pid.
    std::ifstream stat("/proc/" + backend[0][0] + "/stat");
    std::string line, state;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    pid_t postmaster = 0;
    fields >> state >> postmaster;
    ASSERT_GT(postmaster, 1);
    // The postmaster is stopped first, so no new connection can be made; then the backend is
    // stopped, so no statement is answered.
    ASSERT_EQ(::kill(postmaster, SIGSTOP), 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct TResume {
        pid_t Postmaster, Pid;
        ~TResume()
        {
            ::kill(Pid, SIGCONT);
            ::kill(Postmaster, SIGCONT);
        }
    } resume{postmaster, pid};

    const std::string stopped =
        "共享存储不可用: the service is stopping and waits no longer for the server";
    struct TRow {
        const char *What;
        std::function<void()> Wait;
        TStopDeadline *Stop; // begun while it waits; none: no stop
        std::string Reason;
    };
    // Three waits: a statement to the frozen backend, a connection to the frozen postmaster that a
    // stop interrupts, and a connection with no stop, bounded only by connect_timeout=1.
    const TRow rows[] = {
        {"a statement", [&] { connection.Run("select 1"); }, &statementStop, stopped},
        {"a connection",
         [&] {
             TSharedStoreConnection late(Connection, "late", 1, false, SharedStoreStatementTime,
                                         &connectionStop);
         },
         &connectionStop, stopped},
        {"a connection without a stop",
         [&] { TSharedStoreConnection late(Connection + "?connect_timeout=1", "late", 1); },
         nullptr,
         "共享存储不可用: no connection to the server within 1 s (connect_timeout)"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const auto started = std::chrono::steady_clock::now();
        // The stop signal comes while the wait is under way.
        std::thread stopper;
        if (row.Stop != nullptr)
            stopper = std::thread([stop = row.Stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stop->Begin(std::chrono::milliseconds(200));
            });
        try {
            row.Wait();
            ADD_FAILURE() << "the server that does not answer was waited for to the end";
        } catch (const EStoreUnavailable &error) {
            EXPECT_EQ(std::string(error.what()), row.Reason);
        }
        const auto took = std::chrono::steady_clock::now() - started;
        // A joinable std::thread must be joined before it is destroyed, otherwise the program
        // terminates.
        if (stopper.joinable())
            stopper.join();
        EXPECT_GE(took, std::chrono::milliseconds(row.Stop != nullptr ? 300 : 1000));
        EXPECT_LT(took, std::chrono::milliseconds(row.Stop != nullptr ? 1000 : 2000));
    }
}

namespace {

// Encoder and client are fixed, so the full-record read below can check them.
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

} // namespace

TEST_F(SharedStoreTest, CardHistoryStepFromTodaysStoreKeepsItsRowsAndIsTakenOnce)
{
    // Today's store: schema version 1 with one room and one record.
    TDesk today(Connection, "front", 1234);
    today.Store->UpdateLastCheckInTime("102003", CheckIn);
    today.Store->AddIssueCardRecord("R0001", "1235", "102003", 1, CheckIn, CheckIn, Later, false,
                                    "王小明", Later);
    const TRows rooms = Rows("select * from T_Room");
    const TRows records = Rows("select * from T_IssueCardRecord");
    const std::string columns = "select table_name, column_name, data_type from"
                                " information_schema.columns where table_name in"
                                " ('t_room', 't_issuecardrecord', 't_cardcounter')"
                                " order by table_name, ordinal_position";
    const TRows columnsBefore = Rows(columns);
    EXPECT_EQ(Rows("select Version from T_SchemaVersion"), (TRows{{"1"}}));

    // A desk keeping card history adds version 2 and leaves every existing row, column and the
    // counter as they were.
    TDesk history(Connection, "annex", 1, true);
    EXPECT_EQ(Rows("select Version from T_SchemaVersion order by Version"), (TRows{{"1"}, {"2"}}));
    EXPECT_EQ(Rows("select * from T_Room"), rooms);
    EXPECT_EQ(Rows("select * from T_IssueCardRecord"), records);
    EXPECT_EQ(Rows(columns), columnsBefore);
    EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"1234"}}));

    // Another desk with the history, and one without, use the store as it is.
    TDesk again(Connection, "back", 1, true);
    TDesk without(Connection, "side", 1);
    EXPECT_EQ(Rows("select Version from T_SchemaVersion order by Version"), (TRows{{"1"}, {"2"}}));
    // The desk without history still takes its number from the shared counter at 1234.
    EXPECT_EQ(without.Store->NextCardNo(), 1235);
    EXPECT_TRUE(history.LogMessages().empty());
    EXPECT_TRUE(without.LogMessages().empty());
}

TEST_F(SharedStoreTest, StoreOfDesksWithoutHistoryGetsNoHistoryTable)
{
    TDesk desk(Connection, "front", 1);
    EXPECT_EQ(Rows("select Version from T_SchemaVersion"), (TRows{{"1"}}));
    // information_schema keeps unquoted names lowercased, hence 't_cardhistory'.
    EXPECT_EQ(Rows("select count(*) from information_schema.tables"
                   " where table_name = 't_cardhistory'"),
              (TRows{{"0"}}));
}

TEST_F(SharedStoreTest, DesksStartingAndWritingHistoryAtOnceLoseNoRecord)
{
    constexpr int desks = 4, each = 20;
    std::vector<std::unique_ptr<TDesk>> all(desks);
    std::vector<std::thread> threads;
    // All start on an empty database at once: one takes both steps.
    for (int d = 0; d < desks; ++d)
        threads.emplace_back([&, d] {
            // Each desk is made inside its thread, so all four race on making the schema and on
            // the history step.
            all[d] = std::make_unique<TDesk>(Connection, "desk" + std::to_string(d), 1, true);
            for (int i = 0; i < each; ++i)
                all[d]->Store->AddCardHistory(HistoryRecord(CardOperation::Issue, "102003",
                                                            d * 100 + i, CardOutcome::Done, Later));
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(Rows("select Version from T_SchemaVersion order by Version"), (TRows{{"1"}, {"2"}}));
    // The card numbers d * 100 + i are distinct for 4 desks and 20 records each, so 80 distinct
    // numbers mean no record was lost.
    EXPECT_EQ(Rows("select count(distinct CardNo), count(distinct Desk) from T_CardHistory"),
              (TRows{{std::to_string(desks * each), std::to_string(desks)}}));
    for (const auto &desk : all)
        EXPECT_TRUE(desk->LogMessages().empty());
    // Every desk reads every desk's records.
    EXPECT_EQ(all[0]->Store->CardHistory({"102003", {}, 0, false}).size(), size_t{desks * each});
}

TEST_F(SharedStoreTest, CardHistoryIsReadOldestFirstThroughEachFilter)
{
    TDesk front(Connection, "front", 1, true);
    TDesk annex(Connection, "annex", 1, true);
    const TDateTime day1 = EncodeDateTime(2026, 12, 1, 9, 0, 0, 0);
    const TDateTime day2 = EncodeDateTime(2026, 12, 2, 9, 0, 0, 0);
    // Dated day2 but added first, so the expected orders below show that reading goes by time, not
    // by insertion.
    TCardHistoryRecord failed =
        HistoryRecord(CardOperation::Copy, "102003", 12, CardOutcome::Failed, day2);
    failed.CheckOutTime = Later;
    failed.LibraryResult = -3;
    failed.Reason = "没有卡";
    annex.Store->AddCardHistory(failed);
    front.Store->AddCardHistory(
        HistoryRecord(CardOperation::Issue, "102003", 11, CardOutcome::Done, day1));
    // day1 + 0.01 is a hundredth of a day (14.4 minutes) later, so it sorts after the day1 issue.
    front.Store->AddCardHistory(
        HistoryRecord(CardOperation::Issue, "102004", {}, CardOutcome::Refused, day1 + 0.01));
    annex.Store->AddCardHistory(
        HistoryRecord(CardOperation::Read, "", 11, CardOutcome::Done, day2));
    // A lock number holding quotes is stored and read back as plain text; only the filters it fits
    // return it.
    front.Store->AddCardHistory(
        HistoryRecord(CardOperation::Issue, "1' or '1'='1", {}, CardOutcome::Refused, day2));

    // "since" is midnight of 2 December, so only the day2 records pass; "failed" keeps the refused
    // and failed outcomes and drops done.
    struct {
        const char *name;
        TCardHistoryFilter filter;
        std::vector<std::string> found; // desk/operation/lock/card of each record
    } cases[] = {
        {"all",
         {},
         {"front/issue/102003/11", "front/issue/102004/-", "annex/copy/102003/12", "annex/read//11",
          "front/issue/1' or '1'='1/-"}},
        {"room", {"102003", {}, 0, false}, {"front/issue/102003/11", "annex/copy/102003/12"}},
        {"card", {"", 11, 0, false}, {"front/issue/102003/11", "annex/read//11"}},
        {"since",
         {"", {}, EncodeDateTime(2026, 12, 2), false},
         {"annex/copy/102003/12", "annex/read//11", "front/issue/1' or '1'='1/-"}},
        {"failed",
         {"", {}, 0, true},
         {"front/issue/102004/-", "annex/copy/102003/12", "front/issue/1' or '1'='1/-"}},
        {"unknown room", {"999999", {}, 0, false}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> found;
        for (const TCardHistoryRecord &record : front.Store->CardHistory(c.filter))
            found.push_back(record.Desk + "/" + record.Operation + "/" + record.LockNo + "/" +
                            (record.CardNo ? std::to_string(*record.CardNo) : "-"));
        EXPECT_EQ(found, c.found);
    }
    // Card 12 picks out the single failed copy, whose optional fields are checked in full.
    const auto read = front.Store->CardHistory({"", 12, 0, false});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Time, day2);
    EXPECT_EQ(read[0].CheckOutTime, Later);
    EXPECT_EQ(read[0].LibraryResult, std::optional<int32_t>(-3));
    EXPECT_EQ(read[0].Encoder, "COM1");
    EXPECT_EQ(read[0].Client, "10.0.0.21");
    EXPECT_EQ(read[0].Reason, "没有卡");
}

namespace {

// The desk's log lines that tell of a raised counter.
size_t RaiseLines(const std::vector<std::string> &messages)
{
    return static_cast<size_t>(
        std::count_if(messages.begin(), messages.end(), [](const std::string &line) {
            return line.find("raised to") != std::string::npos;
        }));
}

} // namespace

// A store restored from a backup taken at 104, after the desks used 105 and
// 106: no desk hands out a number used before the restore, whichever desk
// takes first, as long as the desk holding the last number takes first or
// the desks were started again after the restore (operations.md).
TEST_F(SharedStoreTest, RestoredStoreNeverHandsOutANumberADeskUsed)
{
    // Each case first drops the tables, so it starts on a fresh store seeded at 104.
    struct {
        const char *name;
        std::vector<int> before;  // the desk (0 or 1) taking each number after the backup
        bool restarted;           // the desks' services started again after the restore
        std::vector<int> after;   // the desk taking each number after the restore
        std::vector<int64_t> got; // the numbers they get
    } cases[] = {
        {"one card each, restarted, the earlier desk first", {0, 1}, true, {0, 1}, {107, 108}},
        {"one card each, restarted, the later desk first", {0, 1}, true, {1, 0}, {107, 108}},
        {"one desk took both, restarted, the other first", {0, 0}, true, {1, 0}, {107, 108}},
        {"one card each, running, the later desk first", {0, 1}, false, {1, 0}, {107, 108}},
        {"one desk took both, running, it first", {0, 0}, false, {0, 1}, {107, 108}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rows("drop table if exists T_CardCounter, T_Room, T_IssueCardRecord, T_SchemaVersion");
        std::vector<std::unique_ptr<TDesk>> desks;
        desks.push_back(std::make_unique<TDesk>(Connection, "front", 104));
        desks.push_back(std::make_unique<TDesk>(Connection, "annex", 104));
        std::set<int64_t> used;
        for (int desk : c.before)
            used.insert(desks[desk]->Store->NextCardNo());
        ASSERT_EQ(used, (std::set<int64_t>{105, 106}));
        // Stands for the restore: the counter goes back to 104 after 105 and 106 were handed out.
        Rows("update T_CardCounter set CurrentCardNo = 104");
        if (c.restarted)
            for (auto &desk : desks)
                desk->Restart();
        std::vector<int64_t> got;
        for (int desk : c.after)
            got.push_back(desks[desk]->Store->NextCardNo());
        EXPECT_EQ(got, c.got);
        // Restarted after one card each, front (105) and annex (106) each raise at start, 104 →
        // 105 → 106, giving two lines. When one desk took both numbers, or the desks kept running,
        // only the desk holding 106 raises, once.
        EXPECT_EQ(RaiseLines(desks[0]->LogMessages()) + RaiseLines(desks[1]->LogMessages()),
                  c.restarted && c.before[0] != c.before[1] ? 2u : 1u);
    }
}

// Option.ini keeps the number as LastSharedCardNo beside CurrentCardNo, and
// a desk started on it raises the counter before any desk takes a number.
TEST_F(SharedStoreTest, DesksLastNumberIsKeptInOptionIniAndRaisesTheCounterAtStart)
{
    TDesk desk(Connection, "front", 41);
    // 41 → 42, written both as CurrentCardNo and as LastSharedCardNo.
    EXPECT_EQ(desk.Store->NextCardNo(), 42);
    const TIniFile ini(desk.Dir / "Option.ini");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "LastSharedCardNo", ""), "42");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "CurrentCardNo", ""), "42");
    // After the counter drops to 7, the restart alone raises it back to 42, before any number is
    // taken.
    Rows("update T_CardCounter set CurrentCardNo = 7");
    desk.Restart();
    EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"42"}}));
    const std::vector<std::string> messages = desk.LogMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "共享存储: the card counter was at 7, below 42 that this desk took last "
                           "(Option.ini LastSharedCardNo): raised to 42 so that no number is "
                           "handed out twice");
    // A counter ahead of it (other desks' cards) is left alone.
    Rows("update T_CardCounter set CurrentCardNo = 50");
    desk.Restart();
    EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"50"}}));
    // Still one line: a counter ahead of the desk's number raises nothing.
    EXPECT_EQ(desk.LogMessages().size(), 1u);
}

// The counter runs 1 .. 16777213 and then 0, so the later of two numbers is
// not always the greater: the counter is behind the desk's number when that
// number lies ahead of it by less than half the cycle.
TEST_F(SharedStoreTest, RaiseFollowsTheCounterRoundThroughZero)
{
    // Trace: stored 100 with last 100 + half is half a cycle apart and counts as gone round, so
    // 101 without a raise. One less is behind, so the counter is raised and the next number is 100
    // + half. Stored 16777213 with last 0: 0 lies one step ahead, so the counter is raised to 0
    // and gives 1.
    constexpr int64_t half = 8388607; // 16777214 / 2
    struct {
        const char *name;
        int64_t stored; // T_CardCounter after the restore
        int64_t last;   // the desk's LastSharedCardNo (-1: none)
        int64_t next;   // the number the desk gets
        bool raised;
    } cases[] = {
        {"behind", 104, 106, 107, true},
        {"ahead with other desks' cards", 106, 104, 107, false},
        {"at the desk's number", 106, 106, 107, false},
        {"no number taken yet", 104, -1, 105, false},
        {"desk took 0 after the wrap, store from before it", 16777213, 0, 1, true},
        {"desk took 3 after the wrap, store from before it", 16777210, 3, 4, true},
        {"desk took the last before the wrap", 16777212, 16777213, 0, true},
        {"store went round past the desk's last before the wrap", 0, 16777213, 1, false},
        {"store went round past the desk's number", 5, 16777210, 6, false},
        {"desk's number ahead by just under half the cycle", 100, 100 + half - 1, 100 + half, true},
        {"desk's number ahead by half the cycle: counter taken to have gone round", 100, 100 + half,
         101, false},
        {"counter written negative by hand", -5, 3, 4, true},
    };
    TDesk desk(Connection, "front", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rows("update T_CardCounter set CurrentCardNo = " + std::to_string(c.stored));
        desk.Option.LastSharedCardNo = c.last;
        const size_t raisesBefore = RaiseLines(desk.LogMessages());
        EXPECT_EQ(desk.Store->NextCardNo(), c.next);
        EXPECT_EQ(RaiseLines(desk.LogMessages()) - raisesBefore, c.raised ? 1u : 0u);
        // LastSharedCardNo follows every number taken.
        EXPECT_EQ(desk.Option.LastSharedCardNo, c.next);
    }
}

TEST_F(SharedStoreTest, KeptAnswersDoAsEveryStore)
{
    TDesk desk(Connection, "front", 1);
    // The shared idempotent cases run against this store's answers.
    idempotent_cases::CheckCases(*desk.Store->IdempotentAnswers());
}

TEST_F(SharedStoreTest, KeptAnswersStepKeepsEveryRowAndIsTakenOnce)
{
    struct TRow {
        const char *What;
        bool History; // today's store of desks keeping the card history (version 2)
        TRows VersionsBefore;
    };
    const TRow rows[] = {{"a store of desks without the history", false, {{"1"}}},
                         {"a store with the card history", true, {{"1"}, {"2"}}}};
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        // Each row gets a fresh database, replacing the fixture's Database and Connection for the
        // desks made below.
        Database = TPostgresServer::UniqueName("store");
        Connection = Server->CreateDatabase(Database);
        TDesk today(Connection, "front", 1234, row.History);
        today.Store->UpdateLastCheckInTime("102003", CheckIn);
        today.Store->AddIssueCardRecord("R0001", "1235", "102003", 1, CheckIn, CheckIn, Later,
                                        false, "王小明", Later);
        if (row.History)
            today.Store->AddCardHistory(
                HistoryRecord(CardOperation::Issue, "102003", 1235, CardOutcome::Done, Later));
        ASSERT_EQ(Rows("select Version from T_SchemaVersion order by Version"),
                  row.VersionsBefore);
        const std::string columns = "select table_name, column_name, data_type from"
                                    " information_schema.columns where table_name in"
                                    " ('t_room', 't_issuecardrecord', 't_cardcounter',"
                                    " 't_cardhistory') order by table_name, ordinal_position";
        const TRows columnsBefore = Rows(columns);
        const TRows rooms = Rows("select * from T_Room");
        const TRows records = Rows("select * from T_IssueCardRecord");
        const TRows history = row.History ? Rows("select * from T_CardHistory") : TRows{};

        // Another desk's first request with a key takes the step.
        TDesk keyed(Connection, "annex", 1);
        const TIdempotentRequest request{"Cloud", "key-1", "sha256:first"};
        // Another desk's first claim with a key adds version 3 and changes no room, record,
        // history row or counter.
        ASSERT_EQ(keyed.Store->IdempotentAnswers()->Claim(request, Later).Found,
                  TIdempotentClaim::Claimed);
        keyed.Store->IdempotentAnswers()->Keep(request, idempotent_cases::Card);
        EXPECT_EQ(Rows("select Version from T_SchemaVersion order by Version"),
                  (TRows{{"1"}, {"2"}, {"3"}}));
        EXPECT_EQ(Rows("select * from T_Room"), rooms);
        EXPECT_EQ(Rows("select * from T_IssueCardRecord"), records);
        if (row.History) {
            EXPECT_EQ(Rows(columns), columnsBefore);
            EXPECT_EQ(Rows("select * from T_CardHistory"), history);
        }
        EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"1234"}}));

        // The first desk, started again, goes on with the store as it is now
        // and finds the answer kept.
        today.Restart();
        EXPECT_EQ(today.Store->NextCardNo(), 1235);
        const TIdempotentClaim claim =
            today.Store->IdempotentAnswers()->Claim(request, Later + 0.5);
        EXPECT_EQ(claim.Found, TIdempotentClaim::Answered);
        EXPECT_EQ(claim.Answer, idempotent_cases::Card);
        EXPECT_EQ(Rows("select Version from T_SchemaVersion order by Version"),
                  (TRows{{"1"}, {"2"}, {"3"}}));
        // Its only line is the room it added before the step.
        EXPECT_EQ(today.LogMessages(), std::vector<std::string>{"新建房间102003"});
        EXPECT_TRUE(keyed.LogMessages().empty());
    }
}

TEST_F(SharedStoreTest, DesksShareTheKeys)
{
    TDesk front(Connection, "front", 1);
    TDesk annex(Connection, "annex", 1);
    const TIdempotentRequest request{"Cloud", "key-1", "sha256:first"};
    // Claimed on one desk, the key reads InProgress on the other until Keep, then Answered with
    // the kept answer; the row names the desk that claimed it.
    ASSERT_EQ(front.Store->IdempotentAnswers()->Claim(request, Later).Found,
              TIdempotentClaim::Claimed);
    // Sent again to the other desk while the first serves it.
    EXPECT_EQ(annex.Store->IdempotentAnswers()->Claim(request, Later).Found,
              TIdempotentClaim::InProgress);
    front.Store->IdempotentAnswers()->Keep(request, idempotent_cases::Card);
    const TIdempotentClaim claim = annex.Store->IdempotentAnswers()->Claim(request, Later);
    EXPECT_EQ(claim.Found, TIdempotentClaim::Answered);
    EXPECT_EQ(claim.Answer, idempotent_cases::Card);
    EXPECT_EQ(Rows("select Desk from T_IdempotentAnswer"), (TRows{{"front"}}));
}

TEST_F(SharedStoreTest, DesksClaimingOneKeyAtOnceGiveItToOne)
{
    // Each of the 10 keys goes to exactly one of the 4 desks; the other three see InProgress, 3 ×
    // 10 = 30. No Keep is made, so none reads Answered.
    constexpr int desks = 4, keys = 10;
    std::vector<std::unique_ptr<TDesk>> all;
    for (int d = 0; d < desks; ++d)
        all.push_back(std::make_unique<TDesk>(Connection, "desk" + std::to_string(d), 1));
    std::atomic<int> claimed{0}, inProgress{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < desks; ++d)
        threads.emplace_back([&, d] {
            for (int k = 0; k < keys; ++k) {
                const TIdempotentRequest request{"Cloud", "key-" + std::to_string(k),
                                                 "sha256:first"};
                switch (all[d]->Store->IdempotentAnswers()->Claim(request, Later).Found) {
                case TIdempotentClaim::Claimed:
                    ++claimed;
                    break;
                case TIdempotentClaim::InProgress:
                    ++inProgress;
                    break;
                default:
                    break;
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(claimed, keys);
    EXPECT_EQ(inProgress, (desks - 1) * keys);
    EXPECT_EQ(Rows("select count(*) from T_IdempotentAnswer"), (TRows{{std::to_string(keys)}}));
}
