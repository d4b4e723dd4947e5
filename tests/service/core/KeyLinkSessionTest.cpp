// What the service answers on the key link, without sockets: the link's own
// records, key requests and key deletes onto a fake lock driver with a real
// Option.ini, log and Client.mdb, and the wait for the operator's next card
// on a clock of the test's own.
#include <gtest/gtest.h>

#include <EN24_Rules.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "ClientMdb.h"
#include "FakeDoorlock.h"
#include "IniFileUnit.h"
#include "KeyLinkOptionUnit.h"
#include "KeyLinkSessionUnit.h"
#include "MetricsText.h"
#include "ServiceStateUnit.h"
#include "ServiceTestSupport.h"

namespace {

// The 16-year cycle of the rolling card years that holds today: "2016-2031".
std::string CycleText()
{
    const int first = en24::CycleFirstYear(DecodeDateTime(Now()).Year);
    return std::to_string(first) + "-" + std::to_string(first + 15);
}

// The day Departure() names, at midnight.
TDateTime DepartureDay() { return std::floor(Now()) + 2; }

using TLookKind = TCardLook::TKind;

// A card on the encoder with this serial.
TCardLook CardWith(const std::string &serial) { return {TLookKind::Card, serial, 1}; }
const TCardLook NoCard{TLookKind::NoCard, "", 1};

// The looks at the encoder, as a test scripts them.
class TScriptedLooker : public TCardLooker {
public:
    std::deque<TCardLook> Looked; // what the looks find, in turn; the last one stays
    std::function<void(int)> OnLook;
    int Looks = 0;

    TCardLook LookAtCard() override
    {
        ++Looks;
        if (OnLook)
            OnLook(Looks);
        if (Looked.empty())
            return CardWith("AA");
        const TCardLook look = Looked.front();
        if (Looked.size() > 1)
            Looked.pop_front();
        return look;
    }
};

class KeyLinkSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteOptionIni(Dir.Path(), {{"DoorlockOption",
                                     {"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"}}});
        CreateClientMdb(Dir.Path() + "Client.mdb");
        State.emplace(Dir.Path());
        State->SysOption.SaveDoorlockRecord = true;
        Lock.Counter = State->RecordStore.get();
        Pause.Now = [this] { return Clock; };
        Pause.Sleep = [this](std::chrono::milliseconds pause) {
            Clock += pause;
            ++Pauses;
        };
        Session.emplace(*State, TRoomMap({{"206", "0,02,006"}}, "0,2,2"), TKeyLinkRules{}, Pause);
        Encoder.Doorlock = &Lock;
        Encoder.Looker = &Looker;
    }

    // The one KA that answers a key record.
    TKeyLinkRecord Answer(const std::string &text, const std::function<bool()> &stopping = {})
    {
        std::string fault;
        const std::optional<TKeyLinkRecord> record = ParseKeyLinkRecord(text, fault);
        EXPECT_TRUE(record) << fault;
        EXPECT_TRUE(TKeyLinkSession::IsKeyRecord(*record));
        const TKeyLinkReply reply = Session->KeyRecord(*record, Encoder, stopping);
        EXPECT_FALSE(reply.EndLink);
        EXPECT_EQ(reply.Records.size(), 1u);
        return reply.Records.empty() ? TKeyLinkRecord{} : reply.Records[0];
    }
    TKeyLinkReply Link(const std::string &text)
    {
        std::string fault;
        const std::optional<TKeyLinkRecord> record = ParseKeyLinkRecord(text, fault);
        EXPECT_FALSE(TKeyLinkSession::IsKeyRecord(*record));
        return Session->LinkRecord(*record);
    }
    std::vector<std::vector<std::string>> Records()
    {
        return QueryRows(
            Dir.Path() + "Client.mdb",
            "select RegisterId, CardNo, RoomNo, IsCopy, GuestName from T_IssueCardRecord");
    }

    TTempDir Dir;
    std::optional<TServiceState> State;
    TFakeDoorlock Lock;
    TKeyEncoder Encoder;
    TScriptedLooker Looker;
    std::chrono::steady_clock::time_point Clock{};
    int Pauses = 0;
    TKeyLinkPause Pause;
    std::optional<TKeyLinkSession> Session;
};

// Asked for on a day of 2015 for a stay to the day after tomorrow.
const std::string NewKey =
    "KR|K#1|KC1|KTN|RN206|WS1|DA151214|TI131253|G#16400|GNSmith|GA151214|GD" + Departure() +
    "|DT11:30|KO|";

