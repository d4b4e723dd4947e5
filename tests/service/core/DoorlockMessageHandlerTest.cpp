// The request handler with a fake lock driver and a real Option.ini, log and
// Client.mdb in a temporary folder: field positions, type matching, card
// start times, the database paths, failures; plus the pure framing, UTF-8
// and answer helpers.
#include <gtest/gtest.h>

#include <EN24_Rules.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "BaseDoorlockUnit.h"
#include "ClientMdb.h"
#include "DoorlockMessageHandlerUnit.h"
#include "FakeDoorlock.h"
#include "NorvikDoorLockUnit.h"
#include "ServiceStateUnit.h"
#include "ServiceTestSupport.h"
#include "TextUnit.h"

namespace {

// Fixture shared by the handler tests. Each test gets a fresh temporary folder holding a
// Client.mdb, a service state built on that folder, and the fake lock installed as the current
// driver. Handlers built with no encoder choice then act on that fake.
class HandlerTest : public ::testing::Test {
protected:
    // Client.mdb is created before the state is built on the folder, so the database file already
    // exists when the state starts.
    void SetUp() override
    {
        CreateClientMdb(Dir.Path() + "Client.mdb");
        State.emplace(Dir.Path());
        // A handler given no encoder choice falls back to the current driver, as
        // NoLockDriverAnswersFailure shows by clearing it, so this makes Lock the driver of every
        // plain request.
        SetCurrentDoorlock(&Lock);
    }
    // Lock dies with the fixture, so the global pointer is cleared here and no later test can
    // reach it.
    void TearDown() override { SetCurrentDoorlock(nullptr); }

    // The answer, or nothing; a request that ends by an exception gives nothing too.
    std::optional<std::string> Process(const std::string &text, bool *threw = nullptr)
    {
        // Stays empty unless the handler calls the send callback; the callback copies the bytes
        // because the view need not outlive the call.
        std::optional<std::string> answer;
        // A new handler for each request, so only State, Lock and the files in Dir carry over from
        // one request to the next.
        TDoorlockMessageHandler handler(*State);
        try {
            handler.ProcessRequest([&](std::string_view bytes) { answer = std::string(bytes); },
                                   text);
        } catch (const std::exception &) {
            // The flag is only ever set here, never cleared, so callers start it at false.
            if (threw)
                *threw = true;
        }
        return answer;
    }

    // Runs a query on this fixture's Client.mdb and gives every row as a list of texts, which lets
    // tests compare stored values as the database formats them.
    std::vector<std::vector<std::string>> Rows(const std::string &sql)
    {
        return QueryRows(Dir.Path() + "Client.mdb", sql);
    }

    // Members are destroyed in reverse order, so Lock goes first, then State, and the folder is
    // removed last, after the state that uses it.
    TTempDir Dir;
    // Optional so a test can rebuild the state on another folder with emplace, as the per-case
    // loops do.
    std::optional<TServiceState> State;
    TFakeDoorlock Lock;
};

// The exact framed answer the handler sends; RequestID is always empty here, so comparisons are
// byte for byte, trailing blanks in messages included.
std::string Answer(const std::string &code, const std::string &message, int64_t cardNo)
{
    return Framed("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                  "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" +
                  std::to_string(cardNo) + "</CardNo></DoorResponse>");
}

// The text form a TDateTime takes in the database, down to milliseconds; for example 14:30 on 20
// June 2008 becomes "2008-06-20 14:30:00.000".
std::string Stored(TDateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value); }

} // namespace

