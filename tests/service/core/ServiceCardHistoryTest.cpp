// The card history end to end: a service in a folder of its own on the
// encoder simulator keeps every card operation of the XML interface, and
// NorvikDoorLockd --history prints it back through each filter.
#include "ServiceFixture.h"

#include <EN24_Rules.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "CardHistoryReportUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "ServiceProcess.h"

namespace {

// Request bodies for the XML interface's ReadCard and EraseCard operations, which Send passes on
// as they stand.
const std::string ReadRequest = R"(<DoorRequest type="ReadCard"/>)";
const std::string EraseRequest = R"(<DoorRequest type="EraseCard"/>)";

// Room 003 on floor 02 of building 1: lock number 102003.
TIssueCardFields Room102003()
{
    TIssueCardFields fields;
    fields.RoomBuildingCode = "1";
    fields.RoomFloorCode = "02";
    fields.RoomNo = "003";
    return fields;
}

// operation lock card code outcome reason, one text per record.
std::vector<std::string> Kept(const std::vector<TCardHistoryRecord> &records)
{
    // A missing card number or library result prints as "-". An empty LockNo leaves two spaces
    // between the operation and the card, as in the "read  1236" rows below.
    std::vector<std::string> kept;
    for (const TCardHistoryRecord &record : records)
        kept.push_back(record.Operation + " " + record.LockNo + " " +
                       (record.CardNo ? std::to_string(*record.CardNo) : "-") + " " +
                       (record.LibraryResult ? std::to_string(*record.LibraryResult) : "-") + " " +
                       record.Outcome + " " + record.Reason);
    return kept;
}

// Adds two helpers to ServiceFixture. History runs the same printer as --history, inside this
// process, over the running service's folder. Records reads back every stored card history record,
// since an empty filter matches all of them.
class CardHistoryTest : public ServiceFixture {
protected:
    // --history on the service's folder, in this process.
    std::string History(const TCardHistoryFilter &filter)
    {
        std::ostringstream out, err;
        // A nonzero return fails the test and shows what the printer wrote to err.
        EXPECT_EQ(PrintCardHistory(Dir.Path(), filter, out, err), 0) << err.str();
        return out.str();
    }
    std::vector<TCardHistoryRecord> Records()
    {
        return Service->State().RecordStore->CardHistory({});
    }
};

} // namespace

// Seven XML operations, each with a different outcome, must each leave exactly one record: issue,
// copy, read, erase, a copy with no card present, an issue refused for its check-out date, and a
// read on a port that cannot open.
TEST_F(CardHistoryTest, EveryOutcomeOfTheEncoderIsKeptWithTheClientAndEncoder)
{
    // With CurrentCardNo=1234 the first card issued is 1235; CardHistory=1 turns recording on.
    StartService({"HotelID=1343", "CurrentCardNo=1234", "CardHistory=1"});
    Sim->PutCard(ErasedCard);
    TIssueCardFields fields = Room102003();
    EXPECT_EQ(Send(IssueCardRequest(fields)).Received, DoorResponse("200", "发卡成功", 1235));
    // With IsCopy set, the record's operation becomes "copy" instead of "issue".
    fields.IsCopy = "True";
    EXPECT_EQ(Send(IssueCardRequest(fields)).Received, DoorResponse("200", "发卡成功", 1236));
    EXPECT_EQ(Send(ReadRequest).Received, DoorResponse("200", "读卡成功", 1236));
    EXPECT_EQ(Send(EraseRequest).Received, DoorResponse("200", "注销卡成功 ", 0));
    Sim->RemoveCard();
    EXPECT_EQ(Send(IssueCardRequest(fields)).Received, DoorResponse("500", "发卡失败", 1237));
    // A check-out the default card years (2000-2015) cannot hold.
    fields.IsCopy = "False";
    fields.CheckOutDate = "2016-01-02";
    EXPECT_EQ(Send(IssueCardRequest(fields)).Received, DoorResponse("500", "发卡失败", 0));
    // The refusal reason is read back from the record, so the test fixes only that it names the
    // year range and not its exact wording.
    const std::string cardYears = Records().back().Reason;
    EXPECT_NE(cardYears.find("2000-2015"), std::string::npos) << cardYears;
    // The encoder's port is pointed at a path that does not exist in the test folder, so the next
    // read fails at the port.
    setenv("EN24_COM1", (Dir.Path() + "no-such-port").c_str(), 1);
    EXPECT_EQ(Send(ReadRequest).Received, DoorResponse("500", "读卡失败", 0));

    const auto records = Records();
    ASSERT_EQ(records.size(), 7u);
    // The port failure's code is not fixed, so it is read from the record; value_or(0) makes a
    // missing code fail the check below.
    const int32_t portCode = records.back().LibraryResult.value_or(0);
    EXPECT_LT(portCode, 0);
    EXPECT_EQ(
        Kept(records),
        (std::vector<std::string>{
            "issue 102003 1235 1 done ",
            "copy 102003 1236 1 done ",
            "read  1236 1236 done ",
            "erase  - 1 done ",
            "copy 102003 1237 -101 failed " + std::string(en24::ResultMeaning(-101)),
            "issue 102003 - - refused " + cardYears,
            "read  - " + std::to_string(portCode) + " failed " + en24::ResultMeaning(portCode),
        }));
    for (const TCardHistoryRecord &record : records) {
        EXPECT_EQ(record.Client, "127.0.0.1");
        EXPECT_EQ(record.Encoder, "COM1");
    }
    EXPECT_EQ(records[0].CheckOutTime, EncodeDateTime(2008, 6, 22, 12, 0, 0));
}