TEST_F(KeyLinkSessionTest, LinkStartAliveAndEnd)
{
    const TKeyLinkReply start = Link("LS|DA151214|TI131253|");
    std::vector<std::string> types, texts;
    for (const TKeyLinkRecord &record : start.Records) {
        types.push_back(record.Type);
        texts.push_back(record.Text());
    }
    EXPECT_EQ(types, (std::vector<std::string>{"LD", "LR", "LR", "LR", "LA"}));
    EXPECT_TRUE(start.Records[0].Field("DA") && start.Records[0].Field("DA")->size() == 6);
    EXPECT_TRUE(start.Records[0].Field("TI") && start.Records[0].Field("TI")->size() == 6);
    EXPECT_TRUE(start.Records[0].Field("V#"));
    EXPECT_EQ(start.Records[0].Field("IF"), "NorvikDoorLock");
    EXPECT_EQ(texts[1], "LR|RIKR|FLK#KCKTRNWSG#GNGDDTDATI|");
    EXPECT_EQ(texts[2], "LR|RIKD|FLKCWSG#DATI|");
    EXPECT_EQ(texts[3], "LR|RIKA|FLASCTKCWSG#DATI|");
    EXPECT_FALSE(start.EndLink);

    const TKeyLinkReply alive = Link("LA|");
    ASSERT_EQ(alive.Records.size(), 1u);
    EXPECT_EQ(alive.Records[0].Type, "LA");
    EXPECT_FALSE(alive.EndLink);

    const TKeyLinkReply end = Link("LE|");
    ASSERT_EQ(end.Records.size(), 1u);
    EXPECT_EQ(end.Records[0].Type, "LE");
    EXPECT_TRUE(end.EndLink);

    // Records the service does not take are skipped, saying why.
    for (const char *text : {"GI|RN206|", "KA|ASOK|", "LD|"}) {
        const TKeyLinkReply skipped = Link(text);
        EXPECT_TRUE(skipped.Records.empty()) << text;
        EXPECT_FALSE(skipped.Skipped.empty()) << text;
    }
    EXPECT_TRUE(Lock.Writes.empty());
}

TEST_F(KeyLinkSessionTest, NewKeyIsAGuestCardForTheMappedRoom)
{
    State->SysOption.DelayMinutes2 = 30;
    EXPECT_EQ(Answer(NewKey).Text(),
              "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|DA151214|TI131253|");
    ASSERT_EQ(Lock.Writes.size(), 1u);
    const TFakeDoorlock::TWrite &write = Lock.Writes[0];
    EXPECT_EQ(write.Order.LockNo(), "002006");
    EXPECT_EQ(write.Order.RegisterId, "16400");
    EXPECT_EQ(write.Order.GuestName, "Smith");
    EXPECT_FALSE(write.Order.IsCopy);
    // GD + DT, and DelayMinutes2 as for every card.
    EXPECT_NEAR(write.Order.CheckOutTime, DepartureDay() + 0.5, 1e-8);
    // The request's DA + TI is the check-in (the start time without UseNativeDoorlockDb).
    EXPECT_NEAR(write.StartTime, EncodeDateTime(2015, 12, 14, 13, 12, 53), 1e-8);
    EXPECT_EQ(Records(),
              (std::vector<std::vector<std::string>>{{"16400", "1235", "002006", "0", "Smith"}}));
    // A single key needs no look at the encoder.
    EXPECT_EQ(Looker.Looks, 0);
}

TEST_F(KeyLinkSessionTest, DuplicateKeyIsACopyAndEchoesOnlyWhatCame)
{
    EXPECT_EQ(Answer("KR|KTD|RN1206|GD" + Departure() + "|").Text(),
              "KA|ASOK|CT发卡成功, 卡号1235|");
    ASSERT_EQ(Lock.Writes.size(), 1u);
    EXPECT_TRUE(Lock.Writes[0].Order.IsCopy);
    // Not listed: the rule KeyLinkRoomDigits 0,2,2 makes floor 12, room 06.
    EXPECT_EQ(Lock.Writes[0].Order.FloorCode + Lock.Writes[0].Order.RoomNo, "12006");
    // No DT: the check-out time of day of KeyLinkCheckOutTime (12:00).
    EXPECT_NEAR(Lock.Writes[0].Order.CheckOutTime, DepartureDay() + 0.5, 1e-8);
}

TEST_F(KeyLinkSessionTest, SeveralKeysOneAfterAnotherAsTheOperatorChangesCards)
{
    // The first card's serial, then the written card still there, then the
    // next card; the card after it has no serial and comes after a moment
    // without a card.
    Looker.Looked = {CardWith("AA"), CardWith("AA"), CardWith("AA"), CardWith("BB"),
                     CardWith("BB"), NoCard,         CardWith("")};
    const TKeyLinkRecord answer = Answer("KR|K#3|KTN|RN206|GD" + Departure() + "|G#7|");
    EXPECT_EQ(answer.Text(), "KA|ASOK|CT发卡成功3张, 卡号1235,1236,1237|G#7|");
    ASSERT_EQ(Lock.Writes.size(), 3u);
    // The keys after the first of a new stay are copies of it.
    EXPECT_FALSE(Lock.Writes[0].Order.IsCopy);
    EXPECT_TRUE(Lock.Writes[1].Order.IsCopy);
    EXPECT_TRUE(Lock.Writes[2].Order.IsCopy);
    EXPECT_EQ(Records().size(), 3u);
    const auto log = LogMessages(Dir.Path());
    EXPECT_TRUE(Contains(log, "钥匙链路: 请换上第2张卡(共3张)"));
    EXPECT_TRUE(Contains(log, "钥匙链路: 请换上第3张卡(共3张)"));
}

