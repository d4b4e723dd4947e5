// Several desks' services, each NorvikDoorLockd with an encoder simulator of
// its own, sharing one PostgreSQL store that the test starts: numbers taken
// at once, a copy card at another desk, the server stopped mid-run, and a
// Client.mdb moved into the store.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "PostgresDatabaseTest.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"
#include "StartupCheckUnit.h"

namespace {

// The record each encoder starts with and is reset to; a card still equal to it after a request
// shows that nothing was written.
const en24sim::EncoderSimulator::Record ErasedCard = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One desk: a simulated encoder and the service that uses it.
struct TDesk {
    // Each desk builds its encoder from index + 1, so desks never share one. Every service gets
    // the same DoorlockOption lines, counting from 1000, plus the caller's SysOption lines.
    TDesk(int index, const std::vector<std::string> &sysOptions)
        : Encoder(index + 1), Service(NORVIK_DOORLOCKD, EN24_LIBRARY,
                                      {{"DoorlockOption",
                                        {"HotelID=1343", "CurrentCardNo=1000",
                                         "UseNativeDoorlockDb=1", "SaveDoorlockRecord=1"}},
                                       {"SysOption", sysOptions}})
    {
        Encoder->SetReplyDelay(std::chrono::milliseconds(0));
        Encoder->PutCard(ErasedCard);
        // The encoder is configured before the service starts on its link path, so the service
        // sees the zero delay and the reset card from its first request.
        Service.Start(Encoder.LinkPath());
    }
    std::string Issue(const TIssueCardFields &fields = {})
    {
        // Reads until the service closes or the 20-second default of Exchange passes, and returns
        // every byte received.
        return Exchange(Service.Port(), Framed(IssueCardRequest(fields))).Received;
    }
    en24sim::SimulatedComPort Encoder;
    TServiceProcess Service;
};

class SharedStoreServices : public TPostgresDatabaseTest {
protected:
    SharedStoreServices() : TPostgresDatabaseTest("desks") {}
    std::vector<std::unique_ptr<TDesk>> Desks(int count)
    {
        std::vector<std::unique_ptr<TDesk>> desks;
        for (int i = 0; i < count; ++i)
            desks.push_back(std::make_unique<TDesk>(
                i, std::vector<std::string>{"SharedStore=" + Connection,
                                            "Desk=desk" + std::to_string(i)}));
        return desks;
    }
};

} // namespace

TEST_F(SharedStoreServices, DesksIssuingAtOnceNeverRepeatANumber)
{
    constexpr int cardsEach = 2;
    for (const int count : {2, 4}) {
        SCOPED_TRACE(std::to_string(count) + " desks");
        // The store is reset between the 2-desk and 4-desk rounds, so each round expects to start
        // again at 1001.
        FreshDatabase();
        auto desks = Desks(count);
        std::vector<std::vector<std::string>> answers(count);
        std::vector<std::thread> clients;
        for (int d = 0; d < count; ++d)
            clients.emplace_back([&, d] {
                for (int i = 0; i < cardsEach; ++i)
                    answers[d].push_back(desks[d]->Issue());
            });
        for (auto &client : clients)
            client.join();
        std::set<std::string> numbers;
        for (int d = 0; d < count; ++d) {
            for (const std::string &answer : answers[d]) {
                EXPECT_EQ(AnswerField(answer, "ResultCode"), "200") << answer;
                // The set folds repeats, so a number given twice would leave it smaller than the
                // expected set.
                numbers.insert(AnswerField(answer, "CardNo"));
            }
            // The desk's Option.ini holds the number it took last.
            EXPECT_EQ(IniValue(desks[d]->Service.Dir(), "CurrentCardNo"),
                      AnswerField(answers[d].back(), "CardNo"));
        }
        std::set<std::string> expected;
        // With 4 desks and 2 cards each, this expects exactly 1001 to 1008: no gaps and no
        // repeats.
        for (int n = 1001; n <= 1000 + count * cardsEach; ++n)
            expected.insert(std::to_string(n));
        EXPECT_EQ(numbers, expected);
        EXPECT_EQ(Rows("select count(distinct CardNo), count(distinct Desk)"
                       " from T_IssueCardRecord"),
                  (TRows{{std::to_string(count * cardsEach), std::to_string(count)}}));
    }
}

TEST_F(SharedStoreServices, CopyCardAtAnotherDeskTakesTheFirstCardsStartTime)
{
    auto desks = Desks(2);
    EXPECT_EQ(AnswerField(desks[0]->Issue(), "ResultCode"), "200");
    TIssueCardFields copy;
    copy.IsCopy = "True";
    // The copy uses the same default room as desk 0's card, but it is issued at the other desk.
    EXPECT_EQ(AnswerField(desks[1]->Issue(copy), "ResultCode"), "200");
    const TRows records = Rows("select Desk, IsCopy, LastCheckInTime from T_IssueCardRecord"
                               " order by CardNo");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][0], "desk0");
    EXPECT_EQ(records[1][0], "desk1");
    EXPECT_EQ(records[1][1], "t");
    // The copy card's LastCheckInTime equals the first card's, not the time of the copy itself.
    EXPECT_EQ(records[1][2], records[0][2]);
    // Only one room row exists, and it belongs to desk0.
    EXPECT_EQ(Rows("select RoomNo, LastCheckInTime, Desk from T_Room"),
              (TRows{{"001101", records[0][2], "desk0"}}));
    // The copy found the room: desk 1 made no room of its own.
    EXPECT_FALSE(Contains(LogMessages(desks[1]->Service.Dir()), "新建房间001101"));
}