// Without HotelID the request is refused before anything is written to the card: no write frame
// reaches the simulator, and the record carries the refusal text as its reason.
TEST_F(CardHistoryTest, AHotelWithoutHotelIdIsKeptAsRefused)
{
    StartService({"CurrentCardNo=1234", "CardHistory=1"});
    Sim->PutCard(ErasedCard);
    // The driver refuses by an exception: the request gets no answer.
    EXPECT_EQ(Send(IssueCardRequest(Room102003())).Received, "");
    EXPECT_EQ(Kept(Records()), (std::vector<std::string>{
                                   "issue 102003 - - refused 酒店标识(HotelID)未设置或不是数字"}));
    EXPECT_EQ(WriteFrames(), 0u);
}

// With neither key set, the database keeps user_version 0 and gets no T_CardHistory table. The log
// keeps its plain received-message line and names the room by its room number alone.
TEST_F(CardHistoryTest, WithoutTheKeysTheServiceBehavesAsBefore)
{
    StartService();
    Sim->PutCard(ErasedCard);
    Send(IssueCardRequest(Room102003()));
    Send(ReadRequest);
    EXPECT_EQ(Rows("PRAGMA user_version"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_TRUE(Rows("select name from sqlite_master where name = 'T_CardHistory'").empty());
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "收到消息: "));
    EXPECT_TRUE(Contains(log, "房间(003)发卡成功"));
}

// The received-message line gains the client address in parentheses, and the success line shows
// the whole lock number 102003 in place of room 003; the older forms no longer appear.
TEST_F(CardHistoryTest, LogClientAndLockNoNamesTheClientAndTheWholeLockNumber)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234", "LogClientAndLockNo=1"});
    Sim->PutCard(ErasedCard);
    Send(IssueCardRequest(Room102003()));
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "收到消息(127.0.0.1): "));
    EXPECT_TRUE(Contains(log, "房间(102003)发卡成功"));
    EXPECT_FALSE(Contains(log, "收到消息: "));
    EXPECT_FALSE(Contains(log, "房间(003)发卡成功"));
}