// The attribute name "type" is matched in any case, but its value must match exactly once
// surrounding blanks and control characters are removed. Tab, \x01, \x1f and entity-encoded space
// and newline are all trimmed, while lower case, upper case and an inner blank are not accepted.
// Only the root element's type counts: the nested EraseCard in the last case is ignored, and a
// declaration or comment before the root does not stop the read.
TEST_F(HandlerTest, TypeIsFoundByNameInAnyCaseAndComparedExactlyAfterTrimming)
{
    struct {
        const char *request; // root element with its type attribute
        const char *handled; // "read", "erase" or "" for no answer
    } cases[] = {
        {R"(<DoorRequest type="ReadCard"/>)", "read"},
        {R"(<DoorRequest TYPE="ReadCard"/>)", "read"},
        {R"(<x TyPe="  EraseCard	"/>)", "erase"},
        {"<x type=\"\x01ReadCard\x1f\"/>", "read"},
        {R"(<x type="&#32;ReadCard&#10;"/>)", "read"},
        {R"(<x type="readcard"/>)", ""},
        {R"(<x type="ERASECARD"/>)", ""},
        {R"(<x type="Read Card"/>)", ""},
        {R"(<x kind="ReadCard"/>)", ""},
        {R"(<x type=""/>)", ""},
        {R"(<?xml version="1.0" encoding="UTF-8"?><!--first--><x type="ReadCard"><y type="EraseCard"/></x>)",
         "read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        // Counters are taken before each case, so the differences count only this request's calls
        // on the fake.
        const int reads = Lock.Reads, erases = Lock.Erases;
        const auto answer = Process(c.request);
        const std::string handled = c.handled;
        EXPECT_EQ(Lock.Reads - reads, handled == "read" ? 1 : 0);
        EXPECT_EQ(Lock.Erases - erases, handled == "erase" ? 1 : 0);
        // The erase success message ends in a blank, so Answer must be given that blank to match.
        if (handled == "read")
            EXPECT_EQ(answer, Answer("200", "读卡成功", 4711));
        else if (handled == "erase")
            EXPECT_EQ(answer, Answer("200", "注销卡成功 ", 0));
        else
            EXPECT_FALSE(answer.has_value());
    }
    // Every request, answered or not, ends with the closing line.
    const auto log = LogMessages(Dir.Path());
    // There are eleven cases, and each one logs the closing line once, whether it was handled or
    // not.
    EXPECT_EQ(std::count(log.begin(), log.end(), "完成一次操作"), std::size(cases));
}

// Failures come first: a failed read answers card 0, and a successful one answers the fake's 4711.
// Each request logs five lines. The log lines for erase carry no trailing blank although the
// answers do, and only a successful read adds the card number.
TEST_F(HandlerTest, ReadAndEraseAnswersAndLogLines)
{
    Lock.Succeed = false;
    EXPECT_EQ(Process(R"(<r type="ReadCard"/>)"), Answer("500", "读卡失败", 0));
    EXPECT_EQ(Process(R"(<r type="EraseCard"/>)"), Answer("500", "注销卡失败 ", 0));
    Lock.Succeed = true;
    EXPECT_EQ(Process(R"(<r type="ReadCard"/>)"), Answer("200", "读卡成功", 4711));
    EXPECT_EQ(Process(R"(<r type="EraseCard"/>)"), Answer("200", "注销卡成功 ", 0));
    const std::vector<std::string> expected = {
        "收到消息: ",
        R"(<r type="ReadCard"/>)",
        "执行操作->",
        "读卡失败",
        "完成一次操作",
        "收到消息: ",
        R"(<r type="EraseCard"/>)",
        "执行操作->",
        "注销卡失败",
        "完成一次操作",
        "收到消息: ",
        R"(<r type="ReadCard"/>)",
        "执行操作->",
        "读卡成功，卡号为：4711",
        "完成一次操作",
        "收到消息: ",
        R"(<r type="EraseCard"/>)",
        "执行操作->",
        "注销卡成功",
        "完成一次操作",
    };
    EXPECT_EQ(LogMessages(Dir.Path()), expected);
}

TEST_F(HandlerTest, NoLockDriverAnswersFailure)
{
    // With no driver at all, every request type still gets an answer, code 500 with card 0.
    SetCurrentDoorlock(nullptr);
    EXPECT_EQ(Process(IssueCardRequest()), Answer("500", "发卡失败", 0));
    EXPECT_EQ(Process(R"(<r type="ReadCard"/>)"), Answer("500", "读卡失败", 0));
    EXPECT_EQ(Process(R"(<r type="EraseCard"/>)"), Answer("500", "注销卡失败 ", 0));
    // The failure line names the room as the request gives it, 101, not the combined lock number.
    EXPECT_TRUE(Contains(LogMessages(Dir.Path()), "房间(101)发卡失败"));
}

// Issue-card fields are taken by the position of each child node, not by element name. Position 0
// is never read. Positions 1 to 5 are RegisterId, building, floor, room and guest name, 6 to 9 are
// the dates and times in tail, and 10 is IsCopy. Comments, CDATA sections, processing instructions
// and non-blank text each take a position; whitespace between elements does not. Values keep their
// blanks, and entities and CDATA are decoded.
TEST_F(HandlerTest, IssueCardFieldsAreTakenByPosition)
{
    // Positions 6 to 9: check-in date and time, then check-out date and time.
    const std::string tail = "<e>2008-06-20</e><f>14:30:00</f><g>2008-06-22</g><h>12:00:00</h>";
    struct {
        const char *name;
        std::string request;
        std::string registerId, building, floor, room, guestName;
        bool isCopy;
    } cases[] = {
        {"names of the hotel's system", IssueCardRequest(), "R0001", "0", "01", "101", "Test Guest",
         false},
        {"arbitrary names",
         "<a type='IssueCard'><z>9</z><q>R7</q><w>1</w><w>02</w><w>003</w><n>Li</n>" + tail +
             "<c>TRUE</c></a>",
         "R7", "1", "02", "003", "Li", true},
        {"laid out on lines",
         "<a type='IssueCard'>\r\n  <z/>\n\t<q>R7</q>\n <b>1</b> <c>02</c>  <d>003</d>\n<n>Li</n>" +
             tail + "\n<c>1</c>\n</a>",
         "R7", "1", "02", "003", "Li", true},
        {"values keep their blanks",
         "<a type='IssueCard'><z/><q> R7 </q><b>1</b><c>02</c><d> 003</d><n>  </n>" + tail +
             "<c>0</c></a>",
         " R7 ", "1", "02", " 003", "  ", false},
        {"entities and CDATA",
         "<a "
         "type='IssueCard'><z/><q>A&amp;B</q><b>1</b><c>02</c><d>003</d><n><![CDATA[<Li>]]></n>" +
             tail + "<c>no</c></a>",
         "A&B", "1", "02", "003", "<Li>", false},
        {"a comment before IsCopy is read in its place",
         "<a type='IssueCard'><z/><q>R7</q><b>1</b><c>02</c><d>003</d><n>Li</n>" + tail +
             "<!--1--><c>False</c></a>",
         "R7", "1", "02", "003", "Li", true},
        {"text between elements counts",
         "<a type='IssueCard'><z/><q>R7</q><b>1</b><c>02</c><d>003</d><n>Li</n>" + tail +
             "True<c>False</c></a>",
         "R7", "1", "02", "003", "Li", true},
        {"a CDATA section between elements counts",
         "<a type='IssueCard'><z/><q>R7</q><b>1</b><c>02</c><d>003</d><n>Li</n>" + tail +
             "<![CDATA[yes]]><c>True</c></a>",
         "R7", "1", "02", "003", "Li", false},
        {"a processing instruction counts",
         "<a type='IssueCard'><z/><?pi 1?><b>1</b><c>02</c><d>003</d><n>Li</n>" + tail +
             "<c>True</c></a>",
         "1", "1", "02", "003", "Li", true},
        {"a comment first takes position 0",
         "<a type='IssueCard'><!--x--><q>R7</q><b>1</b><c>02</c><d>003</d>"
         "<n>Li</n>" +
             tail + "<c>1</c></a>",
         "R7", "1", "02", "003", "Li", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that index 0 is always this case's write.
        Lock.Writes.clear();
        bool threw = false;
        const auto answer = Process(c.request, &threw);
        // ASSERT stops the case at once, because a request that threw leaves nothing to inspect.
        ASSERT_FALSE(threw);
        ASSERT_EQ(Lock.Writes.size(), 1u);
        const auto &write = Lock.Writes[0];
        EXPECT_EQ(write.Order.RegisterId, c.registerId);
        EXPECT_EQ(write.Order.BuildingCode, c.building);
        EXPECT_EQ(write.Order.FloorCode, c.floor);
        EXPECT_EQ(write.Order.RoomNo, c.room);
        EXPECT_EQ(write.Order.GuestName, c.guestName);
        EXPECT_EQ(write.Order.IsCopy, c.isCopy);
        // The card number answered is one below the fake's NextCardNo after the write, which ties
        // the answer to the number handed out for this card.
        EXPECT_EQ(answer, Answer("200", "发卡成功", Lock.NextCardNo - 1));
    }
}

// DelayMinutes is taken off the request's check-in of 14:30, and DelayMinutes2 is added to its
// check-out of 12:00. For example, 30 gives 14:00, and -15 gives 14:45. For check-out, 30 gives
// 12:30, and -90 gives 10:30. With no database, the card's start time is the adjusted check-in.
TEST_F(HandlerTest, CheckInAndCheckOutTimesWithDelays)
{
    struct {
        int delayMinutes, delayMinutes2;
        TDateTime checkIn, checkOut;
    } cases[] = {
        {0, 0, EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0)},
        {30, 0, EncodeDateTime(2008, 6, 20, 14, 0), EncodeDateTime(2008, 6, 22, 12, 0)},
        {0, 30, EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 30)},
        {-15, -90, EncodeDateTime(2008, 6, 20, 14, 45), EncodeDateTime(2008, 6, 22, 10, 30)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.delayMinutes) + " / " + std::to_string(c.delayMinutes2));
        State->SysOption.DelayMinutes = c.delayMinutes;
        State->SysOption.DelayMinutes2 = c.delayMinutes2;
        Lock.Writes.clear();
        Process(IssueCardRequest());
        ASSERT_EQ(Lock.Writes.size(), 1u);
        // TDateTime counts days, so 1e-8 allows under a millisecond of rounding.
        EXPECT_NEAR(Lock.Writes[0].StartTime, c.checkIn, 1e-8);
        EXPECT_NEAR(Lock.Writes[0].Order.CheckInTime, c.checkIn, 1e-8);
        EXPECT_NEAR(Lock.Writes[0].Order.CheckOutTime, c.checkOut, 1e-8);
    }
}