TEST_F(KeyLinkSessionTest, TheSameCardLaidOnAgainIsNotTheNextOne)
{
    // Taken off and laid on again: the same serial, so not written over.
    Looker.Looked = {CardWith("AA"), NoCard, CardWith("AA")};
    const TKeyLinkRecord answer = Answer("KR|K#2|KTN|RN206|GD" + Departure() + "|");
    EXPECT_EQ(answer.Field("AS"), "NC");
    EXPECT_EQ(answer.Field("CT"), "第2张: 30秒内没有换上下一张卡; 已写1张, 卡号1235");
    EXPECT_EQ(Lock.Writes.size(), 1u);
    // Looked at again and again until the 30 s had passed on the test's clock.
    EXPECT_GE(Pauses, 300);
    EXPECT_TRUE(Contains(LogMessages(Dir.Path()), "钥匙链路: 没有换上第2张卡"));
}

TEST_F(KeyLinkSessionTest, AServiceStoppingGivesUpWaitingForTheNextCard)
{
    Looker.Looked = {CardWith("AA")};
    const TKeyLinkRecord answer =
        Answer("KR|K#2|KTN|RN206|GD" + Departure() + "|", [this] { return Looker.Looks > 3; });
    EXPECT_EQ(answer.Field("AS"), "NC");
    // Not the operator's time running out: the stop.
    EXPECT_EQ(answer.Field("CT"), "第2张: 服务停止, 不再等待换卡; 已写1张, 卡号1235");
    EXPECT_EQ(Lock.Writes.size(), 1u);
    EXPECT_LT(Pauses, 10);
}