// Four operations are recorded on two rooms and two cards, the last one failing. Each filter is
// then compared on the row columns from the operation to the card, oldest first.
TEST_F(CardHistoryTest, HistoryPrintsEachFilterOldestFirst)
{
    StartService({"HotelID=1343", "CurrentCardNo=1234", "CardHistory=1"});
    Sim->PutCard(ErasedCard);
    TIssueCardFields other = Room102003();
    other.RoomNo = "004";
    Send(IssueCardRequest(Room102003())); // 1235 on 102003
    Send(IssueCardRequest(other));        // 1236 on 102004
    Send(ReadRequest);                    // reads 1236
    Sim->RemoveCard();
    Send(IssueCardRequest(Room102003())); // fails with 1237

    struct {
        const char *name;
        TCardHistoryFilter filter;
        std::vector<std::string> rows; // the start of each row after the header: operation .. card
    } cases[] = {
        {"all",
         {},
         {"issue      COM1     127.0.0.1  102003  1235",
          "issue      COM1     127.0.0.1  102004  1236",
          "read       COM1     127.0.0.1  -       1236",
          "issue      COM1     127.0.0.1  102003  1237"}},
        {"--room 102003",
         {"102003", {}, 0, false},
         {"issue      COM1     127.0.0.1  102003  1235",
          "issue      COM1     127.0.0.1  102003  1237"}},
        {"--card 1236",
         {"", 1236, 0, false},
         {"issue      COM1     127.0.0.1  102004  1236",
          "read       COM1     127.0.0.1  -       1236"}},
        {"--failed", {"", {}, 0, true}, {"issue      COM1     127.0.0.1  102003  1237"}},
        {"--since today",
         {"", {}, std::floor(Now()), false},
         {"issue      COM1     127.0.0.1  102003  1235",
          "issue      COM1     127.0.0.1  102004  1236",
          "read       COM1     127.0.0.1  -       1236",
          "issue      COM1     127.0.0.1  102003  1237"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream table(History(c.filter));
        std::string line;
        std::getline(table, line);
        // rfind(..., 0) == 0 tests that the first line starts with the header.
        EXPECT_EQ(line.rfind("time                 operation  encoder  client     lock    card", 0),
                  0u)
            << line;
        std::vector<std::string> rows;
        // The time column changes from run to run, so it is cut off. The header puts the operation
        // at column 21, and 43 characters reach through the card column (operation 11, encoder 9,
        // client 11, lock 8, card 4).
        while (std::getline(table, line))
            rows.push_back(line.substr(21, 43));
        EXPECT_EQ(rows, c.rows);
    }
    // TDateTime counts days, so floor(Now()) + 1 is the start of tomorrow, which matches nothing.
    // A room with no records matches nothing as well; both print the single no-match line.
    EXPECT_EQ(History({"", {}, std::floor(Now()) + 1, false}),
              "no card operation recorded matches\n");
    EXPECT_EQ(History({"999999", {}, 0, false}), "no card operation recorded matches\n");
}

// Runs the built daemon as a separate process. With recording off it exits 1 and names the key and
// the Option.ini to set it in. With recording on and nothing matching it exits 0. Unreadable
// filters exit 64.
TEST(CardHistoryCommand, NorvikDoorLockdHistoryAsTheOperatorRunsIt)
{
    TTempDir dir;
    WriteOptionIni(dir.Path(), {{"DoorlockOption", {"HotelID=1343"}}});
    CreateClientMdb(dir.Path() + "Client.mdb");
    // Recording off: said, with the key to set.
    TProgramRun run = RunDaemon(NORVIK_DOORLOCKD, {"--history", "--data-dir", dir.Path()}, "");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("set CardHistory=1 in [DoorlockOption] of " + dir.Path() + "Option.ini"),
              std::string::npos)
        << run.Err;
    // A --history run with recording off leaves the database unchanged: user_version is still 0.
    EXPECT_EQ(QueryRows(dir.Path() + "Client.mdb", "PRAGMA user_version"),
              (std::vector<std::vector<std::string>>{{"0"}}));

    WriteOptionIni(dir.Path(), {{"DoorlockOption", {"HotelID=1343", "CardHistory=1"}}});
    run = RunDaemon(NORVIK_DOORLOCKD, {"--history", "--data-dir", dir.Path(), "--room", "102003"},
                    "");
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "no card operation recorded matches\n");

    struct {
        std::vector<std::string> args;
        const char *message;
    } usage[] = {
        {{"--since", "2026-13-01"}, "--since 2026-13-01: the date is YYYY-MM-DD"},
        {{"--since", "1.12.2026"}, "--since 1.12.2026: the date is YYYY-MM-DD"},
        {{"--card", "12a"}, "--card 12a: a card number is decimal digits"},
        {{"--room"}, "--room needs a lock number"},
    };
    for (const auto &c : usage) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"--history", "--data-dir", dir.Path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run = RunDaemon(NORVIK_DOORLOCKD, args, "");
        EXPECT_EQ(run.ExitCode, 64);
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
    }
}