// True, in any case and around blanks, or any number that is not zero counts as a copy; 0.5 is
// true and 0.0 is false. Words other than true, text after a number, infinities, NaN and more than
// one sign are false. A single leading plus is accepted.
TEST_F(HandlerTest, IsCopyValues)
{
    struct {
        const char *text;
        bool isCopy;
    } cases[] = {{"True", true}, {"true", true}, {"TRUE", true}, {" True ", true}, {"1", true},
                 {"-1", true},   {"2", true},    {"0.5", true},  {"False", false}, {"FALSE", false},
                 {"0", false},   {"0.0", false}, {"", false},    {"no", false},    {"yes", false},
                 {"1x", false},  {"inf", false}, {"nan", false}, {"-inf", false},  {"-nan", false},
                 {"+1", true},   {"+-1", false}, {"-+1", false}, {"++1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsCopyValue(c.text), c.isCopy);
    }
}

// Each case gets its own folder and state, so the log holds only that request. Every one throws,
// gives no answer, writes no card and never logs the closing line. Bad dates, bad times and too
// few children fail after the document has been read, so the operation line is logged. Text that
// does not parse fails before that line.
TEST_F(HandlerTest, UnreadableRequestsEndWithoutAnswerOrCard)
{
    TIssueCardFields badDate;
    badDate.CheckOutDate = "2008-13-45";
    TIssueCardFields badTime;
    badTime.CheckInTime = "14h30";
    std::string tooFew = IssueCardRequest();
    // Cuts from <IsCopy> up to, but not including, the root's closing tag, which leaves ten
    // children.
    tooFew.erase(tooFew.find("<IsCopy>"), tooFew.find("</DoorRequest>") - tooFew.find("<IsCopy>"));
    struct {
        const char *name;
        std::string text;
        bool documentRead; // "执行操作->" is logged
    } cases[] = {
        {"ten children", tooFew, true},
        {"a date that does not read", IssueCardRequest(badDate), true},
        {"a time that does not read", IssueCardRequest(badTime), true},
        {"empty text (what malformed UTF-8 decodes to)", "", false},
        {"no element", "just text", false},
        {"not well formed", "<a type='IssueCard'><b></a>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        CreateClientMdb(dir.Path() + "Client.mdb");
        State.emplace(dir.Path());
        Lock.Writes.clear();
        bool threw = false;
        EXPECT_FALSE(Process(c.text, &threw).has_value());
        EXPECT_TRUE(threw);
        EXPECT_TRUE(Lock.Writes.empty());
        const auto log = LogMessages(dir.Path());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "收到消息: ");
        EXPECT_EQ(Contains(log, "执行操作->"), c.documentRead);
        EXPECT_FALSE(Contains(log, "完成一次操作"));
    }
}

// With the room database on, a copy takes its start time from the stored room time. For an unknown
// room it uses now minus the delay and stores that time. A first card always uses now minus the
// delay, and stores it only when the write succeeds. The room key "001101" joins building "0",
// floor "01" and room "101" from the default request.
TEST_F(HandlerTest, StartTimeFromTheDatabaseForCopiesAndFirstCards)
{
    State->SysOption.UseNativeDoorlockDb = true;
    State->SysOption.DelayMinutes = 30;
    TIssueCardFields copy;
    copy.IsCopy = "True";

    // A copy for a room the database does not know: now minus the delay,
    // and the room is added with that time before the card is written.
    TDateTime before = IncMinute(Now(), -30);
    Process(IssueCardRequest(copy));
    TDateTime after = IncMinute(Now(), -30);
    ASSERT_EQ(Lock.Writes.size(), 1u);
    const TDateTime added = Lock.Writes[0].StartTime;
    EXPECT_GE(added, before - 1e-8);
    EXPECT_LE(added, after + 1e-8);
    EXPECT_EQ(Rows("select RoomNo, LastCheckInTime from T_Room"),
              (std::vector<std::vector<std::string>>{{"001101", Stored(added)}}));
    EXPECT_TRUE(Contains(LogMessages(Dir.Path()), "新建房间001101"));

    // A further copy takes the stored time and does not move it.
    Process(IssueCardRequest(copy));
    ASSERT_EQ(Lock.Writes.size(), 2u);
    // The second copy reuses the stored time rather than reading the clock again.
    EXPECT_NEAR(Lock.Writes[1].StartTime, added, 1e-8);

    // A first card written: now minus the delay, stored for the room.
    before = IncMinute(Now(), -30);
    Process(IssueCardRequest());
    after = IncMinute(Now(), -30);
    ASSERT_EQ(Lock.Writes.size(), 3u);
    const TDateTime first = Lock.Writes[2].StartTime;
    EXPECT_GE(first, before - 1e-8);
    EXPECT_LE(first, after + 1e-8);
    EXPECT_EQ(Rows("select LastCheckInTime from T_Room where RoomNo='001101'"),
              (std::vector<std::vector<std::string>>{{Stored(first)}}));

    // A first card that is not written leaves the room's time alone.
    Lock.Succeed = false;
    Process(IssueCardRequest());
    // The stored time is unchanged after the failed write.
    EXPECT_EQ(Rows("select LastCheckInTime from T_Room where RoomNo='001101'"),
              (std::vector<std::vector<std::string>>{{Stored(first)}}));
    EXPECT_TRUE(Rows("select * from T_IssueCardRecord").empty()); // SaveDoorlockRecord off
}

// With the database off, a copy starts at the request's check-in minus DelayMinutes: 14:30 minus
// 10 gives 14:20. No room row is created.
TEST_F(HandlerTest, WithoutTheDatabaseTheRequestsCheckInIsTheStartTime)
{
    State->SysOption.DelayMinutes = 10;
    TIssueCardFields copy;
    copy.IsCopy = "1";
    Process(IssueCardRequest(copy));
    ASSERT_EQ(Lock.Writes.size(), 1u);
    EXPECT_NEAR(Lock.Writes[0].StartTime, EncodeDateTime(2008, 6, 20, 14, 20), 1e-8);
    EXPECT_TRUE(Rows("select * from T_Room").empty());
}

// With SaveDoorlockRecord on, every issue is recorded, even a write that failed. The failed write
// still answers the card number 500 the fake drew. LastCheckInTime equals the check-in, because
// the database is off and DelayMinutes is 0. Check-out becomes 12:30 through DelayMinutes2 = 30.
TEST_F(HandlerTest, EveryIssueIsRecordedWhenAskedFailedWritesToo)
{
    State->SysOption.SaveDoorlockRecord = true;
    State->SysOption.DelayMinutes2 = 30;
    TIssueCardFields fields;
    fields.GuestName = "";
    Lock.Succeed = false;
    EXPECT_EQ(Process(IssueCardRequest(fields)), Answer("500", "发卡失败", 500));
    Lock.Succeed = true;
    fields.IsCopy = "True";
    fields.GuestName = "王小明";
    const TDateTime before = Now();
    EXPECT_EQ(Process(IssueCardRequest(fields)), Answer("200", "发卡成功", 501));
    const TDateTime after = Now();
    const auto rows = Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                           "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                           "from T_IssueCardRecord order by rowid");
    ASSERT_EQ(rows.size(), 2u);
    const std::string checkIn = Stored(EncodeDateTime(2008, 6, 20, 14, 30));
    const std::string checkOut = Stored(EncodeDateTime(2008, 6, 22, 12, 30));
    // The tenth column, the operating time, is compared with itself, so only the other nine are
    // checked here.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"R0001", "500", "001101", "1", checkIn, checkIn,
                                                 checkOut, "0", "", rows[0][9]}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"R0001", "501", "001101", "1", checkIn, checkIn,
                                                 checkOut, "1", "王小明", rows[1][9]}));
    // The stored times are fixed-width and ordered from year down to second, so comparing the
    // texts compares the times. Cutting to 19 characters drops the milliseconds. The lower bound
    // keeps the full value, and that still works because a longer text with the same prefix
    // compares greater.
    EXPECT_GE(rows[1][9], Stored(before).substr(0, 19));
    EXPECT_LE(rows[1][9].substr(0, 19), Stored(after).substr(0, 19));
}