TEST_F(KeyLinkSessionTest, AFailedWriteIsNamedAndStopsTheKeysThatFollow)
{
    Looker.Looked = {CardWith("AA"), CardWith("BB")};
    // The second write fails with "no card".
    Lock.FailResult = -101;
    Looker.OnLook = [this](int look) { Lock.Succeed = look != 2; };
    const TKeyLinkRecord answer = Answer("KR|K#3|KTN|RN206|GD" + Departure() + "|");
    EXPECT_EQ(answer.Field("AS"), "WF");
    EXPECT_EQ(
        answer.Field("CT"),
        "第2张写卡失败(卡号1236), 错误代码 r=-101: no card on the encoder: lay the card on it "
        "and try again; 已写1张, 卡号1235");
    EXPECT_EQ(Lock.Writes.size(), 2u);
    // The failed attempt is recorded with its number, as for the XML interface.
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(KeyLinkSessionTest, RequestsRefusedBeforeTheEncoderUseNoCardNumber)
{
    struct {
        std::string record;
        const char *status;
        std::string text;
    } cases[] = {
        {"KR|K#0|KTN|RN206|GD" + Departure() + "|", "BR", "K#0: 须为1到10张"},
        {"KR|K#11|KTN|RN206|GD" + Departure() + "|", "BR", "K#11: 须为1到10张"},
        {"KR|K#x|KTN|RN206|GD" + Departure() + "|", "BR", "K#x: 须为1到10张"},
        {"KR|RN206|GD" + Departure() + "|", "BR", "KT: 须为N(新卡)或D(复制卡)"},
        {"KR|KTX|RN206|GD" + Departure() + "|", "BR", "KTX: 须为N(新卡)或D(复制卡)"},
        {"KR|KTN|GD" + Departure() + "|", "BR", "缺少RN(房间号)"},
        {"KR|KTN|RN206|", "BR", "GD: 离店日期须为YYMMDD"},
        {"KR|KTN|RN206|GD151316|", "BR", "GD151316: 离店日期须为YYMMDD"},
        {"KR|KTN|RN206|GD" + Departure() + "|DT25:00|", "BR", "DT25:00: 离店时间须为HH:MM"},
        {"KR|KTN|RN999999|GD" + Departure() + "|", "UR",
         "房间999999没有门锁号(Option.ini的[Rooms])"},
        {"KR|KTN|RNB7|GD" + Departure() + "|", "UR", "房间B7没有门锁号(Option.ini的[Rooms])"},
        // Under the rolling card years a year of an earlier 16-year cycle
        // would read as a time to come.
        {"KR|KTN|RN206|GD151216|DA151214|TI120000|", "RF",
         "退房日期2015-12-16早于当前卡片年份周期" + CycleText() + ", 门锁会读作将来的日期"},
        // A check-out before the check-in.
        {"KR|KTN|RN206|GD" + Departure(-1) + "|DA" + Departure(0) + "|TI120000|", "RF",
         "退房时间" + FormatDateTime("yyyy-mm-dd", Now() - 1) + " 12:00早于入住时间" +
             FormatDateTime("yyyy-mm-dd", Now()) + " 12:00"},
        // Floor 64 is no floor of the locks.
        {"KR|KTN|RN6401|GD" + Departure() + "|", "RF",
         "锁号064001超出范围(楼号0-7, 楼层00-63, 房号000-127)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        const TKeyLinkRecord answer = Answer(c.record);
        EXPECT_EQ(answer.Field("AS"), c.status);
        EXPECT_EQ(answer.Field("CT"), c.text);
    }
    EXPECT_TRUE(Lock.Writes.empty());
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
    EXPECT_TRUE(Records().empty());
}

TEST_F(KeyLinkSessionTest, TodaysStayIsRefusedUnderTheDefaultCardYears)
{
    State->Option.CardYears = "";
    const TKeyLinkRecord answer = Answer("KR|KTN|RN206|GD" + Departure() + "|");
    EXPECT_EQ(answer.Field("AS"), "RF");
    EXPECT_EQ(answer.Field("CT"), "退房日期" + FormatDateTime("yyyy-mm-dd", DepartureDay()) +
                                      "超出卡片可存的年份2000-2015");
    EXPECT_TRUE(Lock.Writes.empty());
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
}

TEST_F(KeyLinkSessionTest, NoHotelIdOrNoEncoderIsAnsweredNotSilent)
{
    State->Option.HotelID = "";
    EXPECT_EQ(Answer(NewKey).Field("AS"), "RF");
    EXPECT_EQ(Answer(NewKey).Field("CT"), "酒店标识(HotelID)未设置或不是数字");
    State->Option.HotelID = "1343";
    Encoder.Doorlock = nullptr;
    EXPECT_EQ(Answer(NewKey).Text(),
              "KA|ASNE|CT没有可用的编码器|KC1|WS1|G#16400|DA151214|TI131253|");
    Encoder.Fault = "编码器KC9不存在";
    EXPECT_EQ(Answer("KD|KC9|").Text(), "KA|ASNE|CT编码器KC9不存在|KC9|");
    Encoder.Doorlock = &Lock;
    Encoder.Looker = nullptr;
    EXPECT_EQ(Answer("KR|K#2|KTN|RN206|GD" + Departure() + "|").Field("AS"), "BR");
    EXPECT_TRUE(Lock.Writes.empty());
}

TEST_F(KeyLinkSessionTest, ACounterThatCannotBeSavedIsAnErrorAnswer)
{
    // Option.ini in a folder that is gone: the card number cannot be saved.
    TTempDir other;
    WriteOptionIni(other.Path(), {{"DoorlockOption", {"HotelID=1343", "CardYears=rolling"}}});
    CreateClientMdb(other.Path() + "Client.mdb");
    State.emplace(other.Path());
    Lock.Counter = State->RecordStore.get();
    State->Option.FileName = other.Path() + "gone/Option.ini";
    Session.emplace(*State, TRoomMap({{"206", "0,02,006"}}, ""), TKeyLinkRules{}, Pause);
    const TKeyLinkRecord answer = Answer(NewKey);
    EXPECT_EQ(answer.Field("AS"), "ER");
    EXPECT_EQ(answer.Field("CT")->rfind("卡号无法保存: Unable to write to ", 0), 0u)
        << answer.Text();
}

TEST_F(KeyLinkSessionTest, KeyDeleteErasesTheCardWhenOneIsThere)
{
    struct {
        const char *name;
        TCardLook look;
        bool erased;
        std::optional<int32_t> result;
        const char *answer;
    } cases[] = {
        {"a card", CardWith("AA"), true, std::nullopt, "KA|ASOK|CT注销卡成功|KC1|G#16400|"},
        {"no card", NoCard, false, std::nullopt, "KA|ASOK|CT编码器上没有卡, 未注销|KC1|G#16400|"},
        {"the erase fails", CardWith("AA"), false, 0,
         "KA|ASWF|CT注销卡失败, 错误代码 r=0: the library refused an argument, or the card read "
         "back "
         "differs from what was written|KC1|G#16400|"},
        {"the encoder does not answer", TCardLook{TLookKind::Failed, "", -99}, false, std::nullopt,
         "KA|ASWF|CT编码器无法读卡, 错误代码 r=-99: no reply from the encoder within about 2 s: is "
         "it "
         "connected and on?|KC1|G#16400|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Looker.Looked = {c.look};
        Lock.Succeed = c.erased;
        Lock.FailResult = c.result;
        const int erases = Lock.Erases;
        EXPECT_EQ(Answer("KD|KC1|RN206|G#16400|").Text(), c.answer);
        EXPECT_EQ(Lock.Erases - erases, c.look.Kind == TLookKind::Card ? 1 : 0);
    }
}

TEST_F(KeyLinkSessionTest, AKeyDeleteThatFailsIsTheDaysLastFailure)
{
    State->CardTally.Clock = [] { return EncodeDateTime(2026, 12, 13, 10, 42); };
    Looker.Looked = {CardWith("AA")};
    Lock.Succeed = false;
    Lock.FailResult = -85;
    Answer("KD|KC1|RN206|G#16400|");
    EXPECT_EQ(State->CardTally.Summary(), "0 cards today; last failure 10:42 注销卡片失败 r=-85");
}

TEST(KeyLinkSetUp, OptionIniKeysThatDoNotReadStopTheStart)
{
    TTempDir dir;
    struct {
        std::vector<std::string> sysOption, rooms;
        const char *fault;     // "" when it reads
        int resendMinutes = 0; // the window read; off without the key
    } cases[] = {
        {{"KeyLinkPortNo=8887"}, {"206=0,02,006"}, ""},
        {{"KeyLinkPortNo=0", "KeyLinkRoomDigits=1,2,3", "KeyLinkCheckOutTime=11:00",
          "KeyLinkCardChangeSeconds=5"},
         {},
         ""},
        {{"KeyLinkPortNo=88a7"}, {}, "KeyLinkPortNo '88a7' is not a TCP port number"},
        {{"KeyLinkPortNo=65536"}, {}, "KeyLinkPortNo '65536' is not a TCP port number"},
        {{"KeyLinkPortNo=8887"}, {"206=0,2"}, "[Rooms] 206=0,2"},
        {{"KeyLinkPortNo=8887", "KeyLinkRoomDigits=2,2,2"}, {}, "KeyLinkRoomDigits=2,2,2"},
        {{"KeyLinkPortNo=8887", "KeyLinkCheckOutTime=noon"}, {}, "KeyLinkCheckOutTime 'noon'"},
        {{"KeyLinkPortNo=8887", "KeyLinkCardChangeSeconds=0"}, {}, "KeyLinkCardChangeSeconds"},
        {{"KeyLinkPortNo=8887", "KeyLinkResendMinutes=1440"}, {}, "", 1440},
        {{"KeyLinkPortNo=8887", "KeyLinkResendMinutes=0"}, {}, "", 0},
        {{"KeyLinkPortNo=8887", "KeyLinkResendMinutes=-1"}, {}, "KeyLinkResendMinutes must be 0"},
        {{"KeyLinkPortNo=8887", "KeyLinkResendMinutes=1441"}, {}, "KeyLinkResendMinutes must be 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sysOption[0] + (c.sysOption.size() > 1 ? ", " + c.sysOption[1] : ""));
        WriteOptionIni(dir.Path(), {{"SysOption", c.sysOption}, {"Rooms", c.rooms}});
        TKeyLinkOption option(dir.Path() + "Option.ini");
        option.Load();
        ASSERT_TRUE(option.Enabled());
        try {
            const TKeyLinkSetUp setUp = KeyLinkSetUp(option);
            EXPECT_STREQ(c.fault, "");
            EXPECT_EQ(setUp.Rooms.ListedRooms(), c.rooms.size());
            EXPECT_EQ(setUp.Rules.ResendWindow.count(), c.resendMinutes);
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
            EXPECT_STRNE(c.fault, "");
        }
    }
    // Without KeyLinkPortNo there is no key link.
    WriteOptionIni(dir.Path(),
                   {{"SysOption", {"DoorlockPortNo=8886"}}, {"Rooms", {"206=0,02,006"}}});
    TKeyLinkOption option(dir.Path() + "Option.ini");
    option.Load();
    EXPECT_FALSE(option.Enabled());
    EXPECT_EQ(option.CheckOutTime, "12:00");
    EXPECT_EQ(option.CardChangeSeconds, 30);
}

} // namespace

TEST_F(KeyLinkSessionTest, EveryKeyRecordIsKeptInTheCardHistoryWhateverCameOfIt)
{
    State->SysOption.CardHistory = true;
    Encoder.Origin = {"10.0.0.7", "Front"};
    Answer(NewKey);
    Lock.Succeed = false;
    Lock.FailResult = -101;
    Answer("KR|KTD|RN206|GD" + Departure() + "|");
    Lock.Succeed = true;
    Answer("KR|KTN|RN206|GD" + Departure(-1) + "|DA" + Departure(0) + "|TI120000|");
    Answer("KR|KTN|RN999999|GD" + Departure() + "|");
    Looker.Looked = {CardWith("AA")};
    Answer("KD|");
    Looker.Looked = {TCardLook{TLookKind::Failed, "", -99}};
    Answer("KD|");
    Looker.Looked = {NoCard};
    Answer("KD|");
    // A request that does not read names no card operation: none kept.
    Answer("KR|KTX|RN206|GD" + Departure() + "|");
    Encoder.Doorlock = nullptr;
    Answer("KD|");

    std::vector<std::string> kept;
    for (const TCardHistoryRecord &record : State->RecordStore->CardHistory({})) {
        EXPECT_EQ(record.Client, "10.0.0.7");
        EXPECT_EQ(record.Encoder, "Front");
        kept.push_back(record.Operation + " " + record.LockNo + " " +
                       (record.CardNo ? std::to_string(*record.CardNo) : "-") + " " +
                       (record.LibraryResult ? std::to_string(*record.LibraryResult) : "-") + " " +
                       record.Outcome + " " + record.Reason);
    }
    EXPECT_EQ(kept,
              (std::vector<std::string>{
                  "issue 002006 1235 - done ",
                  "copy 002006 1236 -101 failed " + std::string(en24::ResultMeaning(-101)),
                  "issue 002006 - - refused 退房时间" + FormatDateTime("yyyy-mm-dd", Now() - 1) +
                      " 12:00早于入住时间" + FormatDateTime("yyyy-mm-dd", Now()) + " 12:00",
                  "issue  - - refused 房间999999没有门锁号(Option.ini的[Rooms])",
                  "erase  - - done ",
                  "erase  - -99 failed " + std::string(en24::ResultMeaning(-99)),
                  "erase  - - refused 编码器上没有卡",
                  "erase  - - refused 没有可用的编码器",
              }));
}

// The metrics count each key record's card operation by its outcome and the
// problem code of why it was not done, and each KA by its AS.
TEST_F(KeyLinkSessionTest, EveryKeyRecordIsCountedInTheMetrics)
{
    Answer(NewKey);
    Lock.Succeed = false;
    Lock.FailResult = -101;
    Answer("KR|KTD|RN206|GD" + Departure() + "|");
    Lock.Succeed = true;
    Answer("KR|KTN|RN206|GD" + Departure(-1) + "|DA" + Departure(0) + "|TI120000|");
    Answer("KR|KTN|RN999999|GD" + Departure() + "|");
    Looker.Looked = {CardWith("AA")};
    Answer("KD|");
    Looker.Looked = {TCardLook{TLookKind::Failed, "", -99}};
    Answer("KD|");
    Looker.Looked = {NoCard};
    Answer("KD|");
    Answer("KR|KTX|RN206|GD" + Departure() + "|");
    Encoder.Doorlock = nullptr;
    Answer("KD|");

    const TMetricsText read = ReadMetricsText(State->Metrics.Exposition({}));
    EXPECT_EQ(read.Faults, std::vector<std::string>{});
    std::map<std::string, double> counted;
    for (const auto &[sample, value] : read.Samples)
        if (sample.rfind("norvik_doorlock_cards_total{", 0) == 0 ||
            sample.rfind("norvik_doorlock_requests_total{", 0) == 0)
            counted[sample.substr(sample.find('{'))] = value;
    EXPECT_EQ(counted,
              (std::map<std::string, double>{
                  {"{operation=issue,outcome=done,reason=}", 1},
                  {"{operation=copy,outcome=failed,reason=no-card}", 1},
                  {"{operation=issue,outcome=refused,reason=check-out-before-check-in}", 1},
                  {"{operation=issue,outcome=refused,reason=unknown-room}", 1},
                  {"{operation=erase,outcome=done,reason=}", 1},
                  {"{operation=erase,outcome=failed,reason=encoder-silent}", 1},
                  {"{operation=erase,outcome=refused,reason=no-card}", 1},
                  {"{operation=erase,outcome=refused,reason=no-encoders}", 1},
                  {"{answer=OK,front_end=keylink}", 3},
                  {"{answer=WF,front_end=keylink}", 2},
                  {"{answer=RF,front_end=keylink}", 1},
                  {"{answer=UR,front_end=keylink}", 1},
                  {"{answer=BR,front_end=keylink}", 1},
                  {"{answer=NE,front_end=keylink}", 1},
              }));
    // Two guest cards went to the encoder.
    EXPECT_EQ(read("norvik_doorlock_card_write_seconds_count"), 2);
}

TEST_F(KeyLinkSessionTest, WithoutCardHistoryNoHistoryIsKept)
{
    Answer(NewKey);
    Answer("KD|");
    EXPECT_TRUE(State->RecordStore->CardHistory({}).empty());
    EXPECT_EQ(QueryRows(Dir.Path() + "Client.mdb", "PRAGMA user_version"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(KeyLinkSessionTest, LogClientAndLockNoAddsALineWithTheClientAndLockNumber)
{
    const auto lines = [this] { return LogMessages(Dir.Path()); };
    Answer(NewKey);
    const size_t withoutKey = lines().size();
    State->SysOption.LogClientAndLockNo = true;
    Encoder.Origin = {"10.0.0.7", "Front"};
    Answer(NewKey);
    const auto log = lines();
    // The same lines as without the key, and one more at the end.
    ASSERT_EQ(log.size(), 2 * withoutKey + 1);
    EXPECT_EQ(log.back(), "钥匙链路: 10.0.0.7 房间(002006) OK 发卡成功, 卡号1236");
}

// An encoder named with 15,000 bytes that is not there: the log line of the
// answer keeps LogRequestBytes of its text and notes the length; the
// answer itself names it whole.
TEST_F(KeyLinkSessionTest, AHugeUnknownEncoderNameIsLoggedCutWithItsLength)
{
    State->SysOption.LogClientAndLockNo = true;
    State->ListenerOption.LogRequestBytes = 64;
    const std::string name(15000, 'K');
    Encoder.Doorlock = nullptr;
    Encoder.Origin = {"10.0.0.7", name};
    Encoder.Fault = "编码器" + name + "不在Option.ini的[Encoders]中";
    EXPECT_EQ(Answer("KD|KC" + name + "|").Field("CT"), Encoder.Fault);
    const std::string text = Encoder.Fault;
    EXPECT_EQ(LogMessages(Dir.Path()).back(),
              "钥匙链路: 10.0.0.7 NE " + text.substr(0, 64) + "...(共" +
                  std::to_string(text.size()) + "字节)");
}

namespace {

using namespace std::chrono_literals;

// A request for one new key for the reservation 16400, sent at 13:12:53.
std::string OneNewKey(const std::string &time = "131253")
{
    return "KR|K#1|KC1|KTN|RN206|WS1|DA151214|TI" + time + "|G#16400|GNSmith|GD" + Departure() +
           "|";
}

class KeyLinkResendTest : public KeyLinkSessionTest {
protected:
    // A service of its own, from card number 1234, with this resend window
    // (0: KeyLinkResendMinutes not set).
    void StartOver(std::chrono::minutes window)
    {
        Session.reset();
        WriteOptionIni(Dir.Path(), {{"DoorlockOption",
                                     {"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"}}});
        State.emplace(Dir.Path());
        Lock.Counter = State->RecordStore.get();
        Lock.Writes.clear();
        TKeyLinkRules rules;
        rules.ResendWindow = window;
        Session.emplace(*State, TRoomMap({{"206", "0,02,006"}}, "0,2,2"), rules, Pause);
    }
};

TEST_F(KeyLinkResendTest, AKeyRequestSentAgainWithinTheWindowGetsTheFirstAnswerAndNoCard)
{
    const std::string first = OneNewKey();
    struct {
        const char *name;
        std::chrono::minutes window; // 0: KeyLinkResendMinutes not set
        std::chrono::seconds after;  // the second request this long after the first answer
        std::string again;           // the second request
        std::string answer;          // its KA; empty: a new card, 1236
    } cases[] = {
        {"the same bytes", 10min, 0s, first,
         "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|DA151214|TI131253|"},
        // The KA carries back the resend's own date and time.
        {"sent anew at the window's last second", 10min, 9min + 59s, OneNewKey("132252"),
         "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|DA151214|TI132252|"},
        {"its fields in another order, without date and time", 10min, 1s,
         "KR|G#16400|GNSmith|GD" + Departure() + "|RN206|KTN|WS1|KC1|K#1|",
         "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|"},
        {"once the window is over", 10min, 10min, OneNewKey("132253"), ""},
        {"a one-minute window over", 1min, 1min, first, ""},
        {"another guest name", 10min, 1s,
         "KR|K#1|KC1|KTN|RN206|WS1|DA151214|TI131253|G#16400|GNSmyth|GD" + Departure() + "|", ""},
        {"a duplicate key", 10min, 1s,
         "KR|K#1|KC1|KTD|RN206|WS1|DA151214|TI131253|G#16400|GNSmith|GD" + Departure() + "|", ""},
        {"another workstation", 10min, 1s,
         "KR|K#1|KC1|KTN|RN206|WS2|DA151214|TI131253|G#16400|GNSmith|GD" + Departure() + "|", ""},
        {"a field more", 10min, 1s, first + "KO1|", ""},
        {"without KeyLinkResendMinutes", 0min, 0s, first, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartOver(c.window);
        EXPECT_EQ(Answer(first).Text(),
                  "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|DA151214|TI131253|");
        Clock += c.after;
        const TKeyLinkRecord again = Answer(c.again);
        if (c.answer.empty()) {
            EXPECT_EQ(again.Field("AS"), "OK");
            EXPECT_EQ(again.Field("CT"), "发卡成功, 卡号1236");
            EXPECT_EQ(Lock.Writes.size(), 2u);
            EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1236");
        } else {
            EXPECT_EQ(again.Text(), c.answer);
            EXPECT_EQ(Lock.Writes.size(), 1u);
            EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1235");
            EXPECT_TRUE(Contains(LogMessages(Dir.Path()),
                                 "钥匙链路: 重发的钥匙请求, 第一次已写卡号1235, 不再写卡, "
                                 "以第一次的回答作答"));
        }
    }
}

TEST_F(KeyLinkResendTest, ARequestThatWroteNoCardIsTriedAgainOneThatWroteSomeIsNot)
{
    StartOver(10min);
    // The encoder wrote nothing: the operator lays the card on and the PMS
    // asks again.
    Lock.Succeed = false;
    Lock.FailResult = -101;
    EXPECT_EQ(Answer(OneNewKey()).Field("AS"), "WF");
    Lock.Succeed = true;
    EXPECT_EQ(Answer(OneNewKey()).Field("CT"), "发卡成功, 卡号1236");
    // Refused before the encoder: asked again, refused again (and logged as such).
    const std::string unknownRoom = "KR|KTN|RN999999|GD" + Departure() + "|";
    EXPECT_EQ(Answer(unknownRoom).Field("AS"), "UR");
    EXPECT_EQ(Answer(unknownRoom).Field("AS"), "UR");

    // Two keys, the second not laid on in time: the first card stands, so
    // the request sent again gets the same answer and waits for no card.
    Looker.Looked = {CardWith("AA")};
    const std::string twoKeys = "KR|K#2|KTN|RN206|GD" + Departure() + "|G#16401|";
    const TKeyLinkRecord partly = Answer(twoKeys);
    EXPECT_EQ(partly.Text(), "KA|ASNC|CT第2张: 30秒内没有换上下一张卡; 已写1张, 卡号1237|G#16401|");
    const int looks = Looker.Looks;
    EXPECT_EQ(Answer(twoKeys).Text(), partly.Text());
    EXPECT_EQ(Looker.Looks, looks);
    EXPECT_EQ(Lock.Writes.size(), 3u);
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1237");
}

// A write that holds until the test lets it go.
class THeldDoorlock : public TFakeDoorlock {
public:
    TCardResult WriteGuestCard(const TGuestCardOrder &order, TDateTime startTime) override
    {
        std::unique_lock<std::mutex> hold(Lock_);
        ++Entered_;
        Changed_.notify_all();
        Changed_.wait(hold, [this] { return Released_; });
        return TFakeDoorlock::WriteGuestCard(order, startTime);
    }
    bool WaitUntilEntered()
    {
        std::unique_lock<std::mutex> hold(Lock_);
        return Changed_.wait_for(hold, 10s, [this] { return Entered_ > 0; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(Lock_);
        Released_ = true;
        Changed_.notify_all();
    }
    int Entered()
    {
        std::lock_guard<std::mutex> hold(Lock_);
        return Entered_;
    }

private:
    std::mutex Lock_;
    std::condition_variable Changed_;
    int Entered_ = 0;
    bool Released_ = false;
};

TEST_F(KeyLinkResendTest, AResendWhileTheFirstIsWrittenWaitsForItsAnswer)
{
    StartOver(10min);
    THeldDoorlock front, back;
    front.Counter = back.Counter = State->RecordStore.get();
    TKeyEncoder onFront, onBack;
    onFront.Doorlock = &front;
    onBack.Doorlock = &back;
    const auto keyRecord = [this](const std::string &text, const TKeyEncoder &encoder) {
        std::string fault;
        return Session->KeyRecord(*ParseKeyLinkRecord(text, fault), encoder);
    };
    std::future<TKeyLinkReply> first =
        std::async(std::launch::async, [&] { return keyRecord(OneNewKey(), onFront); });
    ASSERT_TRUE(front.WaitUntilEntered());
    // Sent again from another address, so for another encoder: it must not
    // write there while the first card is being written.
    std::future<TKeyLinkReply> again =
        std::async(std::launch::async, [&] { return keyRecord(OneNewKey("131400"), onBack); });
    bool waiting = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !waiting && back.Entered() == 0 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(1ms))
        waiting = Contains(LogMessages(Dir.Path()), "钥匙链路: 同样的钥匙请求正在写卡, 等它写完");
    EXPECT_TRUE(waiting);
    front.Release();
    back.Release(); // so that a fault shows as a second card, not as a hang
    const TKeyLinkReply firstReply = first.get(), againReply = again.get();
    ASSERT_EQ(firstReply.Records.size(), 1u);
    ASSERT_EQ(againReply.Records.size(), 1u);
    EXPECT_EQ(firstReply.Records[0].Text(),
              "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|DA151214|TI131253|");
    EXPECT_EQ(againReply.Records[0].Text(),
              "KA|ASOK|CT发卡成功, 卡号1235|KC1|WS1|G#16400|DA151214|TI131400|");
    EXPECT_EQ(front.Writes.size(), 1u);
    EXPECT_EQ(back.Entered(), 0);
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1235");
}

} // namespace