namespace {

// The fenced block after "<!-- history example: ... -->" in operations.md,
// line by line.
std::vector<std::string> HistoryExample()
{
    // If the marker is missing, the later find calls start from npos and also return npos, so the
    // one check below covers every missing piece. start + 4 skips the opening fence "```\n"
    // itself.
    const std::string document = ReadWholeFile(OPERATIONS_DOCUMENT);
    const size_t marker = document.find("<!-- history example:");
    const size_t start = document.find("```\n", marker);
    // The search starts past the opening fence, so the closing fence is never that same fence
    // again.
    const size_t end = document.find("\n```", start + 4);
    if (marker == std::string::npos || start == std::string::npos || end == std::string::npos)
        return {};
    std::vector<std::string> lines;
    std::istringstream block(document.substr(start + 4, end - start - 4));
    for (std::string line; std::getline(block, line);)
        lines.push_back(line);
    return lines;
}

// A row of the table cut at its runs of two or more blanks.
std::vector<std::string> Columns(const std::string &row)
{
    // Only runs of two or more blanks separate columns, so a time such as "2026-12-01 08:00:00",
    // with its single space, stays one column. For example, "a  b c   d" cuts into "a", "b c" and
    // "d". Trailing blanks end the loop because find_first_not_of returns npos.
    std::vector<std::string> columns;
    size_t at = 0;
    while (at < row.size()) {
        const size_t gap = row.find("  ", at);
        columns.push_back(row.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
        if (gap == std::string::npos)
            break;
        at = row.find_first_not_of(' ', gap);
    }
    return columns;
}

} // namespace

// The example in operations.md is what --history prints for the records it
// shows, so that the operator's guide keeps the program's columns.
TEST(CardHistoryDocument, TheExampleIsWhatHistoryPrints)
{
    const std::vector<std::string> example = HistoryExample();
    ASSERT_GE(example.size(), 3u) << "no history example in " << OPERATIONS_DOCUMENT;
    EXPECT_EQ(example[0].rfind("$ NorvikDoorLockd --history ", 0), 0u) << example[0];
    const size_t room = example[0].find("--room ");
    ASSERT_NE(room, std::string::npos) << example[0];
    // The lock number is everything after "--room " to the end of the command line.
    const std::string lockNo = example[0].substr(room + 7);

    TTempDir dir;
    WriteOptionIni(dir.Path(), {{"DoorlockOption", {"HotelID=1343", "CardHistory=1"}}});
    CreateClientMdb(dir.Path() + "Client.mdb");
    {
        TLogFile log(dir.Path() + "history.LOG");
        TDoorlockRecordManager manager(dir.Path() + "Client.mdb", log);
        // "-" in the table stands for an empty lock number.
        const auto none = [](const std::string &text) { return text == "-" ? "" : text; };
        for (size_t line = 2; line < example.size(); ++line) {
            SCOPED_TRACE(example[line]);
            const std::vector<std::string> column = Columns(example[line]);
            // Nine columns are required; the tenth, the reason, may be absent.
            ASSERT_GE(column.size(), 9u);
            TCardHistoryRecord record;
            record.Time = StrToDateTime(column[0]);
            record.Operation = column[1];
            record.Encoder = column[2];
            record.Client = column[3];
            record.LockNo = none(column[4]);
            if (column[5] != "-")
                record.CardNo = std::stoll(column[5]);
            if (column[6] != "-")
                record.CheckOutTime = StrToDateTime(column[6]);
            if (column[7] != "-")
                record.LibraryResult = std::stoi(column[7]);
            record.Outcome = column[8];
            record.Reason = column.size() > 9 ? column[9] : "";
            manager.AddCardHistory(record);
            // Another room's record at the same time, which --room leaves out.
            record.LockNo = "999999";
            manager.AddCardHistory(record);
        }
    }
    std::ostringstream out, err;
    ASSERT_EQ(PrintCardHistory(dir.Path(), {lockNo, {}, 0, false}, out, err), 0) << err.str();
    std::string shown;
    // The expected output is the header and the rows, each ending with a newline. The 999999
    // copies must not appear in it, so the --room filter is checked as well.
    for (size_t line = 1; line < example.size(); ++line)
        shown += example[line] + "\n";
    EXPECT_EQ(out.str(), shown);
}