// A store that cannot be reached: no number, no room time.
class TUnreachableStore : public TRecordStore {
public:
    int Writes = 0; // rooms and records it was asked to write

    int64_t NextCardNo() override { throw EStoreUnavailable("共享存储不可用: no route"); }
    std::vector<TCardHistoryRecord> CardHistory(const TCardHistoryFilter &) override
    {
        throw EStoreUnavailable("共享存储不可用: no route");
    }

protected:
    TDateTime ReadLastCheckInTime(const std::string &) override
    {
        throw EStoreUnavailable("共享存储不可用: no route");
    }
    void WriteLastCheckInTime(const std::string &, TDateTime) override { ++Writes; }
    void InsertRoom(const std::string &, TDateTime) override { ++Writes; }
    void InsertIssueCardRecord(const std::string &, const std::string &, const std::string &,
                               int32_t, TDateTime, TDateTime, TDateTime, bool, const std::string &,
                               TDateTime) override
    {
        ++Writes;
    }
    void InsertCardHistory(const TCardHistoryRecord &) override { ++Writes; }
};

// The store cannot be reached, in three ways. Without a copy, the fake lock takes its card number
// from the store through Counter, so the failure happens inside the card write. A copy with the
// room database fails when its start time is read, before the lock is called. In each case the
// answer is 500 with card 0 and nothing is written. The store's message is logged, then the room
// failure, then one more line.
TEST_F(HandlerTest, StoreOutOfReachAnswersFailureWithNoCardNumberOrRecord)
{
    struct {
        const char *isCopy;
        bool useNativeDb;
        size_t writes; // cards the lock was asked to write
    } cases[] = {
        {"False", false, 1}, // the number cannot be taken inside the card write
        {"False", true, 1},
        {"True", true, 0}, // a copy's start time cannot be read: the lock is not called
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.isCopy) + (c.useNativeDb ? " with" : " without") + " rooms");
        // The state takes ownership of the store, and the reference stays usable while that state
        // keeps it, which is until the next case replaces it.
        auto store = std::make_unique<TUnreachableStore>();
        TUnreachableStore &unreachable = *store;
        State->RecordStore = std::move(store);
        State->SysOption.UseNativeDoorlockDb = c.useNativeDb;
        State->SysOption.SaveDoorlockRecord = true;
        Lock.Counter = &unreachable;
        Lock.Writes.clear();
        TIssueCardFields fields;
        fields.IsCopy = c.isCopy;
        EXPECT_EQ(Process(IssueCardRequest(fields)), Answer("500", "发卡失败", 0));
        EXPECT_EQ(Lock.Writes.size(), c.writes);
        EXPECT_EQ(unreachable.Writes, 0);
        const auto log = LogMessages(Dir.Path());
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3], "共享存储不可用: no route");
        EXPECT_EQ(log[log.size() - 2], "房间(101)发卡失败");
    }
}

// All five XML special characters are escaped in every text field, and CardNo is written as a
// signed decimal. A default response has empty texts and card 0.
TEST(ResponseXml, ValuesAreEscaped)
{
    TResponse response;
    EXPECT_EQ(BuildResponseXml(response), "<DoorResponse><RequestID></RequestID><ResultCode>"
                                          "</ResultCode><ResultMessage></ResultMessage><CardNo>0"
                                          "</CardNo></DoorResponse>");
    response.RequestID = "<a&b>";
    response.ResultCode = "\"'";
    response.ResultMessage = "发卡成功";
    response.CardNo = -101;
    EXPECT_EQ(BuildResponseXml(response),
              "<DoorResponse><RequestID>&lt;a&amp;b&gt;</RequestID><ResultCode>&quot;&apos;"
              "</ResultCode><ResultMessage>发卡成功</ResultMessage><CardNo>-101</CardNo>"
              "</DoorResponse>");
}