TEST_F(SharedStoreServices, ServerStoppedMidRunFailsCardsUntilItIsBack)
{
    // The test gets a server of its own, so it can stop and restart it without touching other
    // tests.
    UseOwnServer();
    auto desks = Desks(2);
    EXPECT_EQ(AnswerField(desks[0]->Issue(), "CardNo"), "1001");
    EXPECT_EQ(AnswerField(desks[1]->Issue(), "CardNo"), "1002");
    // Resetting desk 0's card lets the check after the failed issue show that nothing was written.
    desks[0]->Encoder->PutCard(ErasedCard);

    Server->Stop();
    EXPECT_EQ(desks[0]->Issue(),
              Framed("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                     "<ResultMessage>发卡失败</ResultMessage><CardNo>0</CardNo>"
                     "</DoorResponse>"));
    EXPECT_EQ(desks[0]->Encoder->Card(), ErasedCard); // no card written
    const auto log = LogMessages(desks[0]->Service.Dir());
    bool named = false;
    for (const std::string &line : log)
        named = named || (line.rfind("共享存储不可用: ", 0) == 0 &&
                          line.find("127.0.0.1") != std::string::npos);
    EXPECT_TRUE(named);
    // The failed issue took no number: the desk still holds 1001.
    EXPECT_EQ(IniValue(desks[0]->Service.Dir(), "CurrentCardNo"), "1001");
    // Reading a card needs no store.
    const std::string read =
        Exchange(desks[0]->Service.Port(), Framed(R"(<DoorRequest type="ReadCard"/>)")).Received;
    EXPECT_EQ(AnswerField(read, "ResultCode"), "200");

    Server->Start();
    // Numbering continues at 1003 and 1004 after the restart, so the failed attempt used none.
    EXPECT_EQ(AnswerField(desks[1]->Issue(), "CardNo"), "1003");
    EXPECT_EQ(AnswerField(desks[0]->Issue(), "CardNo"), "1004");
}

TEST_F(SharedStoreServices, ClientMdbMovesIntoTheStoreOnceHoweverOftenItRuns)
{
    TTempDir hotel;
    WriteOptionIni(hotel.Path(), {{"DoorlockOption", {"CurrentCardNo=5000"}},
                                  {"SysOption", {"SharedStore=" + Connection, "Desk=old"}}});
    CreateClientMdb(hotel / "Client.mdb");
    {
        TLogFile log(hotel / "move.LOG");
        TDoorlockRecordManager records(hotel / "Client.mdb", log);
        // The 250 ms part shows in the store as the ".25" in the expected times.
        records.AddRoom("001101", EncodeDateTime(2008, 6, 20, 14, 30, 0, 250));
        records.AddRoom("002202", EncodeDateTime(2008, 6, 21, 9, 0));
        records.AddIssueCardRecord(
            "R0001", "4999", "001101", 1, EncodeDateTime(2008, 6, 20, 14, 30, 0, 250),
            EncodeDateTime(2008, 6, 20, 14, 0), EncodeDateTime(2008, 6, 22, 12, 0), false, "王小明",
            EncodeDateTime(2008, 6, 20, 14, 31));
        // Zero times come through the move as 1899-12-30 00:00:00, as the expectation for card
        // 5000 shows.
        records.AddIssueCardRecord("R0002", "5000", "002202", 1, 0, 0, 0, true, "", 0);
    }
    // Both runs expect the same rows, which shows a second run adds nothing.
    for (const char *run : {"first", "second"}) {
        SCOPED_TRACE(run);
        const pid_t tool = fork();
        if (tool == 0) {
            execl(MIGRATE_CLIENT_MDB, MIGRATE_CLIENT_MDB, hotel.Path().c_str(),
                  static_cast<char *>(nullptr));
            // If exec fails, the child leaves with 127 at once instead of running the rest of the
            // test.
            _exit(127);
        }
        int status = 0;
        waitpid(tool, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(Rows("select RoomNo, LastCheckInTime, Desk from T_Room order by RoomNo"),
                  (TRows{{"001101", "2008-06-20 14:30:00.25", "old"},
                         {"002202", "2008-06-21 09:00:00", "old"}}));
        EXPECT_EQ(Rows("select CardNo, RoomNo, GuestName, IsCopy, CheckInTime, Desk"
                       " from T_IssueCardRecord order by CardNo"),
                  (TRows{{"4999", "001101", "王小明", "f", "2008-06-20 14:00:00", "old"},
                         {"5000", "002202", "", "t", "1899-12-30 00:00:00", "old"}}));
        EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"), (TRows{{"5000"}}));
    }
    // A desk on the store goes on from the moved counter, and a copy card
    // finds the moved room.
    auto desks = Desks(1);
    TIssueCardFields copy;
    // "1" is given here instead of "True", and the service still treats the request as a copy.
    copy.IsCopy = "1";
    // The desk goes on from the moved counter: 5000 + 1.
    EXPECT_EQ(AnswerField(desks[0]->Issue(copy), "CardNo"), "5001");
    // The copy finds the moved room 001101 and takes its LastCheckInTime, milliseconds included.
    EXPECT_EQ(Rows("select LastCheckInTime from T_IssueCardRecord where CardNo = '5001'"),
              (TRows{{"2008-06-20 14:30:00.25"}}));
}

// A desk on the store needs no Client.mdb; its check reaches the server, and
// names the store as the fault while the server is down.
TEST_F(SharedStoreServices, CheckReachesTheStoreInsteadOfClientMdb)
{
    // A server of its own, so stopping it affects only this test.
    UseOwnServer();
    TTempDir desk;
    WriteOptionIni(desk.Path(), {{"DoorlockOption", {"HotelID=1343"}},
                                 {"SysOption", {"SharedStore=" + Connection, "Desk=front"}}});
    const TStartupCheck check(desk.Path());
    for (const TCheckResult &result : check.CheckSettings())
        EXPECT_NE(result.Level, TCheckLevel::Fault) << result.Text;

    std::vector<TCheckResult> store = check.CheckSharedStore();
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(CheckLine(store[0]),
              CheckLine({TCheckLevel::Ok, "shared store reached, as desk front"}));

    Server->Stop();
    store = check.CheckSharedStore();
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store[0].Level, TCheckLevel::Fault);
    // The fault names the server's host.
    EXPECT_NE(store[0].Text.find("127.0.0.1"), std::string::npos) << store[0].Text;

    // Without SharedStore nothing is reached.
    WriteOptionIni(desk.Path(), {{"DoorlockOption", {"HotelID=1343"}}});
    // The same check object gives an empty result once Option.ini is rewritten without
    // SharedStore, so it reads the settings at call time.
    EXPECT_TRUE(check.CheckSharedStore().empty());
}