// Chunks build up across Add calls until the first zero byte. The request is what comes before
// that byte, and anything after it is ignored. The limit counts only request bytes: exactly
// MaxRequestBytes followed by a zero is complete. One more byte is TooLong at once, even before
// any zero arrives.
TEST(RequestFrame, RequestEndsAtTheFirstZeroByteWithinTheLimit)
{
    const std::string full(MaxRequestBytes, 'x');
    struct {
        const char *name;
        std::vector<std::string> chunks; // as they arrive
        TRequestFrame::TState state;
        std::string request;
    } cases[] = {
        {"one piece", {std::string("<a/>\0", 5)}, TRequestFrame::TState::Complete, "<a/>"},
        {"in pieces", {"<a", "/", std::string(">\0", 2)}, TRequestFrame::TState::Complete, "<a/>"},
        {"bytes after the zero ignored",
         {std::string("<a/>\0<b/>\0", 10), "more"},
         TRequestFrame::TState::Complete,
         "<a/>"},
        {"no zero yet", {"<a/>"}, TRequestFrame::TState::NeedMore, ""},
        {"empty request", {std::string(1, '\0')}, TRequestFrame::TState::Complete, ""},
        {"exactly the limit", {full, std::string(1, '\0')}, TRequestFrame::TState::Complete, full},
        {"one byte over", {full, "x"}, TRequestFrame::TState::TooLong, ""},
        {"over with its zero", {full + std::string("x\0", 2)}, TRequestFrame::TState::TooLong, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TRequestFrame frame;
        for (const std::string &chunk : c.chunks)
            frame.Add(chunk);
        EXPECT_EQ(frame.State(), c.state);
        // Request() is read only for complete frames.
        if (c.state == TRequestFrame::TState::Complete) {
            EXPECT_EQ(frame.Request(), c.request);
        }
    }
}

// Decoding keeps valid UTF-8 as it is and turns anything invalid into empty text. Lone or missing
// continuation bytes, overlong forms, surrogates, code points above U+10FFFF and the byte FF are
// all invalid. In the GBK pair, the second byte is not a continuation byte.
TEST(RequestText, ValidUtf8IsKeptAndAnythingElseBecomesEmpty)
{
    struct {
        const char *name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ASCII", "<a/>", true},
        {"two bytes", "\xC2\xA9", true},
        {"three bytes", "王小明", true},
        {"four bytes", "\xF0\x9F\x94\x91", true},
        {"highest character", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "a\x80", false},
        {"cut short", "\xE7\x8E", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"GBK text", "\xCD\xF5", false},
        {"FF byte", "\xFF", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(DecodeRequestText(c.bytes), c.valid ? c.bytes : std::string());
    }
}

// A hotel id must be a plain decimal with at most one sign. Blanks, trailing text, hex or $
// prefixes, and values past the int32 range, such as 2147483648, throw EConvertError.
TEST(NorvikDoorLock, HotelIdMustBeADecimalInteger)
{
    struct {
        const char *text;
        std::optional<int32_t> value; // nothing: a conversion failure
    } cases[] = {{"1343", 1343},
                 {"0", 0},
                 {"+7", 7},
                 {"-1", -1},
                 {"16383", 16383},
                 {"", std::nullopt},
                 {" 1", std::nullopt},
                 {"1 ", std::nullopt},
                 {"12x", std::nullopt},
                 {"0x10", std::nullopt},
                 {"$10", std::nullopt},
                 {"2147483648", std::nullopt},
                 {"+", std::nullopt},
                 {"+-5", std::nullopt},
                 {"-+5", std::nullopt},
                 {"--5", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(HotelIdToInt(c.text), *c.value);
        } else {
            EXPECT_THROW(HotelIdToInt(c.text), EConvertError);
        }
    }
}

// The date comes from the first argument and the time from the second, written as yymmddhhnn with
// the seconds dropped, so 09:05:59 gives 0905. Under Rolling, with now in 2016, the year 2016 is
// written as 00.
TEST(NorvikDoorLock, CheckOutTimeTextTakesTheDateFromOneValueAndTheTimeFromTheOther)
{
    const auto text = [](TDateTime date, TDateTime time, en24::CardYears rule, TDateTime now) {
        return CardCheckOut(date, time, rule, now).Text;
    };
    const TDateTime in2008 = EncodeDateTime(2008, 6, 20);
    EXPECT_EQ(text(EncodeDateTime(2008, 6, 22, 12, 0), EncodeDateTime(2008, 6, 22, 12, 0),
                   en24::CardYears::From2000To2015, in2008),
              "0806221200");
    EXPECT_EQ(text(EncodeDateTime(2008, 6, 22), EncodeDateTime(1999, 1, 1, 9, 5, 59),
                   en24::CardYears::From2000To2015, in2008),
              "0806220905");
    EXPECT_EQ(text(EncodeDateTime(2016, 1, 1, 0, 0), EncodeDateTime(2016, 1, 1, 23, 59),
                   en24::CardYears::Rolling, EncodeDateTime(2016, 1, 1)),
              "0001012359");
}

// Text no longer than the limit is logged whole. Longer text is cut after the last whole character
// that fits, and its total byte count is added. For example, with "x发卡", 7 bytes, a limit of 2 or
// 3 keeps "x" because 发 takes bytes 1 to 3, while a limit of 4 keeps "x发".
TEST(RequestText, LoggedWholeUpToTheLimitElseCutBetweenCharactersWithItsLength)
{
    const std::string chinese = "发卡"; // 3 bytes a character
    struct {
        std::string text;
        size_t limit;
        std::string logged;
    } cases[] = {
        {"<a/>", 4, "<a/>"},
        {"<a/>", 2048, "<a/>"},
        {"<ab/>", 4, "<ab/...(共5字节)"},
        {"x" + chinese, 2, "x...(共7字节)"}, // the cut would fall inside 发
        {"x" + chinese, 3, "x...(共7字节)"},
        {"x" + chinese, 4, "x发...(共7字节)"},
        {"<a/>", 0, "...(共4字节)"},
        {std::string(16384, 'x'), 2048, std::string(2048, 'x') + "...(共16384字节)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20) + " at " + std::to_string(c.limit));
        EXPECT_EQ(LoggedRequestText(c.text, c.limit), c.logged);
    }
}

// For IssueCard the encoder name is the twelfth child node, whatever its name, with surrounding
// blanks dropped. For ReadCard and EraseCard it is the first child, and a comment counts as that
// child. An empty string means no name was given, while nothing means the text is not a card
// request or does not parse.
TEST(RequestText, TheEncoderARequestNames)
{
    const std::string issue = IssueCardRequest();
    // Inserting before the root's closing tag makes the new child the twelfth, after the eleven
    // the default request has.
    const auto withTwelfth = [&issue](const std::string &child) {
        return std::string(issue).insert(issue.rfind("</DoorRequest>"), child);
    };
    struct {
        const char *name;
        std::string text;
        std::optional<std::string> named; // nothing: not a card request
    } cases[] = {
        {"IssueCard of eleven children", issue, ""},
        {"IssueCard's twelfth child, whatever its name", withTwelfth("<X>Desk2</X>"), "Desk2"},
        {"blanks around the name dropped", withTwelfth("<Encoder> Desk2\t</Encoder>"), "Desk2"},
        {"a thirteenth child is not read", withTwelfth("<E></E><F>Desk2</F>"), ""},
        {"ReadCard without children", R"(<r type="ReadCard"/>)", ""},
        {"ReadCard's first child", R"(<r type="ReadCard"><E>Back</E><F>Desk2</F></r>)", "Back"},
        {"EraseCard's first child", R"(<r type=" EraseCard "><E>Back</E></r>)", "Back"},
        {"an empty first child names none", R"(<r type="EraseCard"><RequestID/></r>)", ""},
        {"a comment is a child too", R"(<r type="ReadCard"><!--Back--></r>)", "Back"},
        {"another type", R"(<r type="Frob"><E>Back</E></r>)", std::nullopt},
        {"not XML", "<r type=\"ReadCard\">", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RequestedEncoder(c.text), c.named);
    }
}

// A choice that carries a driver uses it instead of the current Lock. A choice that names Desk9
// fails even with desk2 given or with no driver, calls neither driver, and logs the unknown name
// once per request.
TEST_F(HandlerTest, TheChosenEncodersDriverDoesTheCardAndAnUnknownOneNone)
{
    TFakeDoorlock desk2;
    std::optional<std::string> answer;
    const auto process = [&](TEncoderChoice choice, const std::string &text) {
        answer.reset();
        // The handler is a temporary with no try around it, so an exception here fails the test.
        TDoorlockMessageHandler(*State, std::move(choice))
            .ProcessRequest([&](std::string_view bytes) { answer = std::string(bytes); }, text);
    };
    process({&desk2, ""}, R"(<r type="ReadCard"/>)");
    EXPECT_EQ(answer, Answer("200", "读卡成功", 4711));
    process({&desk2, ""}, R"(<r type="EraseCard"/>)");
    process({&desk2, ""}, IssueCardRequest());
    EXPECT_EQ(answer, Answer("200", "发卡成功", 500));
    EXPECT_EQ(desk2.Reads + desk2.Erases + static_cast<int>(desk2.Writes.size()), 3);
    EXPECT_EQ(Lock.Reads + Lock.Erases + static_cast<int>(Lock.Writes.size()), 0);

    process({&desk2, "Desk9"}, IssueCardRequest());
    EXPECT_EQ(answer, Answer("500", "发卡失败", 0));
    process({nullptr, "Desk9"}, R"(<r type="ReadCard"/>)");
    EXPECT_EQ(answer, Answer("500", "读卡失败", 0));
    EXPECT_EQ(desk2.Reads + desk2.Erases + static_cast<int>(desk2.Writes.size()), 3);
    EXPECT_EQ(Lock.Reads, 0);
    const auto log = LogMessages(Dir.Path());
    EXPECT_EQ(std::count(log.begin(), log.end(), "未知的编码器: Desk9"), 2);
}

namespace {

// A handler as the service makes one for a request from client on encoder.
std::optional<std::string> ProcessFrom(TServiceState &state, const std::string &text,
                                       const std::string &client, TEncoderChoice encoder)
{
    // Exceptions are swallowed with no flag, so callers learn what happened only from the log, the
    // store or the answer.
    std::optional<std::string> answer;
    try {
        TDoorlockMessageHandler(state, std::move(encoder), client)
            .ProcessRequest([&](std::string_view bytes) { answer = std::string(bytes); }, text);
    } catch (const std::exception &) {
    }
    return answer;
}

// operation lock card code outcome reason, one text per record.
std::vector<std::string> Kept(TServiceState &state)
{
    // Records are taken in the order CardHistory gives them with an empty filter. A missing card
    // number or library result shows as "-".
    std::vector<std::string> kept;
    for (const TCardHistoryRecord &record : state.RecordStore->CardHistory({}))
        kept.push_back(record.Operation + " " + record.LockNo + " " +
                       (record.CardNo ? std::to_string(*record.CardNo) : "-") + " " +
                       (record.LibraryResult ? std::to_string(*record.LibraryResult) : "-") + " " +
                       record.Outcome + " " + record.Reason);
    return kept;
}

} // namespace

// With CardHistory on, every operation leaves one record: done, failed or refused. The lock number
// 102003 joins building 1, floor 02 and room 003, while reads and erases have no lock number. Only
// issues and copies take card numbers, 500, 501 and then 502 for the failed copy. Refusals take
// none: a check-out of 06-19 12:00 before the 06-20 14:30 check-in, an unknown encoder, or no
// driver.
TEST_F(HandlerTest, EveryXmlCardOperationIsKeptInTheCardHistory)
{
    State->SysOption.CardHistory = true;
    // The third value is what the record keeps as Encoder, "Front", while the empty name and null
    // driver still select the current Lock.
    const TEncoderChoice front{nullptr, "", "Front"};
    TIssueCardFields fields;
    fields.RoomBuildingCode = "1";
    fields.RoomFloorCode = "02";
    fields.RoomNo = "003";
    fields.CheckOutDate = "2008-06-24";
    ProcessFrom(*State, IssueCardRequest(fields), "10.0.0.21", front);
    fields.IsCopy = "True";
    ProcessFrom(*State, IssueCardRequest(fields), "10.0.0.21", front);
    ProcessFrom(*State, R"(<r type="ReadCard"/>)", "10.0.0.21", front);
    ProcessFrom(*State, R"(<r type="EraseCard"/>)", "10.0.0.21", front);
    Lock.Succeed = false;
    Lock.FailResult = -101;
    ProcessFrom(*State, R"(<r type="ReadCard"/>)", "10.0.0.21", front);
    ProcessFrom(*State, IssueCardRequest(fields), "10.0.0.21", front);
    Lock.Succeed = true;
    fields.IsCopy = "False";
    fields.CheckOutDate = "2008-06-19";
    ProcessFrom(*State, IssueCardRequest(fields), "10.0.0.21", front);
    fields.CheckOutDate = "2008-06-24";
    const TEncoderChoice unknown{nullptr, "Back", "Back"};
    ProcessFrom(*State, IssueCardRequest(fields), "10.0.0.22", unknown);
    ProcessFrom(*State, R"(<r type="EraseCard"/>)", "10.0.0.22", unknown);
    SetCurrentDoorlock(nullptr);
    ProcessFrom(*State, R"(<r type="ReadCard"/>)", "10.0.0.21", front);

    const std::string failed = en24::ResultMeaning(-101);
    EXPECT_EQ(Kept(*State),
              (std::vector<std::string>{
                  "issue 102003 500 - done ",
                  "copy 102003 501 - done ",
                  "read  4711 - done ",
                  "erase  - - done ",
                  "read  - -101 failed " + failed,
                  "copy 102003 502 -101 failed " + failed,
                  "issue 102003 - - refused 退房时间2008-06-19 12:00早于入住时间2008-06-20 14:30",
                  "issue 102003 - - refused 未知的编码器: Back",
                  "erase  - - refused 未知的编码器: Back",
                  "read  - - refused 没有门锁驱动",
              }));
    const auto records = State->RecordStore->CardHistory({});
    EXPECT_EQ(records[0].Client, "10.0.0.21");
    EXPECT_EQ(records[0].Encoder, "Front");
    EXPECT_EQ(records[0].CheckOutTime, EncodeDateTime(2008, 6, 24, 12, 0, 0));
    // Index 7 is the refused issue from the second client, the eighth request.
    EXPECT_EQ(records[7].Client, "10.0.0.22");
    EXPECT_EQ(records[7].Encoder, "Back");
}

// LogClientAndLockNo adds the client to the receive line and names the room by its whole lock
// number, 102012, instead of the request's 012.
TEST_F(HandlerTest, LogClientAndLockNoNamesTheClientAndTheWholeLockNumber)
{
    TIssueCardFields fields;
    fields.RoomBuildingCode = "1";
    fields.RoomFloorCode = "02";
    fields.RoomNo = "012";
    const std::string request = IssueCardRequest(fields);
    for (bool detailed : {false, true}) {
        SCOPED_TRACE(detailed ? "on" : "off");
        State->SysOption.LogClientAndLockNo = detailed;
        const size_t before = LogMessages(Dir.Path()).size();
        ProcessFrom(*State, request, "10.0.0.21", {});
        const auto log = LogMessages(Dir.Path());
        // Both passes write to the same log, so lines from before this pass are skipped.
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
                  (std::vector<std::string>{
                      detailed ? "收到消息(10.0.0.21): " : "收到消息: ", request, "执行操作->",
                      detailed ? "房间(102012)发卡成功" : "房间(012)发卡成功", "完成一次操作"}));
    }
}

// Without CardHistory, the database schema is not touched: user_version stays 0 and no
// T_CardHistory table exists.
TEST_F(HandlerTest, WithoutCardHistoryClientMdbIsLeftAsItIs)
{
    ProcessFrom(*State, IssueCardRequest(), "10.0.0.21", {});
    ProcessFrom(*State, R"(<r type="ReadCard"/>)", "10.0.0.21", {});
    EXPECT_EQ(Rows("PRAGMA user_version"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_TRUE(Rows("select name from sqlite_master where name = 'T_CardHistory'").empty());
}

// With a fixed clock of 10:42, only successful writes raise the day's card count, while reads and
// erases do not. Each failure replaces the last failure with its time, label and library result. A
// later success keeps the last failure, and a failure with no library result, as with an
// unreachable store, leaves out r=.
TEST_F(HandlerTest, EveryCardOperationReachesTheDaysTally)
{
    State->CardTally.Clock = [] { return EncodeDateTime(2026, 12, 13, 10, 42); };
    const std::string read = R"(<r type="ReadCard"/>)";
    const std::string erase = R"(<r type="EraseCard"/>)";
    struct {
        const char *Name;
        std::string Request;
        bool Succeed;
        std::optional<int32_t> FailResult;
        std::string Summary; // after this row and every one before it
    } cases[] = {
        {"a card written", IssueCardRequest(), true, std::nullopt, "1 card today"},
        {"a card read", read, true, std::nullopt, "1 card today"},
        {"a card erased", erase, true, std::nullopt, "1 card today"},
        {"a write failed", IssueCardRequest(), false, -86,
         "1 card today; last failure 10:42 写卡失败 r=-86"},
        {"a read failed", read, false, -101, "1 card today; last failure 10:42 读卡失败 r=-101"},
        {"an erase failed", erase, false, -81,
         "1 card today; last failure 10:42 注销卡片失败 r=-81"},
        {"another card", IssueCardRequest(), true, std::nullopt,
         "2 cards today; last failure 10:42 注销卡片失败 r=-81"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Lock.Succeed = c.Succeed;
        Lock.FailResult = c.FailResult;
        // Every request in the table is answered, failures included.
        ASSERT_TRUE(Process(c.Request));
        EXPECT_EQ(State->CardTally.Summary(), c.Summary);
    }
    // A store out of reach: no card, and no library code to name.
    auto store = std::make_unique<TUnreachableStore>();
    Lock.Counter = store.get(); // the number cannot be taken inside the card write
    State->RecordStore = std::move(store);
    Lock.Succeed = true;
    ASSERT_TRUE(Process(IssueCardRequest()));
    EXPECT_EQ(State->CardTally.Summary(), "2 cards today; last failure 10:42 写卡失败");
}

// Line breaks in request text, in decoded field values and in encoder names are logged as
// continuation lines starting "  | ". So no text from a request can begin a line of its own.
// StampedMessages holds only the lines the service began. A room value with entity-encoded CR LF
// logs "房间(101" on the stamped line and the rest as continuation.
TEST_F(HandlerTest, NoTextOfARequestForgesALineOfTheLog)
{
    TIssueCardFields room;
    room.RoomNo = "101&#13;&#10;" + ForgedLine;
    struct {
        const char *name;
        std::string encoder; // an encoder name no encoder has, or none
        std::string text;
        std::vector<std::string> stamped; // the lines of the service, stamps taken off
    } const cases[] = {
        {"a forged line in a comment of a ReadCard",
         "",
         "<DoorRequest type=\"ReadCard\"><!--\r\n" + ForgedLine + "\r\n--></DoorRequest>",
         {"收到消息: ", "执行操作->", "读卡成功，卡号为：4711", "完成一次操作"}},
        {"LF alone and CR alone",
         "",
         "<DoorRequest type=\"ReadCard\">\n" + ForgedLine + "\r" + ForgedLine + "</DoorRequest>",
         {"收到消息: ", "执行操作->", "读卡成功，卡号为：4711", "完成一次操作"}},
        {"a request that is one forged line", "", ForgedLine, {"收到消息: "}},
        {"a room number with a line break as entities",
         "",
         IssueCardRequest(room),
         {"收到消息: ", "执行操作->", "房间(101", "完成一次操作"}},
        {"an encoder name with a line break",
         "Desk9\r\n" + ForgedLine,
         "<DoorRequest type=\"ReadCard\"/>",
         {"收到消息: ", "执行操作->", "未知的编码器: Desk9", "读卡失败", "完成一次操作"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        CreateClientMdb(dir.Path() + "Client.mdb");
        State.emplace(dir.Path());
        // Only ERequestError is caught, so any other exception fails the case.
        try {
            TDoorlockMessageHandler(*State, {nullptr, c.encoder})
                .ProcessRequest([](std::string_view) {}, c.text);
        } catch (const ERequestError &) {
            // a request that does not read is logged all the same
        }
        EXPECT_EQ(StampedMessages(dir.Path()), c.stamped);
        for (const std::string &line : LogFileLines(dir.Path())) {
            // rfind with position 0 finds a match only at the start, so this checks that no line
            // starts with either text.
            EXPECT_NE(line.rfind("写卡成功", 0), 0u) << line;
            EXPECT_NE(line.rfind(ForgedLine, 0), 0u) << line;
        }
        // The forged line is there, marked as the continuation it is.
        const std::vector<std::string> lines = LogFileLines(dir.Path());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
            return line.rfind("  | " + ForgedLine, 0) == 0;
        }));
    }
}

// A one-line request follows its receive line as a plain unstamped line, with and without the
// client shown. The arithmetic takes each stamped line to start with a 20-byte stamp. The start
// skips the first stamp, and the length stops before the stamp of the operation line.
TEST_F(HandlerTest, AOneLineRequestIsLoggedByteForByteAsBefore)
{
    for (const bool detailed : {false, true}) {
        SCOPED_TRACE(detailed ? "with LogClientAndLockNo" : "without");
        TTempDir dir;
        CreateClientMdb(dir.Path() + "Client.mdb");
        State.emplace(dir.Path());
        State->SysOption.LogClientAndLockNo = detailed;
        TDoorlockMessageHandler(*State, {}, "10.0.0.21")
            .ProcessRequest([](std::string_view) {}, R"(<r type="ReadCard"/>)");
        const std::string log = ReadWholeFile(TLogFile::FileNameFor(dir.Path(), Now()));
        ASSERT_GT(log.size(), 20u);
        EXPECT_EQ(log.substr(20, log.find("执行操作->") - 40),
                  std::string(detailed ? "收到消息(10.0.0.21): " : "收到消息: ") +
                      "\r\n<r type=\"ReadCard\"/>\r\n");
    }
}

// With LogRequestBytes at 8, the request text, the room number and the encoder name are each cut
// to 8 bytes with their total length. The encoder's CR LF still starts a continuation line, so
// "Desk9\r\n2" continues as "  | 2".
TEST_F(HandlerTest, EveryTextOfARequestIsCutAtLogRequestBytesWithItsLength)
{
    TIssueCardFields room;
    room.RoomBuildingCode = "";
    room.RoomFloorCode = "";
    room.RoomNo = "1011121314";
    const std::string readCard = R"(<DoorRequest type="ReadCard"/>)";
    struct {
        const char *name;
        std::string encoder; // an encoder name no encoder has, or none
        std::string text;
        std::string logged; // the end of the line the text is cut in
    } const cases[] = {
        {"the request", "", readCard, "<DoorReq...(共30字节)"},
        {"a room number", "", IssueCardRequest(room), "房间(10111213...(共10字节))发卡成功"},
        {"an encoder name", "Desk9\r\n2026", readCard, "未知的编码器: Desk9\r\n  | 2...(共11字节)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        CreateClientMdb(dir.Path() + "Client.mdb");
        State.emplace(dir.Path());
        State->ListenerOption.LogRequestBytes = 8;
        TDoorlockMessageHandler(*State, {nullptr, c.encoder})
            .ProcessRequest([](std::string_view) {}, c.text);
        const std::string log = ReadWholeFile(TLogFile::FileNameFor(dir.Path(), Now()));
        EXPECT_NE(log.find(c.logged + "\r\n"), std::string::npos) << log;
    }
}

// The prefix is the longest run of whole characters within the limit. The 4-byte character makes
// "x" plus it 5 bytes, so a limit of 4 keeps only "x". Bytes that are not UTF-8 are cut exactly at
// the limit.
TEST(RequestText, TextsAreCutAfterTheLastWholeCharacter)
{
    const std::string chinese = "发卡"; // 3 bytes a character
    const std::string emoji = "\xF0\x9F\x94\x91"; // 4 bytes
    struct {
        std::string text;
        size_t limit;
        std::string kept;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {chinese, 5, "发"},
        {chinese, 6, chinese},
        {"x" + emoji + "y", 4, "x"},
        {"x" + emoji + "y", 5, "x" + emoji},
        // No UTF-8: a run of continuation bytes is cut where the limit falls.
        {std::string(8, '\x80'), 5, std::string(5, '\x80')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes at " + std::to_string(c.limit));
        EXPECT_EQ(Utf8Prefix(c.text, c.limit), c.kept);
    }
}

// 600 refused requests from a client within its share, each with a guest
// name and a register id of 15,900 bytes: Client.mdb keeps each text only up
// to its column's bytes, cut between characters, and stays small.
TEST_F(HandlerTest, HugeTextsOfRefusedRequestsAreStoredCutToTheirColumns)
{
    // Refused requests are recorded too, so each of the 600 adds a row without any card write.
    State->SysOption.SaveDoorlockRecord = true;
    std::string guestName;
    // 5300 three-byte characters make 15900 bytes.
    for (int i = 0; i < 5300; ++i)
        guestName += "王";
    ASSERT_EQ(guestName.size(), 15900u);
    TIssueCardFields fields;
    fields.GuestName = guestName;
    fields.RegisterId = std::string(15900, 'R');
    fields.CheckOutDate = "2008-06-19"; // before the check-in: refused
    const std::string request = IssueCardRequest(fields);
    for (int i = 0; i < 600; ++i)
        ProcessFrom(*State, request, "10.0.0.21", {});
    EXPECT_TRUE(Lock.Writes.empty());
    // A 126-byte cut falls after the 42nd character, since 42 times 3 is 126.
    const std::string guestNameKept = guestName.substr(0, 126); // 42 whole characters
    EXPECT_EQ(Rows("select count(*), max(length(RegisterId)) from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"600", "64"}}));
    EXPECT_EQ(Rows("select distinct GuestName from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{guestNameKept}}));
    std::error_code error;
    const auto bytes = std::filesystem::file_size(Dir.Path() + "Client.mdb", error);
    ASSERT_FALSE(error);
    // Kept under 512 KiB because of the column cuts, where the uncut texts would come to about 19
    // MB.
    EXPECT_LT(bytes, 512u * 1024) << "600 refusals of 32 kB texts each";
}

// The card history keeps an unknown encoder's name, the client and the
// reason only up to their columns' bytes.
TEST_F(HandlerTest, TheCardHistoryKeepsHugeTextsCutToTheirColumns)
{
    // The client text of 300 bytes is kept as 64. The encoder name is kept as 63 bytes, because a
    // 22nd three-byte character would pass 64. The reason is cut to 512 bytes, after a 20-byte
    // prefix.
    State->SysOption.CardHistory = true;
    std::string encoderName;
    for (int i = 0; i < 5000; ++i)
        encoderName += "编";
    ProcessFrom(*State, IssueCardRequest(), std::string(300, 'c'), {nullptr, encoderName, encoderName});
    const auto rows = Rows("select Encoder, Client, Reason from T_CardHistory");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], encoderName.substr(0, 63)); // 21 whole characters
    EXPECT_EQ(rows[0][1], std::string(64, 'c'));
    EXPECT_EQ(rows[0][2].size(), 512u) << rows[0][2].substr(0, 40); // 20 bytes, 164 characters
    EXPECT_TRUE(rows[0][2].starts_with("未知的编码器: 编编")) << rows[0][2].substr(0, 40);
}