// --check at a desk whose last number the store's counter is behind (a
// store restored from an older backup) warns with both numbers; a counter at
// it or ahead of it, or a desk that has taken none, gives no warning.
TEST_F(SharedStoreServices, CheckWarnsOfACounterBehindTheDesksLastNumber)
{
    // Numbers wrap: a counter of 16777213 is behind a last number of 2, while a counter of 1 has
    // gone round past 16777213.
    struct {
        const char *name;
        const char *lastShared; // the desk's LastSharedCardNo line, or nullptr
        int64_t counter;        // the store's counter
        const char *warning;    // nullptr: only the OK line
    } cases[] = {
        {"behind", "LastSharedCardNo=106", 104,
         "the shared store's card counter is at 104, below 106 that this desk took last "
         "(LastSharedCardNo in Option.ini): the store was restored from an older backup? This "
         "desk's next card raises it to 106; see operations.md, \"Restoring the store from a "
         "backup\""},
        {"behind across the wrap", "LastSharedCardNo=2", 16777213,
         "the shared store's card counter is at 16777213, below 2 that this desk took last "
         "(LastSharedCardNo in Option.ini): the store was restored from an older backup? This "
         "desk's next card raises it to 2; see operations.md, \"Restoring the store from a "
         "backup\""},
        {"at it", "LastSharedCardNo=106", 106, nullptr},
        {"ahead with other desks' cards", "LastSharedCardNo=106", 130, nullptr},
        {"gone round past it", "LastSharedCardNo=16777213", 1, nullptr},
        {"no number taken yet", nullptr, 104, nullptr},
    };
    // One folder serves all cases, with Option.ini rewritten for each.
    TTempDir desk;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> doorlock{"HotelID=1343"};
        if (c.lastShared != nullptr)
            doorlock.emplace_back(c.lastShared);
        WriteOptionIni(desk.Path(), {{"DoorlockOption", doorlock},
                                     {"SysOption", {"SharedStore=" + Connection, "Desk=front"}}});
        const TStartupCheck check(desk.Path());
        ASSERT_FALSE(check.CheckSharedStore().empty()); // makes the counter in a fresh store
        // Rows runs the update; its empty result is ignored.
        Rows("update T_CardCounter set CurrentCardNo = " + std::to_string(c.counter));
        const std::vector<TCheckResult> store = check.CheckSharedStore();
        // Two lines when a warning is expected, otherwise only the OK line.
        ASSERT_EQ(store.size(), c.warning != nullptr ? 2u : 1u);
        EXPECT_EQ(CheckLine(store[0]),
                  CheckLine({TCheckLevel::Ok, "shared store reached, as desk front"}));
        if (c.warning != nullptr)
            EXPECT_EQ(CheckLine(store[1]), CheckLine({TCheckLevel::Warning, c.warning}));
        // The check only reports: the counter stays where it is.
        EXPECT_EQ(Rows("select CurrentCardNo from T_CardCounter"),
                  (TRows{{std::to_string(c.counter)}}));
    }
}
